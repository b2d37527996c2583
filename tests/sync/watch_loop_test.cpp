// The watch loop and the initial scan with real files, real inotify and the stand-in service, at shortened
// timings (debounce 100 ms, quiet 200 ms, scan after 50 ms); real_timings_test.cpp runs the program's.
#include "sync/watch_loop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <set>

#include "service_fixture.h"
#include "sync/engine_temp_file.h"
#include "sync/file_identity.h"
#include "sync/initial_scan.h"

namespace quelto::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using stand_in::Fault;
using testing::eventually;
using testing::file_mtime_secs;
using testing::found;
using testing::write_file;

// The pull loop makes one pass at once, over a drive that holds nothing yet: the scan walks after it. A
// failed push is tried again after 100 ms, then 200 ms, then every 400 ms.
constexpr Timings kShort = [] {
  Timings timings = testing::fast_timings({.watch_quiet = 200ms, .pull_first = 0ms, .pull_interval = 1h});
  timings.push_retry_first = 100ms;
  timings.push_retry_longest = 400ms;
  return timings;
}();

class WatchLoop : public testing::ServiceFixture {
 protected:
  void SetUp() override { SetUpService(kShort); }

  // Starts the engine and waits until its loop is watching: a file that is there before the start is
  // queued by the scan, which comes after the watch is registered, and the loop pushes it.
  void start_watching(const std::string& probe = "sonda.txt") {
    write_file(folder / probe, "sonda");
    start();
    ASSERT_TRUE(eventually([&] { return pushed(folder / probe); })) << probe;
  }

  std::vector<nlohmann::json> activities(const std::string& kind) const {
    std::vector<nlohmann::json> found;
    for (const auto& payload : recorded("sync:activity")) {
      auto activity = nlohmann::json::parse(payload);
      if (activity["kind"] == kind) found.push_back(std::move(activity));
    }
    return found;
  }

  // The loop has finished the push of this path: uploaded, recorded and reported.
  bool pushed(const fs::path& path) const {
    const auto pushes = activities("push");
    return std::any_of(pushes.begin(), pushes.end(),
                       [&](auto& activity) { return activity["path"] == path.string(); });
  }

  // Everything the loop was told before this has been handled once a file written now has gone up:
  // batches come in the order in which their paths became quiet, and the loop takes them in order.
  void settle() {
    const std::string name = "passo-" + std::to_string(settles_++);
    write_file(folder / name, name);
    ASSERT_TRUE(eventually([&] { return pushed(folder / name); })) << name;
  }

 private:
  int settles_ = 0;
};

// A longer debounce than the others, so that a loaded machine stretching the pauses between writes
// cannot make the file look quiet in the middle of the series.
class WatchLoopLongDebounce : public WatchLoop {
 protected:
  static constexpr Timings kLongDebounce = testing::changed(kShort, {.debounce = 600ms});
  void SetUp() override { SetUpService(kLongDebounce); }
};

TEST_F(WatchLoopLongDebounce, FileWrittenRepeatedlyIsPushedOnceWhenItHasBeenQuiet) {
  start_watching();
  const fs::path path = folder / "bozza.txt";
  Clock::time_point last_change;
  for (int i = 0; i < 6; ++i) {
    if (i > 0) std::this_thread::sleep_for(40ms);  // each change comes before the path has been quiet
    write_file(path, "versione " + std::to_string(i));
    last_change = Clock::now();
  }
  EXPECT_TRUE(uploads_of("bozza.txt").empty()) << "nothing goes up while the file keeps changing";
  ASSERT_TRUE(eventually([&] { return uploads_of("bozza.txt").size() == 1; }));
  EXPECT_GE(Clock::now() - last_change, kLongDebounce.debounce);
  settle();
  EXPECT_EQ(uploads_of("bozza.txt").size(), 1u);
  const auto row = found(engine->ref().db().push_lookup(path));
  ASSERT_TRUE(row);
  EXPECT_EQ(service->content(row->remote_uid), "versione 5");
  ASSERT_EQ(activities("push").size(), 3u);  // the probe, the file, the settle marker
  EXPECT_EQ(activities("push")[1]["path"], path.string());
}

