// Passes of the pull side against the stand-in service, with real files in a temporary folder.
#include "sync/pull.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <regex>

#include "remote_fixture.h"

namespace quelto::sync {
namespace {

using testing::entries;
using testing::eventually;
using testing::file_mtime_secs;
using testing::found;
using testing::read_file;
using testing::sha256_of;
using testing::write_file;

// Uses the RemoteTest fixture as it is. Each test runs passes against its service, then checks the
// folder's files, the engine's rows, its events and its errors.
class Pull : public testing::RemoteTest {};

TEST_F(Pull, RemoteTreeIsMirroredWithRowsAndActivities) {
  // A pass over an empty drive still completes. It stamps last_pull_at and emits exactly one
  // sync:status event carrying that same time.
  auto empty = pass();
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(*empty, PassEnd::complete);
  const auto first_pull_at = engine->status().last_pull_at;
  ASSERT_TRUE(first_pull_at.has_value());
  ASSERT_EQ(events("sync:status").size(), 1u);
  EXPECT_EQ(events("sync:status")[0]["last_pull_at"], *first_pull_at);

  // Builds a tree: a.txt at the top, and a folder docs holding an empty folder, a file with a
  // non-ASCII name and an empty file.
  const std::string docs = service->add_folder(std::nullopt, "docs");
  service->add_folder(docs, "vuota");
  const std::string a = service->put_file(std::nullopt, "a.txt", "ciao");
  const std::string b = service->put_file(docs, "b è.md", "# titolo\n");
  service->put_file(docs, "zero.bin", "");
  auto filled = pass();
  ASSERT_TRUE(filled.ok()) << filled.error();

  EXPECT_EQ(read_file(folder / "a.txt"), "ciao");
  EXPECT_EQ(read_file(folder / "docs" / "b è.md"), "# titolo\n");
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "docs" / "zero.bin"));
  EXPECT_EQ(std::filesystem::file_size(folder / "docs" / "zero.bin"), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(folder / "docs" / "vuota"));
  EXPECT_EQ(entries(folder), (std::vector<std::string>{"a.txt", "docs"}));

  const auto remote_b = service->drive().get(b).value();
  // The pull row, keyed by uid, takes the service's version and update time. The conflict row,
  // keyed by the local path, holds the hash of the content that was written.
  const auto row = found(engine->ref().db().pull_lookup(b));
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->version_remote, remote_b.version);
  EXPECT_EQ(row->updated_at_remote, remote_b.updated_at);
  EXPECT_EQ(found(engine->ref().db().conflict_lookup(folder / "docs" / "b è.md")), sha256_of("# titolo\n"));

  // The docs files come before a.txt. The byte counts are the content lengths: "# titolo\n" is 9,
  // zero.bin is 0 and "ciao" is 4.
  const auto activities = events("sync:activity");
  ASSERT_EQ(activities.size(), 3u);  // depth first, in the order of the listings
  EXPECT_EQ(activities[0]["kind"], "pull");
  EXPECT_EQ(activities[0]["path"], (folder / "docs" / "b è.md").string());
  EXPECT_EQ(activities[0]["message"], "Scaricato v1 (9 byte)");
  EXPECT_EQ(activities[1]["message"], "Scaricato v1 (0 byte)");
  EXPECT_EQ(activities[2]["path"], (folder / "a.txt").string());
  EXPECT_EQ(activities[2]["message"], "Scaricato v1 (4 byte)");
  EXPECT_TRUE(errors().empty());
  // The second pass stamps a newer pull time than the empty one did.
  EXPECT_NE(engine->status().last_pull_at, first_pull_at);
  EXPECT_FALSE(a.empty());
}

