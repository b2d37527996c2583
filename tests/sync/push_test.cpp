// Push of one file against the stand-in service, with real files in a temporary folder. The engine is
// started with timings under which it does nothing by itself, so every push here is the test's own.
#include "sync/push.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "service_fixture.h"
#include "sync/remote_listings.h"
#include "sync/sha256.h"

namespace quelto::sync {
namespace {

namespace fs = std::filesystem;
using stand_in::Fault;
using stand_in::LoggedRequest;
using testing::found;
using testing::sha256_of;

class Push : public testing::ServiceFixture {
 protected:
  void SetUp() override {
    SetUpService(testing::idle_timings());
    start();
    task = engine->ref();
  }

  // Each push looks at the service afresh unless a test shares one set of listings between pushes, as
  // the watch loop does.
  Result<void> push(const fs::path& path) {
    RemoteListings fresh(engine_timings().listing_reuse);
    return push_path(*task, client, fresh, path);
  }
  static Timings engine_timings() { return testing::idle_timings(); }

  fs::path file(const std::string& relative, std::string_view content) {
    testing::write_file(folder / relative, content);
    return folder / relative;
  }

  std::vector<LoggedRequest> requests() const { return service->requests(); }

  std::optional<SyncEngineRef> task;
  HttpClient client;
};

TEST_F(Push, FileAtTheTopGoesUpAloneAndIsRecordedAndReported) {
  const fs::path path = file("nota.txt", "ciao!");
  auto pushed = push(path);
  ASSERT_TRUE(pushed.ok()) << pushed.error();

  const auto sent = requests();
  ASSERT_EQ(sent.size(), 2u) << "the top's listing, for a file of that name, then the upload";
  EXPECT_EQ(sent[0].method + " " + sent[0].path, "GET /api/drive/files");
  EXPECT_FALSE(sent[0].has_query);
  EXPECT_EQ(sent[1].method, "POST");
  EXPECT_EQ(sent[1].path, "/api/drive/files");
  ASSERT_EQ(sent[1].parts.size(), 1u) << "no parentId part at the top";
  EXPECT_EQ(sent[1].parts[0].filename, "nota.txt");
  EXPECT_EQ(sent[1].parts[0].content_type, "text/plain");
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer " + token);

  const auto top = service->drive().children(std::nullopt);
  ASSERT_TRUE(top && top->size() == 1u);
  const std::string uid = top->front().uid;
  EXPECT_EQ(service->content(uid), "ciao!");
  const auto row = found(engine->ref().db().push_lookup(path));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->remote_uid, uid);
  EXPECT_EQ(row->hash_sha256, sha256_of("ciao!"));

  const auto activities = recorded("sync:activity");
  ASSERT_EQ(activities.size(), 1u);
  const auto activity = nlohmann::json::parse(activities[0]);
  EXPECT_EQ(activity["kind"], "push");
  EXPECT_EQ(activity["path"], path.string());
  EXPECT_EQ(activity["message"], "Caricato (5 byte)");
  const auto records = sink->records();
  ASSERT_EQ(records.back().first, "sync:status") << "the status follows the activity";
  const auto status = nlohmann::json::parse(records.back().second);
  EXPECT_TRUE(status["last_push_at"].is_string());
  EXPECT_EQ(status["last_push_at"], engine->status().last_push_at.value_or(""));
}

TEST_F(Push, RemoteFoldersAreFoundOrCreatedLevelByLevel) {
  // Neither a folder named in another case nor a file of that name is the folder "a".
  service->add_folder(std::nullopt, "A");
  service->put_file(std::nullopt, "a", "not a folder");
  ASSERT_TRUE(push(file("a/b/uno.bin", "1")).ok());

  // A folder just made holds nothing: it is not listed.
  auto sent = requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].method + " " + sent[0].path, "GET /api/drive/files");
  EXPECT_FALSE(sent[0].has_query);
  EXPECT_EQ(sent[1].body, R"({"name":"a","parentId":null})");
  const auto top = *service->drive().children(std::nullopt);
  const auto folder_a =
      std::find_if(top.begin(), top.end(), [](auto& i) { return i.name == "a" && i.type == "folder"; });
  ASSERT_NE(folder_a, top.end());
  EXPECT_EQ(sent[2].body, R"({"name":"b","parentId":")" + folder_a->uid + R"("})");
  const auto inside_a = *service->drive().children(folder_a->uid);
  ASSERT_EQ(inside_a.size(), 1u);
  const std::string b = inside_a[0].uid;
  ASSERT_EQ(sent[3].parts.size(), 2u);
  EXPECT_EQ(sent[3].parts[0].filename, "uno.bin");
  EXPECT_EQ(sent[3].parts[1].name, "parentId");
  EXPECT_EQ(sent[3].parts[1].value, b);

  // Another file of that folder, looked at afresh: each level is listed, the file's own too.
  service->clear_log();
  ASSERT_TRUE(push(file("a/b/due.bin", "2")).ok());
  sent = requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_FALSE(sent[0].has_query);
  EXPECT_EQ(sent[1].query, "parentId=" + folder_a->uid);
  EXPECT_EQ(sent[2].query, "parentId=" + b);
  EXPECT_EQ(sent[3].parts.at(1).value, b);

  // Pushes that share their listings, as the watch loop's do: a batch into one folder costs the
  // listings once, and a push sees what the one before it made.
  service->clear_log();
  RemoteListings shared(std::chrono::hours(1));
  for (const char* name : {"a/b/tre.bin", "a/b/quattro.bin", "a/c/cinque.bin"})
    ASSERT_TRUE(push_path(*task, client, shared, file(name, name)).ok()) << name;
  std::vector<std::string> kinds;
  for (const auto& request : requests())
    kinds.push_back(request.method + (request.parts.empty() ? "" : " file"));
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"GET", "GET", "GET", "POST file", "POST file", "POST", "POST file"}));
  EXPECT_EQ(service->drive().children(b)->size(), 4u);
}