TEST_F(WatchLoop, NewDirectoriesAreFollowedAndAnEmptyOneReachesNoService) {
  start_watching();
  fs::create_directories(folder / "vuota");
  write_file(folder / "nuova" / "interna" / "dentro.txt", "profondo");
  ASSERT_TRUE(eventually([&] { return uploads_of("dentro.txt").size() == 1; }));
  settle();
  for (const auto& request : service->requests()) {
    EXPECT_EQ(request.body.find("vuota"), std::string::npos) << request.method << " " << request.path;
  }
  const auto top = *service->drive().children(std::nullopt);
  const auto nuova = std::find_if(top.begin(), top.end(), [](auto& item) { return item.name == "nuova"; });
  ASSERT_NE(nuova, top.end());
  const auto inside = *service->drive().children(nuova->uid);
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside[0].name, "interna");
  EXPECT_EQ(service->drive().children(inside[0].uid)->at(0).name, "dentro.txt");
}

TEST_F(WatchLoop, RemovalIsReportedOnceAndSendsNothing) {
  start_watching();
  service->clear_log();
  fs::remove(folder / "sonda.txt");
  ASSERT_TRUE(eventually([&] { return !activities("delete").empty(); }));
  settle();
  const auto deletes = activities("delete");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0]["path"], (folder / "sonda.txt").string());
  EXPECT_EQ(deletes[0]["message"], "Eliminazione locale rilevata (delete remoto da implementare)");
  EXPECT_EQ(service->requests().size(), 1u) << "only the settle marker went up";
  EXPECT_TRUE(found(engine->ref().db().tracked_file(folder / "sonda.txt"))) << "the row stays";
}

TEST_F(WatchLoop, OnlyTheEnginesOwnWritesAreDropped) {
  start_watching();
  const SyncEngineRef task = engine->ref();
  // As a download leaves them: the files in place, each marked with the identity it has there.
  const auto written_by_the_engine = [&](const fs::path& path) {
    write_file(path, "dal servizio");
    task.sentinels().touch_sentinel(path, *file_identity(path));
  };
  written_by_the_engine(folder / "scaricato.txt");
  // What the user does to just-written paths right away is the user's own.
  written_by_the_engine(folder / "modificato.txt");
  write_file(folder / "modificato.txt", "modificato subito dopo");
  task.sentinels().touch_sentinel(folder / "sonda.txt", *file_identity(folder / "sonda.txt"));
  fs::remove(folder / "sonda.txt");
  // A download's temporary file is the engine's own as well, whatever happens to it.
  const fs::path temp = engine_temp_path(folder / "altro.txt");
  write_file(temp, "a metà");
  fs::remove(temp);
  settle();
  EXPECT_TRUE(uploads_of("scaricato.txt").empty());
  EXPECT_TRUE(uploads_of(temp.filename()).empty());
  ASSERT_EQ(uploads_of("modificato.txt").size(), 1u);
  EXPECT_EQ(uploads_of("modificato.txt")[0].parts[0].size, std::string("modificato subito dopo").size());
  const auto deletes = activities("delete");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0]["path"], (folder / "sonda.txt").string());
}

