#include "shell/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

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

}  // namespace
}  // namespace quelto::shell
