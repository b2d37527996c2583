// A fixed set of threads for the page's calls that block (a request waiting for its answer, a
// file being opened): work runs in the order it comes, and work beyond the threads waits its turn.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quelto::shell {

class WorkerPool {
 public:
  explicit WorkerPool(size_t threads);
  // Runs the work already queued, then ends the threads; waits for them.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Safe to call from any thread.
  void run(std::function<void()> work);

 private:
  void serve();

  std::mutex mutex_;  // guards queue_ and closing_
  std::condition_variable queued_;
  std::deque<std::function<void()>> queue_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quelto::shell