TEST_F(WatchLoop, FailedPushIsTriedAgainOnlyWhenWaitingCanHelp) {
  start_watching();
  const std::string too_large(2 << 20, ' ');
  const struct {
    const char* name;
    Fault fault;
    int times;
    std::string error;
    bool goes_up;
  } cases[] = {
      {"guasto.txt", {.status = 500, .body = "guasto"}, 3, "upload 500 Internal Server Error: guasto", true},
      {"enorme.txt",
       {.status = 201, .body = too_large},
       1,
       "json: error reading response body: larger than 1 MiB",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto errors_before = recorded("sync:error").size();
    service->fail_next("POST", "/api/drive/files", c.fault, c.times);
    write_file(folder / c.name, c.name);
    if (c.goes_up) {
      // Each try meets the same fault; it goes up once the service answers again.
      ASSERT_TRUE(
          eventually([&] { return found(engine->ref().db().tracked_file(folder / c.name)).has_value(); }));
      EXPECT_EQ(uploads_of(c.name).size(), static_cast<std::size_t>(c.times) + 1);
    } else {
      ASSERT_TRUE(eventually([&] { return recorded("sync:error").size() > errors_before; }));
      // Past the longest pause, nothing has been tried again.
      std::this_thread::sleep_for(2 * kShort.push_retry_longest);
      settle();
      EXPECT_EQ(uploads_of(c.name).size(), 1u);
      EXPECT_FALSE(found(engine->ref().db().tracked_file(folder / c.name)));
    }
    const auto errors = recorded("sync:error");
    ASSERT_EQ(errors.size(), errors_before + 1) << "reported once";
    EXPECT_EQ(errors.back(), nlohmann::json("push " + (folder / c.name).string() + ": " + c.error).dump());
  }
  EXPECT_TRUE(engine->status().running);
}

TEST_F(WatchLoop, PushesMadeWhileListingsFailGoUpOnceTheServiceAnswersAgain) {
  start_watching();
  // No listing from before is reused from here on.
  std::this_thread::sleep_for(kShort.listing_reuse);
  // Every listing fails until the service recovers: a new file at the top and an edit of a synchronised
  // one, which is saved again meanwhile.
  service->fail_next("GET", "/api/drive/files", {.status = 500, .body = "guasto"}, 1000);
  write_file(folder / "nuovo.txt", "nuovo");
  write_file(folder / "sonda.txt", "sonda modificata");
  ASSERT_TRUE(eventually([&] { return recorded("sync:error").size() == 2; }));
  write_file(folder / "sonda.txt", "sonda modificata di nuovo");
  // Several tries of each fail before the service answers again.
  const auto listed = service->requests().size();
  ASSERT_TRUE(eventually([&] { return service->requests().size() >= listed + 6; }));
  service->clear_faults();

  ASSERT_TRUE(
      eventually([&] { return uploads_of("nuovo.txt").size() == 1 && uploads_of("sonda.txt").size() == 2; }));
  settle();
  EXPECT_EQ(uploads_of("nuovo.txt").size(), 1u);
  EXPECT_EQ(uploads_of("sonda.txt").size(), 2u) << "the path saved again goes up once";
  EXPECT_EQ(service->content(found(engine->ref().db().push_lookup(folder / "sonda.txt"))->remote_uid),
            "sonda modificata di nuovo");
  const std::string cause = ": list 500 Internal Server Error: guasto";
  std::vector<std::string> errors = recorded("sync:error");
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(errors, (std::vector<std::string>{
                        nlohmann::json("push " + (folder / "nuovo.txt").string() + cause).dump(),
                        nlohmann::json("push " + (folder / "sonda.txt").string() + cause).dump()}))
      << "each path reported once for its cause";
}

TEST_F(WatchLoop, AfterStopQueuedPathsAreStillPushedAndThenTheLoopEnds) {
  start_watching();
  // The first upload is held, so the other files are still queued when the run stops.
  service->fail_next("POST", "/api/drive/files", {.delay = 300ms});
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) write_file(folder / name, name);
  ASSERT_TRUE(eventually([&] { return service->requests().size() >= 2; }));
  sync_stop(*engine);
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    EXPECT_TRUE(eventually([&] { return uploads_of(name).size() == 1; })) << name;
  }
  // Once a quiet spell has found the run stopped, later changes are no longer seen.
  std::this_thread::sleep_for(2 * kShort.watch_quiet + 100ms);
  write_file(folder / "tardi.txt", "tardi");
  std::this_thread::sleep_for(kShort.debounce + kShort.debounce_tick + kShort.watch_quiet + 200ms);
  EXPECT_TRUE(uploads_of("tardi.txt").empty());
}