TEST_F(Push, NamesThatAreNotUtf8AreNotSent) {
  // Sent with their bytes replaced, both would go up as one name, the second over the first.
  for (const char* relative : {"caf\xE9.txt", "caf\xE8.txt", "caf\xE9/nota.txt"}) {
    const fs::path path = file(relative, relative);
    auto pushed = push(path);
    ASSERT_FALSE(pushed.ok()) << relative;
    EXPECT_EQ(pushed.error(), "name: not UTF-8, not sent");
    EXPECT_FALSE(found(engine->ref().db().tracked_file(path)));
  }
  EXPECT_TRUE(requests().empty());
}

TEST_F(Push, UnchangedFileSendsNothingAndAChangedOneGoesUpAgain) {
  const fs::path path = file("x/stesso.txt", "prima");
  ASSERT_TRUE(push(path).ok());
  const auto first = *found(engine->ref().db().push_lookup(path));
  const auto before = sink->records().size();
  service->clear_log();

  // A new modification time alone changes nothing: no request, no event, the row keeps its time.
  const timespec times[2] = {{0, UTIME_OMIT}, {1234567, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  ASSERT_TRUE(push(path).ok());
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(sink->records().size(), before);

  testing::write_file(path, "dopo");
  ASSERT_TRUE(push(path).ok());
  ASSERT_EQ(uploads_of("stesso.txt").size(), 1u);
  const auto second = *found(engine->ref().db().push_lookup(path));
  EXPECT_EQ(second.hash_sha256, sha256_of("dopo"));
  EXPECT_EQ(second.remote_uid, first.remote_uid) << "the service keeps the uid of a replaced file";
  EXPECT_EQ(service->content(second.remote_uid), "dopo");
  const auto lines = recorded("log:info");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[sync] push (mod) " + path.string() + " uid=" + first.remote_uid +
                          " prevhash=" + sha256_of("prima"));
}

// What the service holds under the file's name decides whether an upload (which replaces it) may go:
// only over nothing, or over the version recorded for this file. Every case has a file of its own.
TEST_F(Push, AFileGoesUpOnlyOverNothingOrOverTheVersionItRecorded) {
  struct Case {
    std::string what;
    // Given the file's name and path: makes the remote side and the rows; the local file then holds
    // "mine".
    std::function<void(const std::string& name, const fs::path& path)> arrange;
    bool uploads;
    std::size_t fetches;      // content requests
    std::string local_after;  // what the path holds afterwards
    bool conflict_copy;       // "mine" kept beside it
    std::string error;
  };
  const auto put = [&](const std::string& name, const std::string& content) {
    return service->put_file(std::nullopt, name, content);
  };
  // The file synchronised with the service's item: pushed once, its row holding the answer's version.
  const auto synchronised = [&](const fs::path& path) {
    testing::write_file(path, "recorded");
    ASSERT_TRUE(push(path).ok());
  };
  // The item recorded for this content under another path, at the version the service lists.
  const auto recorded_elsewhere = [&](const std::string& uid, const std::string& content) {
    const auto item = service->drive().get(uid).value();
    ASSERT_TRUE(engine->ref()
                    .db()
                    .pull_upsert(folder / "before the move" / item.name, uid, sha256_of(content), 1, 0,
                                 item.version, item.updated_at)
                    .ok());
  };
  const Case cases[] = {
      {"nothing of that name", [](auto&, auto&) {}, true, 0, "mine", false, ""},
      {"untracked, another content there", [&](auto& name, auto&) { put(name, "theirs"); }, false, 1,
       "theirs", true, ""},
      {"untracked, the same content there", [&](auto& name, auto&) { put(name, "mine"); }, false, 1, "mine",
       false, ""},
      {"tracked, the recorded version there", [&](auto&, auto& path) { synchronised(path); }, true, 0, "mine",
       false, ""},
      {"tracked, a newer version there",
       [&](auto& name, auto& path) {
         synchronised(path);
         put(name, "newer, from the web page");
       },
       false, 1, "newer, from the web page", true, ""},
      {"tracked, the change time written another way",
       [&](auto& name, auto& path) {
         synchronised(path);
         const auto uid = found(engine->ref().db().push_lookup(path))->remote_uid;
         const auto item = service->drive().get(uid).value();
         // Recorded as "…Z", listed as "…+00:00": one instant.
         const std::string spelled = item.updated_at.substr(0, item.updated_at.size() - 1) + "+00:00";
         ASSERT_TRUE(engine->ref()
                         .db()
                         .pull_upsert(path, uid, sha256_of("recorded"), 8, 0, item.version, spelled)
                         .ok());
         (void)name;
       },
       true, 0, "mine", false, ""},
      {"tracked, the item gone from the service",
       [&](auto&, auto& path) {
         synchronised(path);
         service->drive().update(found(engine->ref().db().push_lookup(path))->remote_uid, true, std::nullopt);
       },
       true, 0, "mine", false, ""},
      {"tracked by an upload whose answer gave no version",
       [&](auto& name, auto& path) {
         const std::string uid = put(name, "recorded");
         ASSERT_TRUE(
             engine->ref().db().record_upload(path, uid, sha256_of("recorded"), 8, 0, std::nullopt).ok());
       },
       true, 0, "mine", false, ""},
      {"tracked with an item that left; another now holds the name",
       [&](auto& name, auto& path) {
         synchronised(path);
         ASSERT_TRUE(
             service->drive().rename(found(engine->ref().db().push_lookup(path))->remote_uid, "altrove.txt"));
         put(name, "another item's");
       },
       false, 1, "another item's", true, ""},
      {"its item recorded under the path it had before, with this content",
       [&](auto& name, auto&) { recorded_elsewhere(put(name, "mine"), "mine"); }, false, 0, "mine", false,
       ""},
      // Edited since, or a copy from elsewhere (an old backup): nothing tells which.
      {"its item recorded under the path it had before, other content here",
       [&](auto& name, auto&) { recorded_elsewhere(put(name, "recorded"), "recorded"); }, false, 1,
       "recorded", true, ""},
      {"the remote file's content cannot be fetched",
       [&](auto& name, auto&) {
         service->fail_next("GET", service->content_path(put(name, "theirs")), {.status = 404, .body = "no"});
       },
       false, 1, "mine", false, "remote file of this name: dl 404 Not Found"},
      {"the folder's listing fails",
       [&](auto& name, auto&) {
         put(name, "theirs");
         service->fail_next("GET", "/api/drive/files", {.status = 500, .body = "guasto"});
       },
       false, 0, "mine", false, "list 500 Internal Server Error: guasto"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "caso" + std::to_string(++n) + ".txt";
    const fs::path path = folder / name;
    c.arrange(name, path);
    if (HasFatalFailure()) return;
    testing::write_file(path, "mine");
    service->clear_log();
    auto pushed = push(path);
    EXPECT_EQ(pushed.ok() ? "" : pushed.error(), c.error);
    EXPECT_EQ(uploads_of(name).size(), c.uploads ? 1u : 0u);
    EXPECT_EQ(testing::content_requests(*service), c.fetches);
    EXPECT_EQ(testing::read_file(path), c.local_after);
    std::size_t copies = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().starts_with("caso" + std::to_string(n) + " (conflitto")) {
        ++copies;
        EXPECT_EQ(testing::read_file(entry.path()), "mine");
      }
    }
    EXPECT_EQ(copies, c.conflict_copy ? 1u : 0u);
    if (c.error.empty()) {
      // The row records what the path holds now, as the item the service holds under its name.
      const auto row = found(engine->ref().db().push_lookup(path));
      ASSERT_TRUE(row);
      EXPECT_EQ(row->hash_sha256, sha256_of(c.local_after));
      const auto top = service->drive().children(std::nullopt).value();
      const auto held = std::find_if(top.begin(), top.end(), [&](auto& i) { return i.name == name; });
      ASSERT_NE(held, top.end());
      EXPECT_EQ(row->remote_uid, held->uid);
      EXPECT_EQ(found(engine->ref().db().pull_lookup(held->uid))->local_path, path.string())
          << "one row for the item, at this path";
      // Written by the download the push ran: racy like any download's row, so a same-size save in
      // this second does not match it.
      EXPECT_TRUE(c.local_after == "mine" ||
                  is_racy(found(engine->ref().db().tracked_file(path))->mtime_local));
    }
  }
}

