#include "sync/engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "test_support.h"
#include "test_timings.h"

namespace quelto::sync {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::RecordingSink;
using testing::TempDir;

// Short waits, so a stopped run's tasks end within the test. The first pull pass comes late enough that
// no test here reaches it: the service address leads nowhere, and a pass would report its failure.
constexpr Timings kShort = testing::fast_timings({.debounce = 20ms,
                                                  .debounce_tick = 5ms,
                                                  .watch_quiet = 20ms,
                                                  .scan_delay = 0ms,
                                                  .pull_first = 300ms,
                                                  .pull_interval = 20ms});

class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = std::make_shared<RecordingSink>();
    auto created = SyncEngine::create(dir_.path() / "data", sink_, kShort);
    ASSERT_TRUE(created.ok()) << created.error();
    engine_ = std::move(*created);
  }

  // Every task of a run holds the sink through its SyncEngineRef; once only this fixture and the engine
  // hold it, the runs' loops have ended and no thread of the test outlives it.
  void TearDown() override {
    if (!engine_) return;
    sync_stop(*engine_);
    EXPECT_TRUE(eventually([&] { return sink_.use_count() == 2; })) << "a task is still running";
  }

  SyncSettings settings(std::string folder, std::string token = "tok") const {
    SyncSettings s;
    s.enabled = true;
    s.folder = std::move(folder);
    s.api_base = "http://127.0.0.1:1";
    s.token = std::move(token);
    return s;
  }

  std::string folder(const char* name) const { return (dir_.path() / name).string(); }

  TempDir dir_;
  std::shared_ptr<RecordingSink> sink_;
  std::unique_ptr<SyncEngine> engine_;
};

TEST_F(Engine, NewEngineIsIdleWithNothingReported) {
  EXPECT_EQ(
      to_json(sync_status(*engine_)),
      R"({"running":false,"folder":"","last_push_at":null,"last_pull_at":null,"queue_size":0,"error":null})");
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_.path() / "data" / "sync_state.db"));
  EXPECT_EQ(engine_->ref().settings().api_base, QUELTO_SERVICE_ORIGIN);
}

TEST_F(Engine, StartStopRestartKeepsTimesAndClearsError) {
  auto started = sync_start(*engine_, settings(folder("a/b")));
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_TRUE(started->running);
  EXPECT_EQ(started->folder, folder("a/b"));
  EXPECT_TRUE(std::filesystem::is_directory(folder("a/b")));  // created with its parents

  {
    const SyncEngineRef task = engine_->ref();
    task.set_last_push_at("2024-01-02T03:04:05+00:00");
    task.set_last_pull_at("2024-01-02T03:04:06+00:00");
    task.emit_error("pull: boom");
  }

  const SyncStatus stopped = sync_stop(*engine_);
  EXPECT_EQ(to_json(stopped), R"({"running":false,"folder":)" + to_json(folder("a/b")) +
                                  R"(,"last_push_at":"2024-01-02T03:04:05+00:00",)"
                                  R"("last_pull_at":"2024-01-02T03:04:06+00:00","queue_size":0,)"
                                  R"("error":"pull: boom"})");
  // The stopped run's tasks end without a pass, an error or a time of theirs.
  ASSERT_TRUE(eventually([&] { return sink_.use_count() == 2; })) << "a task is still running";
  EXPECT_EQ(to_json(sync_status(*engine_)), to_json(stopped));
  // Stopping an idle engine changes nothing.
  EXPECT_EQ(to_json(sync_stop(*engine_)), to_json(stopped));

  auto restarted = sync_start(*engine_, settings(folder("c")));
  ASSERT_TRUE(restarted.ok()) << restarted.error();
  EXPECT_TRUE(restarted->running);
  EXPECT_EQ(restarted->folder, folder("c"));
  EXPECT_EQ(restarted->last_push_at, "2024-01-02T03:04:05+00:00");
  EXPECT_EQ(restarted->last_pull_at, "2024-01-02T03:04:06+00:00");
  EXPECT_EQ(restarted->error, std::nullopt);
  // The commands send no event: only the task's error and its status were sent.
  const auto records = sink_->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].first, "sync:error");
  EXPECT_EQ(records[1].first, "sync:status");
}

TEST_F(Engine, StartRefusalsComeInOrderAndChangeNothing) {
  struct Case {
    SyncSettings settings;
    const char* error;
  };
  const Case before_start[] = {
      {settings("", ""), "Cartella non impostata"},
      {settings("", "tok"), "Cartella non impostata"},
      {settings(folder("x"), ""), "Token non disponibile (login richiesto)"},
  };
  for (const auto& c : before_start) {
    SCOPED_TRACE(c.error);
    const auto result = sync_start(*engine_, c.settings);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_FALSE(engine_->status().running);
    EXPECT_EQ(engine_->status().folder, "");
  }
  EXPECT_FALSE(std::filesystem::exists(folder("x")));

  // Running: every argument is refused, the run keeps its settings.
  SyncSettings first = settings(folder("run"));
  first.enabled = false;  // carried without effect
  first.api_base = "";    // not tested
  ASSERT_TRUE(sync_start(*engine_, first).ok());
  for (const auto& s : {settings(folder("other")), settings("", "")}) {
    const auto result = sync_start(*engine_, s);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Sync già attivo");
  }
  EXPECT_EQ(engine_->status().folder, folder("run"));
  EXPECT_FALSE(std::filesystem::exists(folder("other")));
}