TEST_F(WatchLoop, ChangesArePushedUnderTheFolderAsItWasGiven) {
  // Rows are keyed by the folder's text joined with the file's place in it, whatever the watcher makes
  // of "." and ".." on its side: the scan, the pull and the watch loop must agree on every key.
  fs::create_directories(dir.path() / "accanto");
  for (const fs::path& given : {dir.path() / "." / "Drive", dir.path() / "accanto" / ".." / "Altra"}) {
    SCOPED_TRACE(given);
    sync_stop(*engine);
    folder = given;
    start_watching("sonda-" + given.filename().string());
    const fs::path changed = given / ("dopo-" + given.filename().string());
    write_file(changed, "scritto dopo la scansione");
    ASSERT_TRUE(eventually([&] { return pushed(changed); }));
    EXPECT_TRUE(found(engine->ref().db().tracked_file(changed)));
    EXPECT_EQ(uploads_of(changed.filename()).size(), 1u);
  }
}

TEST_F(WatchLoop, StopThenStartAtOnceLeavesOneLoopOnTheFolder) {
  start_watching("uno.txt");
  sync_stop(*engine);
  write_file(folder / "due.txt", "2");
  start();
  // Only the new run's scan can push due.txt: the new watch began after it was written, and the stopped
  // run's loop is superseded.
  ASSERT_TRUE(eventually([&] { return uploads_of("due.txt").size() == 1; }));

  // Held uploads make two loops visible: both would push before either recorded the row.
  service->fail_next("POST", "/api/drive/files", {.delay = 300ms}, 2);
  write_file(folder / "tre.txt", "3");
  write_file(folder / "uno.txt", "uno cambiato");
  ASSERT_TRUE(
      eventually([&] { return uploads_of("tre.txt").size() == 1 && uploads_of("uno.txt").size() == 2; }));
  settle();
  EXPECT_EQ(uploads_of("uno.txt").size(), 2u);
  EXPECT_EQ(uploads_of("due.txt").size(), 1u);
  EXPECT_EQ(uploads_of("tre.txt").size(), 1u);
}

TEST_F(WatchLoop, ScanRunsToItsEndAfterAnEarlyStop) {
  write_file(folder / "già-qui.txt", "prima dell'avvio");
  start();
  sync_stop(*engine);
  // The pull loop ends without a pass (or after a short one) and lets the scan walk: it queues 50 ms after
  // the start, within the loop's first quiet spell, so the loop pushes it.
  EXPECT_TRUE(eventually([&] { return uploads_of("già-qui.txt").size() == 1; }));
}

TEST_F(WatchLoop, ScanWalksAfterAFailedFirstPass) {
  write_file(folder / "già-qui.txt", "prima dell'avvio");
  service->fail_next("GET", "/api/drive/files", {.status = 500, .body = "x"});
  start();
  EXPECT_TRUE(eventually([&] { return uploads_of("già-qui.txt").size() == 1; }));
  EXPECT_EQ(recorded("sync:error"),
            std::vector<std::string>{nlohmann::json("pull: list 500 Internal Server Error: x").dump()});
}

// An engine whose own tasks do nothing by themselves: each loop here is the test's own.
class IdleWatchLoop : public WatchLoop {
 protected:
  void SetUp() override { SetUpService(testing::idle_timings()); }
};

TEST_F(IdleWatchLoop, FolderThatCannotBeWatchedIsReportedOnceAndQueuedFilesStillGoUp) {
  start();
  const auto before = static_cast<std::ptrdiff_t>(sink->records().size());
  auto [sender, receiver] = make_path_queue();
  const fs::path missing = dir.path() / "sparita";
  // Ends once the test's end stops the run.
  std::thread(watch_loop, engine->ref(), missing, std::move(receiver), sender).detach();
  // What the scan queues goes up all the same.
  write_file(folder / "in-coda.txt", "dalla scansione");
  ASSERT_TRUE(sender.send(folder / "in-coda.txt"));
  ASSERT_TRUE(eventually([&] { return pushed(folder / "in-coda.txt"); }));

  const std::string error = "watch: " + missing.string() + ": No such file or directory";
  auto records = sink->records();
  records.erase(records.begin(), records.begin() + before);
  ASSERT_GE(records.size(), 3u);
  EXPECT_EQ(records[0], std::make_pair(std::string("log:error"), "[sync] " + error));
  EXPECT_EQ(records[1], std::make_pair(std::string("sync:error"), nlohmann::json(error).dump()));
  EXPECT_EQ(records[2].first, "sync:status");
  EXPECT_EQ(recorded("sync:error").size(), 1u);
  EXPECT_TRUE(engine->status().running);
}