TEST_F(Push, EmptyFileAndLinkToAFileGoUp) {
  ASSERT_TRUE(push(file("vuoto.dat", "")).ok());
  ASSERT_EQ(uploads_of("vuoto.dat").size(), 1u);
  EXPECT_EQ(uploads_of("vuoto.dat")[0].parts[0].size, 0u);
  EXPECT_EQ(nlohmann::json::parse(recorded("sync:activity").back())["message"], "Caricato (0 byte)");

  // A link is read through and goes up under its own name.
  testing::write_file(dir.path() / "altrove" / "vero.txt", "dal collegamento");
  fs::create_symlink(dir.path() / "altrove" / "vero.txt", folder / "collegamento.md");
  ASSERT_TRUE(push(folder / "collegamento.md").ok());
  const auto sent = uploads_of("collegamento.md");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].parts[0].size, std::string("dal collegamento").size());
  EXPECT_EQ(sent[0].parts[0].content_type, "text/markdown");
  EXPECT_TRUE(uploads_of("vero.txt").empty());
}

TEST_F(Push, WhatIsNoRegularFileInsideTheFolderIsLeftAlone) {
  // A sibling whose name begins with the folder's is outside it.
  const fs::path sibling = folder.string() + "2";
  testing::write_file(sibling / "fuori.txt", "x");
  testing::write_file(dir.path() / "fuori.txt", "x");
  fs::create_directories(folder / "cartella");
  ASSERT_EQ(mkfifo((folder / "tubo").c_str(), 0600), 0);
  fs::create_symlink(folder / "nessuno", folder / "rotto");
  const fs::path cases[] = {
      folder / "cartella",   folder / "manca.txt",     folder / "tubo", folder / "rotto",
      sibling / "fuori.txt", dir.path() / "fuori.txt", folder};
  for (const auto& path : cases) {
    auto pushed = push(path);
    EXPECT_TRUE(pushed.ok()) << path << ": " << pushed.error();
  }
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(sink->records().empty());
  EXPECT_FALSE(found(engine->ref().db().tracked_file(dir.path() / "fuori.txt")));
}