TEST_F(Pull, FetchesByRowFirstAndByTheLocalFileOnlyWhenTheRowMatches) {
  const std::string uid = service->put_file(std::nullopt, "script.sh", "echo 1\n");
  ASSERT_TRUE(pass().ok());
  const auto local = folder / "script.sh";
  // Sets permissions that the later replacement must keep.
  ASSERT_EQ(::chmod(local.c_str(), 0750), 0);

  // Clears the request log so that content_requests counts only the next pass.
  service->clear_log();
  ASSERT_TRUE(pass().ok());
  EXPECT_EQ(content_requests(), 0u) << "a matching row and an existing file: nothing to fetch";

  // With the row still matching but the file gone, the next pass fetches it, exactly once.
  std::filesystem::remove(local);
  ASSERT_TRUE(pass().ok());
  EXPECT_EQ(content_requests(), 1u);
  EXPECT_EQ(read_file(local), "echo 1\n");

  // A new remote version replaces an unchanged local copy: no conflict copy, permissions kept.
  ASSERT_EQ(::chmod(local.c_str(), 0750), 0);
  service->put_file(std::nullopt, "script.sh", "echo 2\n");
  ASSERT_TRUE(pass().ok());
  EXPECT_EQ(read_file(local), "echo 2\n");
  EXPECT_EQ(entries(folder), (std::vector<std::string>{"script.sh"}));
  EXPECT_EQ(std::filesystem::status(local).permissions(), static_cast<std::filesystem::perms>(0750));
  // The second put_file raised the service version to 2, and the row follows it.
  EXPECT_EQ(found(engine->ref().db().pull_lookup(uid))->version_remote, 2);
  // Every activity is a pull: the unchanged local copy caused no conflict.
  for (const auto& activity : events("sync:activity")) EXPECT_EQ(activity["kind"], "pull");
}

TEST_F(Pull, LocalAndRemoteBothChangedKeepsTheLocalContentAsAConflictCopy) {
  service->put_file(std::nullopt, "report.pdf", "remoto 1");
  ASSERT_TRUE(pass().ok());
  const auto local = folder / "report.pdf";
  // The local file is edited after the pass that recorded it, and the remote file then changes
  // too, so both sides differ from the row.
  write_file(local, "modifica locale");
  service->put_file(std::nullopt, "report.pdf", "remoto 2");
  ASSERT_TRUE(pass().ok());

  EXPECT_EQ(read_file(local), "remoto 2");
  const auto names = entries(folder);
  // names[0] is the conflict copy, because a space sorts before a dot ("report (" comes before
  // "report.").
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(report \(conflitto \d{8}-\d{6}\)\.pdf)"))) << names[0];
  EXPECT_EQ(read_file(folder / names[0]), "modifica locale");

  const auto activities = events("sync:activity");
  // The three activities are the first pull of v1, the conflict, and the pull of v2; "remoto 2" is
  // 8 bytes.
  ASSERT_EQ(activities.size(), 3u);
  EXPECT_EQ(activities[1]["kind"], "conflict");
  EXPECT_EQ(activities[1]["path"], local.string());
  EXPECT_EQ(activities[1]["message"], "Conflitto salvato come " + (folder / names[0]).string());
  EXPECT_EQ(activities[2]["kind"], "pull");
  EXPECT_EQ(activities[2]["message"], "Scaricato v2 (8 byte)");
}

TEST_F(Pull, UntrackedLocalFileIsKeptUnlessItHoldsTheRemoteContent) {
  std::filesystem::create_directories(folder);
  write_file(folder / "diverso.txt", "mai sincronizzato");
  write_file(folder / "uguale.txt", "lo stesso");
  // Saved a while ago: no later write can share its second, so its row records that second.
  const timespec a_minute_ago[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 60, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "uguale.txt").c_str(), a_minute_ago, 0), 0);
  struct stat same_before {};
  // This snapshot lets the checks below compare inode and nanoseconds after the pass.
  ASSERT_EQ(::stat((folder / "uguale.txt").c_str(), &same_before), 0);
  service->put_file(std::nullopt, "diverso.txt", "dal servizio");
  const std::string same_uid = service->put_file(std::nullopt, "uguale.txt", "lo stesso");
  ASSERT_TRUE(pass().ok());

  const auto names = entries(folder);
  // Three names: the conflict copy of diverso.txt sorts first (space before dot), then diverso.txt
  // and uguale.txt.
  ASSERT_EQ(names.size(), 3u) << ::testing::PrintToString(names);
  EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(diverso \(conflitto \d{8}-\d{6}\)\.txt)")))
      << names[0];
  EXPECT_EQ(read_file(folder / names[0]), "mai sincronizzato");
  EXPECT_EQ(read_file(folder / "diverso.txt"), "dal servizio");

  // A file that already holds the remote content is recorded as it stands, not written again.
  struct stat same_after {};
  ASSERT_EQ(::stat((folder / "uguale.txt").c_str(), &same_after), 0);
  // The same inode and the same nanoseconds show the file was neither replaced nor rewritten.
  EXPECT_EQ(same_after.st_ino, same_before.st_ino);
  EXPECT_EQ(same_after.st_mtim.tv_nsec, same_before.st_mtim.tv_nsec);
  EXPECT_EQ(found(engine->ref().db().pull_lookup(same_uid))->version_remote, 1);
  const auto tracked = found(engine->ref().db().tracked_file(folder / "uguale.txt"));
  ASSERT_TRUE(tracked);
  // The tracked row records the whole seconds of the old time and the 9 bytes of "lo stesso".
  EXPECT_EQ(tracked->mtime_local, same_before.st_mtim.tv_sec);
  EXPECT_EQ(tracked->size, 9);
  std::vector<std::string> kinds;
  for (const auto& activity : events("sync:activity")) kinds.push_back(activity["kind"]);
  // diverso.txt gives a conflict and then a pull; uguale.txt is recorded as a pull without being
  // fetched.
  EXPECT_EQ(kinds, (std::vector<std::string>{"conflict", "pull", "pull"}));
}

