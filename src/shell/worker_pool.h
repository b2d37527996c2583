// A fixed set of threads for the page's calls that block (a request waiting for its answer, a
// file being opened): work runs in the order it comes, and work beyond the threads waits its turn.
// Work given a deadline does not wait past it: when no thread took it by then, it leaves the
// queue and what it gave for that case runs instead, so a caller hears at its deadline however
// long the threads stay busy.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quelto::shell {

class WorkerPool {
 public:
  using Clock = std::chrono::steady_clock;

  explicit WorkerPool(size_t threads);
  // Runs the work already queued, then ends the threads; waits for them.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Safe to call from any thread.
  void run(std::function<void()> work);
  // Either `work` runs on one of the threads, taken by `deadline`, or `expired` runs on the
  // pool's own timer thread once the deadline passed with the work still queued. The one that
  // does not run is destroyed first, so what both hold is released by the one that runs.
  void run(std::function<void()> work, Clock::time_point deadline, std::function<void()> expired);

 private:
  struct Queued {
    std::function<void()> work;
    std::optional<Clock::time_point> deadline;
    std::function<void()> expired;
  };

  void serve();
  // The timer thread: takes out the work whose deadline passed while it waited.
  void expire();

  std::mutex mutex_;  // guards queue_ and closing_
  std::condition_variable queued_;
  std::condition_variable deadlines_changed_;
  std::deque<Queued> queue_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
  std::thread timer_;
};

}  // namespace quelto::shell