TEST_F(Push, FailuresReadAsTheirTextAndLeaveNoTrace) {
  const std::string files_url = service->origin() + "/api/drive/files";
  const std::string bad_item =
      R"({"files":[{"uid":"u","name":"n","type":"file","size":1,"version":1,"updatedAt":"t"}]})";
  struct Case {
    std::string label, relative, method;
    Fault fault;
    std::string error;
    // The upload follows the folder's listing on a kept-alive connection, which the client tries
    // once more when it turns out dead.
    int times = 1;
  };
  const Case cases[] = {
      {"upload refused with a body",
       "a.txt",
       "POST",
       {.status = 500, .body = R"({"error":"pieno"})"},
       R"(upload 500 Internal Server Error: {"error":"pieno"})"},
      {"upload refused without a body",
       "b.txt",
       "POST",
       {.status = 503, .body = ""},
       "upload 503 Service Unavailable: "},
      {"unknown status code",
       "c.txt",
       "POST",
       {.status = 599, .body = "x"},
       "upload 599 <unknown status code>: x"},
      {"connection dropped",
       "d.txt",
       "POST",
       {.drop = true},
       "http: error sending request for url (" + files_url + ")",
       2},
      {"upload answer not JSON",
       "e.txt",
       "POST",
       {.status = 201, .body = "ok"},
       "json: error decoding response body"},
      {"listing refused", "sub/f.txt", "GET", {.status = 404, .body = "nope"}, "list 404 Not Found: nope"},
      {"listing with a bad item",
       "sub/g.txt",
       "GET",
       {.status = 200, .body = bad_item},
       "list json: error decoding response body"},
      {"folder creation refused",
       "sub/h.txt",
       "POST",
       {.status = 401, .body = "{}"},
       "mkdir 401 Unauthorized: {}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path path = file(c.relative, "contenuto");
    service->fail_next(c.method, "/api/drive/files", c.fault, c.times);
    // A fresh connection: a client retries a request once when a kept-alive connection turns out dead.
    HttpClient fresh;
    RemoteListings listings(engine_timings().listing_reuse);
    auto pushed = push_path(*task, fresh, listings, path);
    ASSERT_FALSE(pushed.ok());
    EXPECT_EQ(pushed.error(), c.error);
    EXPECT_FALSE(found(engine->ref().db().push_lookup(path)));
  }
  // A file that cannot be read: the kernel refuses to read this one at offset 0.
  fs::create_symlink("/proc/self/mem", folder / "illeggibile");
  auto unreadable = push(folder / "illeggibile");
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error(), "read: Input/output error");

  EXPECT_TRUE(recorded("sync:activity").empty());
  EXPECT_TRUE(recorded("sync:status").empty());
  EXPECT_EQ(engine->status().last_push_at, std::nullopt);
}

