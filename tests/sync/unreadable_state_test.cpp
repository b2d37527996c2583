// The running engine against a state file it cannot read for a while: held by another program past the
// busy timeout, or damaged and then put back. A save made meanwhile is neither reverted nor moved aside,
// nothing is fetched again, and the trouble is reported once.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "raw_db.h"
#include "remote_fixture.h"

namespace quelto::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::read_file;
using testing::write_file;

// Passes one after another, a busy timeout far shorter than the spell the file is held, and a failed push
// tried again soon.
constexpr Timings kTimings = [] {
  Timings timings = testing::fast_timings({.pull_first = 0ms, .pull_interval = 100ms});
  timings.state_busy = 100ms;
  timings.push_retry_first = 100ms;
  timings.push_retry_longest = 400ms;
  return timings;
}();

enum class Trouble { locked, damaged };

class UnreadableState : public testing::ServiceFixture, public ::testing::WithParamInterface<Trouble> {
 protected:
  void SetUp() override { SetUpService(kTimings); }

  fs::path db_file() const { return dir.path() / "data" / "sync_state.db"; }

  // A real second connection holding the file, or other bytes written over its first page.
  void make_unreadable() {
    if (GetParam() == Trouble::locked) {
      holder_ = std::make_unique<testing::RawDb>(db_file());
      holder_->exec("BEGIN EXCLUSIVE");
    } else {
      kept_ = read_file(db_file());
      std::fstream(db_file(), std::ios::binary | std::ios::in | std::ios::out) << std::string(4096, 'x');
    }
  }

  void make_readable() {
    if (GetParam() == Trouble::locked) {
      holder_->exec("ROLLBACK");
      holder_.reset();
    } else {
      std::ofstream(db_file(), std::ios::binary | std::ios::trunc) << kept_;
    }
  }

  std::string expected_error() const {
    return std::string("state file unreadable: ") +
           (GetParam() == Trouble::locked ? "database is locked" : "file is not a database") +
           " (nothing is downloaded, moved aside or uploaded until it can be read again)";
  }

  std::size_t listings() const {
    std::size_t count = 0;
    for (const auto& request : service->requests())
      count += request.method == "GET" && request.path == "/api/drive/files";
    return count;
  }

  std::size_t activities(const std::string& kind) const {
    std::size_t count = 0;
    for (const auto& payload : recorded("sync:activity"))
      count += nlohmann::json::parse(payload)["kind"] == kind;
    return count;
  }

 private:
  std::unique_ptr<testing::RawDb> holder_;
  std::string kept_;
};

TEST_P(UnreadableState, ASaveMadeMeanwhileIsKeptAndNothingIsFetchedAgain) {
  std::vector<std::string> names;
  for (int i = 0; i < 5; ++i) {
    names.push_back("doc0" + std::to_string(i) + ".txt");
    service->put_file(std::nullopt, names.back(), "v1 " + names.back());
  }
  start();
  ASSERT_TRUE(eventually([&] { return activities("pull") == names.size(); }));
  // The scan after the first pass finds every file recorded; the engine is at rest.
  ASSERT_TRUE(eventually([&] { return listings() >= 4; }));
  const std::size_t fetched = testing::content_requests(*service);

  make_unreadable();
  write_file(folder / names[0], "salvato mentre il file di stato era illeggibile");
  const std::size_t listed = listings();
  // The save's push and several passes meet the file that cannot be read.
  EXPECT_TRUE(eventually([&] { return !recorded("sync:error").empty() && listings() >= listed + 4; }));
  make_readable();
  const auto pulled_at = engine->status().last_pull_at;
  ASSERT_TRUE(eventually([&] { return engine->status().last_pull_at != pulled_at; }));
  ASSERT_TRUE(eventually([&] { return listings() >= listed + 8; })) << "passes go on";
  // The save is tried again, and goes up once the file can be read.
  ASSERT_TRUE(eventually([&] { return uploads_of(names[0]).size() == 1; }));
  const auto row = testing::found(engine->ref().db().push_lookup(folder / names[0]));
  ASSERT_TRUE(row);
  EXPECT_EQ(service->content(row->remote_uid), "salvato mentre il file di stato era illeggibile");

  EXPECT_EQ(read_file(folder / names[0]), "salvato mentre il file di stato era illeggibile");
  EXPECT_EQ(testing::entries(folder), names) << "no conflict copy";
  EXPECT_EQ(activities("conflict"), 0u);
  EXPECT_EQ(testing::content_requests(*service), fetched) << "nothing fetched again";
  EXPECT_EQ(uploads_of(names[0]).size(), 1u);
  EXPECT_EQ(recorded("sync:error"), std::vector<std::string>{nlohmann::json(expected_error()).dump()});
}

INSTANTIATE_TEST_SUITE_P(Spells, UnreadableState, ::testing::Values(Trouble::locked, Trouble::damaged),
                         [](const auto& info) {
                           return std::string(info.param == Trouble::locked ? "HeldByAnotherProgram"
                                                                            : "DamagedThenPutBack");
                         });

}  // namespace
}  // namespace quelto::sync