TEST_F(Pull, AFileTheEngineUploadedIsFetchedOnceThenLeftAlone) {
  std::filesystem::create_directories(folder);
  const auto local = folder / "caricato.txt";
  write_file(local, "contenuto");
  const std::string uid = service->put_file(std::nullopt, "caricato.txt", "contenuto");
  // What the push records: no remote version or change time.
  ASSERT_TRUE(engine->ref()
                  .db()
                  .record_upload(local, uid, sha256_of("contenuto"), 9, file_mtime_secs(local), std::nullopt)
                  .ok());

  // The row that record_upload wrote has no remote version, so the first pass fetches the content
  // once to fill it in. The count is cumulative, so the second pass adds no request.
  ASSERT_TRUE(pass().ok());
  EXPECT_EQ(content_requests(), 1u);
  ASSERT_TRUE(pass().ok());
  EXPECT_EQ(content_requests(), 1u);
  EXPECT_EQ(entries(folder), (std::vector<std::string>{"caricato.txt"}));
  EXPECT_EQ(read_file(local), "contenuto");
}

TEST_F(Pull, AFileAPushIsRecordingIsNotFetchedBack) {
  // The push's upload reaches the service before the pass lists the folder, or after it: either way
  // the pass meets the path while the push holds it, and finds it recorded once the push is done.
  for (const bool listed_after_the_upload : {true, false}) {
    SCOPED_TRACE(listed_after_the_upload ? "listed after the upload" : "listed before the upload");
    const std::string name = listed_after_the_upload ? "dopo.txt" : "prima.txt";
    const std::string uid = service->put_file(std::nullopt, name, "v1");
    ASSERT_TRUE(pass().ok());
    const auto local = folder / name;
    std::jthread passing;
    {
      // Holding this claim plays the part of a push in progress: the pass has to wait for it when
      // it reaches this path.
      const auto pushing = engine->ref().claim_path(local);
      if (listed_after_the_upload) service->put_file(std::nullopt, name, "v2");
      service->clear_log();
      passing = std::jthread([&] { EXPECT_TRUE(pass().ok()); });
      // Waits until the pass has sent its first request, meaning its listing has started.
      ASSERT_TRUE(eventually([&] { return !service->requests().empty(); }));
      if (!listed_after_the_upload) service->put_file(std::nullopt, name, "v2");
      // The pass has its listing; it reaches the path in a moment.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      write_file(local, "v2");
      const auto item = service->drive().get(uid).value();
      // Records what a push records after its upload: the service's current version and update
      // time.
      ASSERT_TRUE(engine->ref()
                      .db()
                      .record_upload(local, uid, sha256_of("v2"), 2, file_mtime_secs(local),
                                     ItemVersion{item.version, item.updated_at})
                      .ok());
    }
    // The claim was released when the block ended, and only then can the pass move past this path
    // and finish.
    passing.join();
    EXPECT_EQ(content_requests(), 0u) << "what the push had just sent was fetched back";
    EXPECT_EQ(read_file(local), "v2");
    ASSERT_TRUE(pass().ok());
    // A further pass, listing v2, finds the row matching and fetches nothing.
    EXPECT_EQ(content_requests(), 0u) << "fetched at the next pass";
  }
}