TEST_F(Push, AnAnswerWithoutUidIsStoredEmptyAndTakesNoOtherPathsRow) {
  service->fail_next("POST", "/api/drive/files", {.status = 201, .body = R"({"name":"senza"})"}, 2);
  const fs::path first = file("uno.txt", "1");
  ASSERT_TRUE(push(first).ok());
  EXPECT_EQ(found(engine->ref().db().push_lookup(first))->remote_uid, "");

  // An empty uid names no item: the second path's row is refused on the unique uid, and the first path
  // keeps its own.
  const fs::path second = file("due.txt", "2");
  const auto refused = push(second);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "sqlite upsert: UNIQUE constraint failed: sync_state.remote_uid");
  EXPECT_EQ(uploads_of("due.txt").size(), 1u) << "the file went up";
  EXPECT_FALSE(found(engine->ref().db().push_lookup(second)));
  const auto kept = found(engine->ref().db().push_lookup(first));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->hash_sha256, sha256_of("1"));

  // The refused row is not held back to be refused again: later rows go in.
  const fs::path third = file("tre.txt", "3");
  ASSERT_TRUE(push(third).ok());
  EXPECT_TRUE(found(engine->ref().db().push_lookup(third)));
  EXPECT_EQ(found(engine->ref().db().push_lookup(first))->remote_uid, "");
  EXPECT_EQ(recorded("sync:activity").size(), 2u);
}

TEST_F(Push, LargeFileStreamsThroughAndItsRowHoldsWhatWentUp) {
  // A sparse file of zeros: cheap on disk, but far larger than what memory may grow by.
  constexpr std::uint64_t kSize = 128ull << 20;
  const fs::path path = folder / "grande.bin";
  {
    std::ofstream(path, std::ios::binary).flush();
    fs::resize_file(path, kSize);
  }
  Sha256 expected;
  const std::string zeros(1 << 20, '\0');
  for (std::uint64_t i = 0; i < kSize / zeros.size(); ++i) expected.update(zeros);

  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  ASSERT_TRUE(push(path).ok());
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  // ru_maxrss is in KiB; the whole file in memory would add 128 MiB.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 48 * 1024);

  const auto row = found(engine->ref().db().push_lookup(path));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->hash_sha256, expected.hex_digest());
  EXPECT_EQ(uploads_of("grande.bin").at(0).parts[0].size, kSize);
  EXPECT_EQ(nlohmann::json::parse(recorded("sync:activity").back())["message"], "Caricato (134217728 byte)");
}

}  // namespace
}  // namespace quelto::sync
