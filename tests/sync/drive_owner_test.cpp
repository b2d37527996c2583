// The state's rows belong to the drive they were recorded with (service origin and signed-in account):
// over the same folder, another drive gets every file, as at a first synchronisation, while a state
// file from before rows had an owner keeps vouching for the drive it was used with.
#include <gtest/gtest.h>

#include "raw_db.h"
#include "trees.h"

namespace quelto::sync {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::local_tree;
using testing::remote_tree;
using testing::Tree;
using testing::write_file;

const Tree kFiles{{"a.txt", "mio"}, {"sub/b.txt", "anche mio"}};

class DriveOwner : public testing::ServiceFixture {
 protected:
  void SetUp() override {
    SetUpService(testing::fast_timings());
    for (const auto& [path, content] : kFiles) write_file(folder / path, content);
  }

  // Starts the engine on `on`'s drive for `account` and waits until that drive holds the folder's files.
  void synchronise(stand_in::StandIn& on, const std::string& account) {
    SyncSettings s = settings();
    s.api_base = on.origin();
    s.token = on.issue_token();
    auto started = sync_start(*engine, s, account);
    ASSERT_TRUE(started.ok()) << started.error();
    ASSERT_TRUE(eventually([&] { return remote_tree(on) == kFiles; }))
        << ::testing::PrintToString(remote_tree(on));
  }

  // Stops the engine and waits until its run's tasks have ended: none reports on the drive left behind.
  void stop() {
    sync_stop(*engine);
    ASSERT_TRUE(eventually([&] { return sink.use_count() == 2; })) << "a task is still running";
  }

  // Waits for a few more pull passes of the running engine: the initial scan walks after the first.
  void await_passes(int passes) {
    for (int i = 0; i < passes; ++i) {
      const auto before = engine->status().last_pull_at;
      ASSERT_TRUE(eventually([&] { return engine->status().last_pull_at != before; }));
    }
  }
};

TEST_F(DriveOwner, AnotherDriveOverTheSameFolderReceivesEveryFile) {
  struct Case {
    std::string name;
    bool same_origin;  // the second drive answers at the first one's address
    std::string account;
  };
  const Case cases[] = {
      {"another service, the same account", false, "u-1"},
      {"another account at the same service", true, "u-2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto first = stand_in::StandIn::start({});
    ASSERT_TRUE(first.ok()) << first.error();
    synchronise(**first, "u-1");
    stop();
    stand_in::Options second_options;
    if (c.same_origin) {
      second_options.port = (*first)->port();
      first->reset();
    }
    auto second = stand_in::StandIn::start(second_options);
    ASSERT_TRUE(second.ok()) << second.error();
    synchronise(**second, c.account);
    stop();
    EXPECT_EQ(local_tree(folder), kFiles) << "no conflict copy, nothing fetched over the files";
    EXPECT_EQ(engine->status().error, std::nullopt);
  }
}

TEST_F(DriveOwner, AStateFileWithoutAnOwnerIsAdoptedByItsNextStart) {
  synchronise(*service, "u-1");
  stop();
  engine.reset();
  const auto state_file = dir.path() / "data" / "sync_state.db";
  testing::RawDb(state_file).exec("DROP TABLE sync_owner");  // as a file from before owners was

  auto created = SyncEngine::create(dir.path() / "data", sink, testing::fast_timings());
  ASSERT_TRUE(created.ok()) << created.error();
  engine = std::move(*created);
  service->clear_log();
  auto started = sync_start(*engine, settings(), "u-1");
  ASSERT_TRUE(started.ok()) << started.error();
  await_passes(3);
  EXPECT_EQ(testing::content_requests(*service), 0u) << "nothing fetched again";
  EXPECT_TRUE(uploads_of("a.txt").empty());
  EXPECT_TRUE(uploads_of("b.txt").empty());
  EXPECT_EQ(testing::RawDb(state_file).column("SELECT account FROM sync_owner"),
            std::vector<std::string>{"u-1"});
  EXPECT_EQ(testing::RawDb(state_file).column("SELECT count(*) FROM sync_state"),
            std::vector<std::string>{"2"});
}

}  // namespace
}  // namespace quelto::sync