TEST_F(Pull, NamesThatCouldLeaveTheFolderCreateNothing) {
  const std::string file_uid = service->put_file(std::nullopt, "ok.txt", "bene");
  const std::string odd_type_uid = service->put_file(std::nullopt, "Cartella", "un file");
  const std::string hostile_folder = service->add_folder(std::nullopt, "hostile");
  service->put_file(hostile_folder, "dentro.txt", "mai");
  // A hand-made listing. fail_next with status 200 serves it in place of the next real answer for
  // the top folder.
  nlohmann::json files = nlohmann::json::array();
  auto item = [](const std::string& uid, const std::string& name, const std::string& type) {
    return nlohmann::json{{"uid", uid},  {"name", name}, {"type", type},
                          {"size", "4"}, {"version", 1}, {"updatedAt", "2024-01-01T00:00:00.000Z"}};
  };
  // Each unsafe name is listed both as a file and as a folder: empty, dot, dot-dot, a slash, a
  // climb out of the folder, and an embedded NUL. The NUL survives because the length 3 is given.
  for (const std::string& name :
       std::vector<std::string>{"", ".", "..", "a/b", "../fuori", std::string("x\0y", 3)}) {
    files.push_back(item(file_uid, name, "file"));
    files.push_back(item(hostile_folder, name, "folder"));
  }
  // An item typed "Folder" is treated as a file, so its content is downloaded into a plain file
  // named Cartella.
  files.push_back(item(odd_type_uid, "Cartella", "Folder"));  // only "folder" itself is a folder
  files.push_back(item(file_uid, "ok.txt", "file"));
  service->fail_next("GET", "/api/drive/files",
                     {.status = 200, .body = nlohmann::json{{"files", files}}.dump()});

  ASSERT_TRUE(pass().ok());
  EXPECT_EQ(entries(folder), (std::vector<std::string>{"Cartella", "ok.txt"}));
  EXPECT_EQ(read_file(folder / "Cartella"), "un file");
  // Only the synced folder and the data directory sit in the test directory, so nothing was
  // written outside the folder.
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"Drive", "data"}));
  EXPECT_TRUE(errors().empty());
  // The hostile folder's uid stood only behind unsafe names, so no listing request may carry it.
  for (const auto& request : service->requests()) {
    EXPECT_EQ(request.query.find(hostile_folder), std::string::npos) << "no hostile folder is listed";
  }
}

TEST_F(Pull, AFolderWhoseListingFailsIsReportedAndSkippedWhileThePassGoesOn) {
  // The failing folder comes first, with a folder beside it and files after it at every depth.
  const std::string broken = service->add_folder(std::nullopt, "guasta");
  service->put_file(broken, "dentro.txt", "1");
  const std::string sound = service->add_folder(std::nullopt, "sana");
  const std::string deeper = service->add_folder(sound, "sotto");
  service->put_file(deeper, "profondo.txt", "2");
  service->put_file(std::nullopt, "dopo.txt", "3");
  // The count of 2 makes this folder's listing fail on two passes in a row.
  service->fail_next("GET", "/api/drive/files?parentId=" + broken,
                     {.status = 500, .body = R"({"error":"guasto"})"}, 2);

  const std::string report =
      "pull: " + (folder / "guasta").string() + R"(: list 500 Internal Server Error: {"error":"guasto"})";
  // Both passes end incomplete, yet they still write every other file at every depth. The broken
  // folder itself is created, but none of its content.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    auto skipped = pass();
    ASSERT_TRUE(skipped.ok()) << skipped.error();
    EXPECT_EQ(*skipped, PassEnd::incomplete);
    EXPECT_EQ(read_file(folder / "dopo.txt"), "3");
    EXPECT_EQ(read_file(folder / "sana" / "sotto" / "profondo.txt"), "2");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "guasta"));
    EXPECT_FALSE(std::filesystem::exists(folder / "guasta" / "dentro.txt"));
    // Not the whole drive: the last pull time does not claim it.
    EXPECT_EQ(engine->status().last_pull_at, std::nullopt);
    EXPECT_EQ(engine->status().error, report);
  }
  EXPECT_EQ(errors(), std::vector<std::string>{report}) << "reported once, not at every pass";

  // The two failures are used up, so this pass lists the folder, fetches its file and completes.
  auto whole = pass();
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(*whole, PassEnd::complete);
  EXPECT_EQ(read_file(folder / "guasta" / "dentro.txt"), "1");
  EXPECT_TRUE(engine->status().last_pull_at.has_value());
}

