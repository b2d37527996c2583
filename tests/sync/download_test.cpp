// Downloads of single files: what each failure leaves behind, and the names of conflict copies.
#include "sync/download.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "raw_peer.h"
#include "remote_fixture.h"
#include "sync/engine_temp_file.h"
#include "sync/sha256.h"
#include "trees.h"

namespace quelto::sync {
namespace {

using testing::entries;
using testing::found;
using testing::partial_content_reply;
using testing::RawPeer;
using testing::read_file;
using testing::write_file;

class Download : public testing::RemoteTest {
 protected:
  // The listed item as the folder pull hands it over.
  ApiFile listed(const std::string& uid) {
    const auto item = service->drive().get(uid).value();
    return ApiFile{.uid = uid,
                   .name = item.name,
                   .type = item.type,
                   .mime_type = std::nullopt,
                   .size = std::to_string(item.size),
                   .version = item.version,
                   .updated_at = item.updated_at};
  }
  Result<void> download(const std::string& uid, const std::filesystem::path& local_path) {
    const auto claim = engine->ref().claim_path(local_path);
    return download_file(engine->ref(), client, listed(uid), local_path);
  }
  // A local file that was synchronised once and has changed since: a new download must keep it aside.
  std::filesystem::path diverged_local_file(const std::string& name) {
    std::filesystem::create_directories(folder);
    const auto local = folder / name;
    EXPECT_TRUE(
        engine->ref().db().pull_upsert(local, "old-" + name, std::string(64, '0'), 1, 0, 1, "t").ok());
    write_file(local, "modifica locale");
    return local;
  }
};

TEST_F(Download, FailuresBeforeTheContentArrivesChangeNothingLocal) {
  const std::string uid = service->put_file(std::nullopt, "doc.txt", "remoto");
  const auto local = diverged_local_file("doc.txt");

  serve_details(uid, std::nullopt);
  EXPECT_EQ(download(uid, local).error(), "no downloadUrl");

  service->fail_next("GET", "/api/drive/files/" + uid, {.status = 404, .body = "sparito"});
  EXPECT_EQ(download(uid, local).error(), "detail 404 Not Found: sparito");

  EXPECT_EQ(entries(folder), (std::vector<std::string>{"doc.txt"}));
  EXPECT_EQ(read_file(local), "modifica locale");
  EXPECT_TRUE(events("sync:activity").empty());
}

TEST_F(Download, FailedContentWritesNothingAndLeavesNoTemporaryFile) {
  const std::string uid = service->put_file(std::nullopt, "doc.txt", "remoto");
  std::filesystem::create_directories(folder);
  const auto untracked = folder / "doc.txt";
  write_file(untracked, "com'era");
  RawPeer cut(partial_content_reply(1000, 400));
  struct Case {
    std::string what;
    std::function<void()> arrange;
    std::string error;
  } cases[] = {
      {"content 404",
       [&] { service->fail_next("GET", "/content/*", {.status = 404, .body = "contenuto remoto"}); },
       "dl 404 Not Found"},
      {"content address outside http and https", [&] { serve_details(uid, "file:///etc/passwd"); },
       "dl http: builder error"},
      {"transfer cut short", [&] { serve_details(uid, cut.origin() + "/content"); },
       "dl body: error reading response body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    EXPECT_EQ(download(uid, untracked).error(), c.error);
    EXPECT_EQ(entries(folder), (std::vector<std::string>{"doc.txt"}));
    EXPECT_EQ(read_file(untracked), "com'era");
  }
  // On a fresh path, nothing appears at all.
  service->fail_next("GET", "/content/*", {.status = 404});
  EXPECT_FALSE(download(uid, folder / "nuovo.txt").ok());
  EXPECT_EQ(entries(folder), (std::vector<std::string>{"doc.txt"}));
  EXPECT_TRUE(events("sync:activity").empty());
}

TEST_F(Download, ADirectoryAtThePathFailsTheWriteAndStays) {
  const std::string uid = service->put_file(std::nullopt, "cartella", "remoto");
  std::filesystem::create_directories(folder / "cartella");
  write_file(folder / "cartella" / "dentro.txt", "resta");
  EXPECT_EQ(download(uid, folder / "cartella").error(), "write: Is a directory");
  EXPECT_EQ(entries(folder), (std::vector<std::string>{"cartella"}));
  EXPECT_EQ(read_file(folder / "cartella" / "dentro.txt"), "resta");
}

TEST_F(Download, AFailedMoveToTheConflictCopyLeavesTheLocalFileUntouched) {
  const std::string uid = service->put_file(std::nullopt, "a.txt", "remoto");
  const auto local = diverged_local_file("a.txt");
  // Earlier copies under every name the next seconds can give: a copy never replaces one.
  const auto now = std::chrono::system_clock::now();
  for (int second = 0; second < 3; ++second)
    write_file(conflict_filename(local, now + std::chrono::seconds(second)), "copia precedente");
  EXPECT_EQ(download(uid, local).error(), "conflict move: File exists");
  EXPECT_EQ(read_file(local), "modifica locale");
  EXPECT_EQ(entries(folder).size(), 4u) << "no further copy, and no temporary file left";
  for (const auto& name : entries(folder)) {
    if (name != "a.txt") {
      EXPECT_EQ(read_file(folder / name), "copia precedente");
    }
  }
  EXPECT_TRUE(events("sync:activity").empty());
  EXPECT_EQ(found(engine->ref().db().conflict_lookup(local)), std::string(64, '0')) << "the row stays";
}

TEST_F(Download, TheConflictCopyOfALongNameFits) {
  // Stamped, the copy of a 244-byte name would be 272 bytes, over the file system's 255.
  const std::string name = std::string(240, 'n') + ".txt";
  const std::string uid = service->put_file(std::nullopt, name, "remoto");
  const auto local = diverged_local_file(name);
  ASSERT_TRUE(download(uid, local).ok());
  EXPECT_EQ(read_file(local), "remoto");
  const auto names = entries(folder);  // the copy sorts first: " " before "n"
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(testing::without_stamp(names[0]), std::string(223, 'n') + " (conflitto).txt");
  EXPECT_EQ(read_file(folder / names[0]), "modifica locale");
}

TEST_F(Download, TheRecordFollowsItsItemToThePathItIsWrittenAt) {
  const std::string uid = service->put_file(std::nullopt, "spostato.txt", "remoto");
  std::filesystem::create_directories(folder);
  // The same remote item recorded under another local path, as before a remote rename or a move of the
  // folder; the file at the new path holds what was recorded for the item, so it is no save to keep.
  ASSERT_TRUE(engine->ref()
                  .db()
                  .pull_upsert(folder / "prima.txt", uid, testing::sha256_of("vecchio"), 7, 0, 1, "t")
                  .ok());
  write_file(folder / "spostato.txt", "vecchio");
  ASSERT_TRUE(download(uid, folder / "spostato.txt").ok());
  EXPECT_EQ(read_file(folder / "spostato.txt"), "remoto");
  EXPECT_EQ(entries(folder), (std::vector<std::string>{"spostato.txt"})) << "no conflict copy";
  EXPECT_EQ(found(engine->ref().db().pull_lookup(uid))->local_path, (folder / "spostato.txt").string());
  EXPECT_FALSE(found(engine->ref().db().tracked_file(folder / "prima.txt")));
}

TEST_F(Download, MarksThePathInTheEchoListBeforeItAppears) {
  const std::string uid = service->put_file(std::nullopt, "eco.txt", "remoto");
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(download(uid, folder / "eco.txt").ok());
  const auto written = file_identity(folder / "eco.txt");
  EXPECT_TRUE(engine->ref().sentinels().is_sentinel(folder / "eco.txt", written));
  EXPECT_FALSE(engine->ref().sentinels().is_sentinel(engine_temp_path(folder / "eco.txt"), written));
}

TEST(ConflictFilename, KeepsTheExtensionAfterTheStamp) {
  // 2024-03-15 13:30:05 UTC is 14:30:05 in Rome; the stamp is in the machine's local time.
  const char* saved = std::getenv("TZ");
  const std::string previous = saved ? saved : "";
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  const auto now = std::chrono::sys_days{std::chrono::year{2024} / 3 / 15} + std::chrono::hours(13) +
                   std::chrono::minutes(30) + std::chrono::seconds(5);
  const std::pair<std::string, std::string> cases[] = {
      {"/home/u/Sync/a/report.pdf", "/home/u/Sync/a/report (conflitto 20240315-143005).pdf"},
      {"/home/u/Sync/notes", "/home/u/Sync/notes (conflitto 20240315-143005)"},
      {"/home/u/Sync/.profile", "/home/u/Sync/.profile (conflitto 20240315-143005)"},
      {"/home/u/Sync/backup.tar.gz", "/home/u/Sync/backup.tar (conflitto 20240315-143005).gz"},
      {"/home/u/Sync/a.", "/home/u/Sync/a (conflitto 20240315-143005)."},
      {"senza-cartella.txt", "./senza-cartella (conflitto 20240315-143005).txt"},
      {"/home/u/Sync/\xff.txt", "/home/u/Sync/\xEF\xBF\xBD (conflitto 20240315-143005).txt"},
      // Names that would grow over 255 bytes give way in the stem, on a character boundary; the copy's
      // name is 255 bytes or just under.
      {"/s/" + std::string(250, 'a') + ".txt",
       "/s/" + std::string(223, 'a') + " (conflitto 20240315-143005).txt"},
      {"/s/" + std::string(221, 'a') + "\xC3\xA8\xC3\xA8.txt",
       "/s/" + std::string(221, 'a') + "\xC3\xA8 (conflitto 20240315-143005).txt"},
      {"/s/" + std::string(222, 'a') + "\xC3\xA8.txt",
       "/s/" + std::string(222, 'a') + " (conflitto 20240315-143005).txt"},
      {"/s/" + std::string(210, 'a') + "\xFF\xFF\xFF\xFF\xFF\xFF.txt",  // each byte grows to three
       "/s/" + std::string(210, 'a') +
           "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD (conflitto 20240315-143005).txt"},
      // An "extension" that leaves no room for the stem is cut as part of the name.
      {"/s/a." + std::string(240, 'e'), "/s/a." + std::string(225, 'e') + " (conflitto 20240315-143005)"},
      {"/s/" + std::string(223, 'a') + ".txt",
       "/s/" + std::string(223, 'a') + " (conflitto 20240315-143005).txt"},
  };
  for (const auto& [path, copy] : cases) EXPECT_EQ(conflict_filename(path, now).string(), copy) << path;
  if (saved) {
    setenv("TZ", previous.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace quelto::sync
