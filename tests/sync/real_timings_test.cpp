// The engine's loops and the folder watcher with the waits the program runs with. Each wait lasts
// seconds, so one run checks them all: the first pull pass and the initial scan after the start, the
// watch loop's push of a change, and meanwhile the watcher's delivery window on a folder of its own.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>

#include "service_fixture.h"
#include "sync/folder_watcher.h"

namespace quelto::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::eventually;
using testing::write_file;

// When the watcher first delivered each path.
class Deliveries {
 public:
  FolderWatcher::Handlers handlers() {
    return {[this](WatchBatch batch) {
              std::lock_guard lock(mutex_);
              for (const auto& event : batch) at_.try_emplace(event.path, Clock::now());
            },
            [](std::string error) { ADD_FAILURE() << error; }};
  }

  // Waits for the path's delivery and gives its time, or none when it did not come.
  std::optional<Clock::time_point> await(const fs::path& path) {
    std::optional<Clock::time_point> at;
    eventually([&] {
      std::lock_guard lock(mutex_);
      if (auto found = at_.find(path); found != at_.end()) at = found->second;
      return at.has_value();
    });
    return at;
  }

 private:
  std::mutex mutex_;
  std::map<fs::path, Clock::time_point> at_;
};

// A change to a watched file, between the moments just before and just after its write.
struct Change {
  fs::path path;
  Clock::time_point before;
  Clock::time_point after;
};

Change change(const fs::path& path) {
  const auto before = Clock::now();
  write_file(path, "x");
  return {path, before, Clock::now()};
}

// The watcher delivers a change two to two and a half seconds after it: once the path has been quiet
// for the debounce, at the next check.
void expect_delivered_in_window(Deliveries& deliveries, const Change& change) {
  SCOPED_TRACE(change.path.filename().string());
  const auto at = deliveries.await(change.path);
  ASSERT_TRUE(at);
  EXPECT_GE(*at - change.before, 2s);
  EXPECT_LE(*at - change.after, 2500ms + 250ms);  // the check interval, plus scheduling slack
}

class RealTimings : public testing::ServiceFixture {
 protected:
  void SetUp() override { SetUpService(Timings{}); }
};

TEST_F(RealTimings, PullAfterTwoSecondsScanAfterThreeAndChangesGoOutOnceQuietForTwo) {
  Deliveries deliveries;
  auto watcher = FolderWatcher::create(deliveries.handlers(), DebounceTimings{});
  ASSERT_TRUE(watcher.ok()) << watcher.error();
  const fs::path watched = dir.path() / "Watched";
  fs::create_directories(watched);
  ASSERT_TRUE((*watcher)->watch(watched).ok());

  write_file(folder / "esistente.txt", "c'era già");
  const auto started = Clock::now();
  start();
  const Change first = change(watched / "first");

  // Both noted as soon as seen, so that waiting for the one cannot make the other look later. The
  // first pull pass, over a drive that holds nothing, ends before the scan's wait.
  std::optional<Clock::duration> pulled, scanned;
  ASSERT_TRUE(eventually([&] {
    if (!pulled && engine->status().last_pull_at) pulled = Clock::now() - started;
    if (!scanned && uploads_of("esistente.txt").size() == 1) scanned = Clock::now() - started;
    return pulled && scanned;
  }));
  EXPECT_GE(*pulled, 2s) << "the first pull pass waits";
  EXPECT_GE(*scanned, 3s) << "the scan waits before it walks";

  ASSERT_NO_FATAL_FAILURE(expect_delivered_in_window(deliveries, first));
  // The second change comes after a quiet spell in which nothing was pending, off the first one's check
  // rhythm: its window must hold just the same.
  std::this_thread::sleep_until(*deliveries.await(first.path) + 1300ms);
  const Change second = change(watched / "second");
  write_file(folder / "nuovo.txt", "nuovo");
  const auto written = Clock::now();
  ASSERT_TRUE(eventually([&] { return uploads_of("nuovo.txt").size() == 1; }));
  EXPECT_GE(Clock::now() - written, 2s) << "pushed once it has been quiet";
  expect_delivered_in_window(deliveries, second);
}

}  // namespace
}  // namespace quelto::sync