TEST_F(Engine, FolderThatCannotBeCreatedFailsAndLeavesEngineIdle) {
  std::ofstream(folder("file")) << "x";
  for (const char* name : {"file", "file/below"}) {
    SCOPED_TRACE(name);
    const auto result = sync_start(*engine_, settings(folder(name)));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().starts_with("mkdir folder: ")) << result.error();
    EXPECT_GT(result.error().size(), std::string("mkdir folder: ").size());
    EXPECT_FALSE(engine_->status().running);
    EXPECT_EQ(engine_->status().folder, "");
  }
}

TEST_F(Engine, NewStartSupersedesTheStoppedRun) {
  const SyncEngineRef idle = engine_->ref();
  EXPECT_FALSE(idle.run_is_current());

  ASSERT_TRUE(sync_start(*engine_, settings(folder("f"))).ok());
  const SyncEngineRef first = engine_->ref();
  const SyncEngineRef first_copy = first;
  EXPECT_TRUE(first.run_is_current());
  EXPECT_TRUE(first_copy.run_is_current());

  sync_stop(*engine_);
  EXPECT_FALSE(first.run_is_current());

  // Restarted before the stopped run's tasks reached their checks: they must still see their run ended.
  EXPECT_FALSE(first.run_is_superseded()) << "a stopped run finishes its work";
  ASSERT_TRUE(sync_start(*engine_, settings(folder("f"))).ok());
  const SyncEngineRef second = engine_->ref();
  EXPECT_FALSE(first.run_is_current());
  EXPECT_TRUE(first.run_is_superseded());
  EXPECT_TRUE(second.run_is_current());
  EXPECT_FALSE(second.run_is_superseded());
  EXPECT_FALSE(idle.run_is_current());

  // Once no run is current again, the first stays superseded: only the second may finish its work.
  sync_stop(*engine_);
  EXPECT_TRUE(first.run_is_superseded());
  EXPECT_TRUE(first_copy.run_is_superseded());
  EXPECT_FALSE(second.run_is_superseded());
  EXPECT_FALSE(second.run_is_current());
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// The state database lists every synchronised path: its directory and file are the user's alone,
// whether the engine makes them or finds them left open by an earlier version.
TEST(EngineCreate, KeepsItsDataForTheUserAlone) {
  TempDir dir;
  const auto fresh = dir.path() / "new" / "com.quelto.drive";
  const auto old = dir.path() / "old";
  std::filesystem::create_directories(old);
  std::filesystem::permissions(old, std::filesystem::perms(0755));
  std::ofstream(old / "sync_state.db").close();
  std::filesystem::permissions(old / "sync_state.db", std::filesystem::perms(0644));
  for (const auto& data_dir : {fresh, old}) {
    SCOPED_TRACE(data_dir);
    ASSERT_TRUE(SyncEngine::create(data_dir, nullptr).ok());
    EXPECT_EQ(mode_of(data_dir), 0700u);
    EXPECT_EQ(mode_of(data_dir / "sync_state.db"), 0600u);
  }
  EXPECT_EQ(mode_of(dir.path() / "new"), 0700u);
}

TEST(EngineCreate, FailureTexts) {
  TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  std::filesystem::create_directories(dir.path() / "garbage");
  std::ofstream(dir.path() / "garbage" / "sync_state.db") << std::string(4096, 'g');
  std::filesystem::create_directories(dir.path() / "dbdir" / "sync_state.db");

  struct Case {
    std::filesystem::path data_dir;
    const char* prefix;
  };
  const Case cases[] = {
      {dir.path() / "file" / "data", "mkdir data: "},
      {dir.path() / "dbdir", "sqlite open: "},
      {dir.path() / "garbage", "sqlite init: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data_dir);
    const auto created = SyncEngine::create(c.data_dir, nullptr);
    ASSERT_FALSE(created.ok());
    EXPECT_TRUE(created.error().starts_with(c.prefix)) << created.error();
    EXPECT_GT(created.error().size(), std::string(c.prefix).size());
  }
  const auto with_nul = StateDb::open(std::string("/tmp/a\0b", 8));
  ASSERT_FALSE(with_nul.ok());
  EXPECT_TRUE(with_nul.error().starts_with("sqlite open: ")) << with_nul.error();
}

TEST(DefaultFolder, IsHomeJoinedWithTheFolderName) {
  const char* saved = std::getenv("HOME");
  const std::string restore = saved ? saved : "";
  for (const auto& [home, expected] : std::vector<std::pair<std::string, std::string>>{
           {"/home/anna", "/home/anna/Quelto Drive"},
           {"/home/anna/", "/home/anna/Quelto Drive"},
           {"/home/\xff"
            "x",
            "/home/\xEF\xBF\xBDx/Quelto Drive"},
       }) {
    setenv("HOME", home.c_str(), 1);
    EXPECT_EQ(sync_default_folder(), expected);
  }
  if (saved) {
    setenv("HOME", restore.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
}

}  // namespace
}  // namespace quelto::sync