TEST_F(Pull, AnItemRenamedOnTheServiceIsFollowedSoEachNameHoldsWhatTheServiceHoldsThere) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> renames;  // old name -> new name, in this order
    // Whether the renames also change the item's change time.
    bool new_times;
    std::string edited;                        // a local file saved before the pass ("": none)
    std::map<std::string, std::string> local;  // after the pass
    // Content requests expected on the pass after the renames.
    std::size_t fetched;
  };
  using Renames = std::vector<std::pair<std::string, std::string>>;
  // The swap passes through a temporary name x so that a.txt and b.txt trade places in three
  // renames.
  const Renames rename{{"a.txt", "c.txt"}}, swap{{"a.txt", "x"}, {"b.txt", "a.txt"}, {"x", "b.txt"}};
  const std::map<std::string, std::string> renamed{{"b.txt", "B"}, {"c.txt", "A"}},
      swapped{{"a.txt", "B"}, {"b.txt", "A"}};
  // A plain rename fetches nothing and a swap fetches twice. After a local save, the saved a.txt
  // stays and only c.txt is fetched, once.
  const Case cases[] = {
      {"renamed", rename, false, "", renamed, 0},
      {"renamed with a new change time", rename, true, "", renamed, 0},
      {"swapped", swap, false, "", swapped, 2},
      {"swapped with new change times", swap, true, "", swapped, 2},
      // The save stays under its name, to be pushed as the new file it now is.
      {"renamed after a local save",
       rename,
       false,
       "a.txt",
       {{"a.txt", "saved"}, {"b.txt", "B"}, {"c.txt", "A"}},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the folder so that each case starts from only its own two files.
    for (const auto& name : entries(folder)) std::filesystem::remove(folder / name);
    std::map<std::string, std::string> uids{{"a.txt", service->put_file(std::nullopt, "a.txt", "A")},
                                            {"b.txt", service->put_file(std::nullopt, "b.txt", "B")}};
    ASSERT_TRUE(pass().ok());
    ASSERT_EQ(read_file(folder / "a.txt"), "A");
    if (!c.edited.empty()) write_file(folder / c.edited, "saved");
    for (const auto& [from, to] : c.renames) {
      ASSERT_TRUE(service->drive().rename(uids.at(from), to, c.new_times));
      // uids follows each item to its current name, so that later lookups by name find the renamed
      // item.
      uids[to] = uids.at(from);
    }
    service->clear_log();

    ASSERT_TRUE(pass().ok());
    std::map<std::string, std::string> local;
    for (const auto& name : entries(folder)) local[name] = read_file(folder / name);
    EXPECT_EQ(local, c.local) << "no conflict copy, nothing left under an old name";
    EXPECT_EQ(content_requests(), c.fetched);
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());

    service->clear_log();
    ASSERT_TRUE(pass().ok());
    // A further pass fetches nothing, because the rows now point at the renamed items.
    EXPECT_EQ(content_requests(), 0u) << "the rows follow the items";
    // Deletes this case's items on the service so they do not show up in the next case's listings.
    for (const auto& [name, uid] : uids) service->drive().update(uid, /*is_deleted=*/true, std::nullopt);
  }
}