TEST(InitialScan, QueuesUntrackedAndChangedRegularFilesAndNothingElse) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / "Drive";
  auto db = StateDb::open(dir.path() / "state.db");
  ASSERT_TRUE(db.ok()) << db.error();
  std::shared_ptr<StateDb> state = std::move(db.value());

  for (const char* name : {"a.txt", ".nascosto", ".cartella/dentro.txt", "sub/x/y.bin", "vuoto"})
    write_file(folder / name, "");
  // Tracked files: one as its row recorded it, and two changed since by size or by modification time;
  // two whose rows were written within their second, one of them with the identity it still has.
  for (const char* name :
       {"noto.txt", "cresciuto.txt", "ritoccato.txt", "in-corso.txt", "in-corso-ignoto.txt"})
    write_file(folder / name, "1234");
  const std::int64_t mtime = file_mtime_secs(folder / "noto.txt");
  int uid = 0;
  auto racy = std::make_shared<RacyRows>();
  // Rows are keyed by the path as the walk gives it, so each file is known under both names.
  for (const fs::path& base : {folder, dir.path() / "Collegata"}) {
    for (const char* name : {"in-corso.txt", "in-corso-ignoto.txt"})
      ASSERT_TRUE(
          state->record_upload(base / name, "uid-" + std::to_string(++uid), "h", 4, /*racy*/ -1, std::nullopt)
              .ok());
    racy->mtime_to_record(base / "in-corso.txt", *file_identity(folder / "in-corso.txt"), "h",
                          std::chrono::system_clock::now());
    ASSERT_TRUE(
        state->record_upload(base / "noto.txt", "uid-" + std::to_string(++uid), "h", 4, mtime, std::nullopt)
            .ok());
    ASSERT_TRUE(state
                    ->record_upload(base / "cresciuto.txt", "uid-" + std::to_string(++uid), "h", 3, mtime,
                                    std::nullopt)
                    .ok());
    ASSERT_TRUE(state
                    ->record_upload(base / "ritoccato.txt", "uid-" + std::to_string(++uid), "h", 4,
                                    mtime - 60, std::nullopt)
                    .ok());
  }
  write_file(dir.path() / "fuori" / "lontano.txt", "");
  fs::create_symlink(folder / "a.txt", folder / "collegamento");
  fs::create_symlink(dir.path() / "fuori", folder / "cartella-collegata");
  ASSERT_EQ(mkfifo((folder / "tubo").c_str(), 0600), 0);
  write_file(engine_temp_path(folder / "a.txt"), "");
  fs::create_directories(folder / "sub" / "vuota");

  struct Case {
    std::string label;
    fs::path root;  // queued paths begin with it as given
  };
  fs::create_directory_symlink(folder, dir.path() / "Collegata");
  const Case cases[] = {{"the folder itself", folder},
                        {"the folder through a link", dir.path() / "Collegata"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto [sender, receiver] = make_path_queue();
    initial_scan(c.root, state, racy, sender, 0ms);
    std::multiset<fs::path> queued;
    while (auto item = receiver.try_receive()) queued.insert(std::get<fs::path>(*item));
    const fs::path& base = c.root;
    EXPECT_EQ(queued,
              (std::multiset<fs::path>{base / "a.txt", base / ".nascosto", base / ".cartella/dentro.txt",
                                       base / "sub/x/y.bin", base / "vuoto", base / "cresciuto.txt",
                                       base / "ritoccato.txt", base / "in-corso-ignoto.txt"}));
  }

  // A folder that is not there yields nothing.
  auto [sender, receiver] = make_path_queue();
  initial_scan(dir.path() / "manca", state, racy, sender, 0ms);
  EXPECT_FALSE(receiver.try_receive());
}

}  // namespace
}  // namespace quelto::sync
