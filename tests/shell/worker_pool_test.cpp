#include "shell/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quelto::shell {
namespace {

// Work that blocks (a request waiting for a silent service) never takes more than the pool's
// threads, and the work queued behind it runs once a thread is free.
TEST(WorkerPool, RunsBlockingWorkOnItsFixedThreadsAndTheRestInTurn) {
  constexpr size_t kThreads = 3, kWork = 12;
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  size_t running = 0, most = 0, done = 0;
  std::set<std::thread::id> threads;
  {
    WorkerPool pool(kThreads);
    for (size_t i = 0; i < kWork; ++i) {
      pool.run([&] {
        std::unique_lock lock(mutex);
        threads.insert(std::this_thread::get_id());
        most = std::max(most, ++running);
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        --running;
        ++done;
      });
    }
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return running == kThreads; }));
      // Every thread is held: nothing more starts.
      EXPECT_FALSE(
          changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return running > kThreads; }));
      released = true;
    }
    changed.notify_all();
  }
  EXPECT_EQ(done, kWork);
  EXPECT_EQ(most, kThreads);
  EXPECT_EQ(threads.size(), kThreads);
}

// Work that waited past its deadline while every thread was busy does not wait any longer: its
// expiry runs at the deadline instead, and of the two only the one that runs still holds what
// both were given (so a reply they share is released where it is answered).
TEST(WorkerPool, QueuedWorkPastItsDeadlineGivesWayToItsExpiry) {
  using namespace std::chrono_literals;
  std::mutex mutex;
  std::condition_variable changed;
  bool busy = false, released = false;
  std::vector<std::string> outcomes;
  std::vector<bool> other_released;
  auto note = [&](std::string outcome, std::weak_ptr<int> other) {
    std::lock_guard lock(mutex);
    outcomes.push_back(std::move(outcome));
    other_released.push_back(other.expired());
    changed.notify_all();
  };
  // Work and its expiry, each holding a share the other must have let go of when it runs.
  auto timed = [&](WorkerPool& pool, std::string name, WorkerPool::Clock::time_point deadline) {
    auto for_work = std::make_shared<int>(), for_expiry = std::make_shared<int>();
    std::weak_ptr<int> work_share = for_work, expiry_share = for_expiry;
    pool.run([note, name, for_work, expiry_share] { note(name + " ran", expiry_share); }, deadline,
             [note, name, for_expiry, work_share] { note(name + " expired", work_share); });
  };
  std::chrono::steady_clock::duration waited{};
  {
    WorkerPool pool(1);
    pool.run([&] {
      std::unique_lock lock(mutex);
      busy = true;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
    });
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return busy; });
    }
    const auto start = WorkerPool::Clock::now();
    timed(pool, "late", start + 200ms);
    pool.run([&] { note("plain ran", {}); });
    timed(pool, "patient", start + 1h);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return !outcomes.empty(); }));
    waited = WorkerPool::Clock::now() - start;
    released = true;
    changed.notify_all();
  }
  EXPECT_GE(waited, 200ms);
  EXPECT_EQ(outcomes, (std::vector<std::string>{"late expired", "plain ran", "patient ran"}));
  EXPECT_EQ(other_released, (std::vector<bool>{true, true, true}));
}

}  // namespace
}  // namespace quelto::shell