TEST_F(Pull, AFailedDownloadIsReportedAndTheNextOneStillRuns) {
  const std::string a = service->put_file(std::nullopt, "a.txt", "primo");
  service->put_file(std::nullopt, "b.txt", "secondo");
  // Fails only the detail request for a.txt, and the error names the file and that step.
  service->fail_next("GET", "/api/drive/files/" + a, {.status = 503, .body = "occupato"});
  ASSERT_TRUE(pass().ok());
  EXPECT_EQ(errors(), (std::vector<std::string>{"download a.txt: detail 503 Service Unavailable: occupato"}));
  EXPECT_FALSE(std::filesystem::exists(folder / "a.txt"));
  EXPECT_EQ(read_file(folder / "b.txt"), "secondo");
  // A failed download neither fails the pass nor keeps it from stamping the pull time, and its
  // error is shown in the status.
  EXPECT_TRUE(engine->status().last_pull_at.has_value()) << "failed downloads do not fail the pass";
  EXPECT_EQ(engine->status().error, "download a.txt: detail 503 Service Unavailable: occupato");

  // The failure was used up, so this pass fetches a.txt.
  ASSERT_TRUE(pass().ok());
  EXPECT_EQ(read_file(folder / "a.txt"), "primo") << "the next pass fetches it";
}

TEST_F(Pull, TheLoopPassesUntilStoppedAndReportsFailedPasses) {
  // Stops the fixture's engine, so that only the looping engine with short timings sends listings.
  sync_stop(*engine);
  auto looping = another_engine("data-loop", short_timings());
  ASSERT_TRUE(sync_start(*looping, settings()).ok());
  ASSERT_TRUE(eventually([&] { return looping->status().last_pull_at.has_value(); }));
  service->put_file(std::nullopt, "nuovo.txt", "arrivato");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(folder / "nuovo.txt"); }));

  // One top-level listing fails; the loop reports it both in the errors and in the status, and
  // keeps passing.
  service->fail_next("GET", "/api/drive/files", {.status = 500, .body = "x"});
  ASSERT_TRUE(eventually([&] { return !errors().empty(); }));
  EXPECT_EQ(errors()[0], "pull: list 500 Internal Server Error: x");
  EXPECT_EQ(looping->status().error, "pull: list 500 Internal Server Error: x");

  sync_stop(*looping);
  const auto listings = [&] {
    std::size_t count = 0;
    // Counts top-level listings only: the path is compared without its query, so a listing of any
    // folder counts too.
    for (const auto& request : service->requests()) count += request.path == "/api/drive/files";
    return count;
  };
  // The stopped loop finishes at most the pass under way, then ends at its next check.
  std::size_t before = listings();
  // Each attempt waits three pull intervals and succeeds once no listing arrived during that wait.
  // std::exchange moves `before` on for the next attempt.
  ASSERT_TRUE(eventually([&] {
    const std::size_t now = listings();
    std::this_thread::sleep_for(3 * short_timings().pull_interval);
    return std::exchange(before, listings()) == now;
  }));
}

TEST_F(Pull, ASupersededRunStopsBetweenItemsWhileAStoppedOneFinishesItsPass) {
  service->put_file(std::nullopt, "uno.txt", "1");
  service->put_file(std::nullopt, "due.txt", "2");

  const SyncEngineRef stopped_run = engine->ref();
  sync_stop(*engine);
  // A run that was stopped but not replaced still finishes a whole pass when pull_all is called
  // with it.
  auto finished = pull_all(stopped_run, client);
  ASSERT_TRUE(finished.ok()) << finished.error();
  EXPECT_EQ(*finished, PassEnd::complete);
  EXPECT_EQ(entries(folder), (std::vector<std::string>{"due.txt", "uno.txt"}));

  // Removes the folder, then starts, takes a reference, stops and starts again, so that old_run
  // now belongs to a replaced run.
  std::filesystem::remove_all(folder);
  start();
  const SyncEngineRef old_run = engine->ref();
  sync_stop(*engine);
  start();
  const auto pull_at = engine->status().last_pull_at;
  // pull_all with the replaced run returns superseded. It writes no file and leaves the current
  // run's pull time as it was.
  auto superseded = pull_all(old_run, client);
  ASSERT_TRUE(superseded.ok()) << superseded.error();
  EXPECT_EQ(*superseded, PassEnd::superseded);
  EXPECT_TRUE(entries(folder).empty());
  EXPECT_EQ(engine->status().last_pull_at, pull_at);
}

}  // namespace
}  // namespace quelto::sync
