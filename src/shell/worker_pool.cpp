/*
 * Runs queued callables on a fixed set of worker threads, with one more timer thread that takes
 * out deadline work still queued when its deadline passes and runs its fallback instead. Both
 * kinds of thread share one mutex-guarded deque: run appends and wakes a worker (and, for deadline
 * work, the timer), serve pops from the front, and expire scans the whole deque. Whichever thread
 * removes an entry under the lock decides whether `work` or `expired` runs, so both never run.
 */
#include "shell/worker_pool.h"

namespace quelto::shell {

WorkerPool::WorkerPool(size_t threads) {
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { serve(); });
  timer_ = std::thread([this] { expire(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  queued_.notify_all();
  deadlines_changed_.notify_all();
  timer_.join();
  for (auto& thread : threads_) thread.join();
}

void WorkerPool::run(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({std::move(work), std::nullopt, {}});
  }
  queued_.notify_one();
}

void WorkerPool::run(std::function<void()> work, Clock::time_point deadline, std::function<void()> expired) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({std::move(work), deadline, std::move(expired)});
  }
  queued_.notify_one();
  // Wakes the timer so it can recompute its wait when this deadline is earlier than the one it
  // waits for.
  deadlines_changed_.notify_one();
}

void WorkerPool::serve() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      queued_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      // Workers leave only once closing is set and the queue is empty, so queued work is drained
      // first.
      if (queue_.empty()) return;
      work = std::move(queue_.front().work);
      queue_.pop_front();  // its `expired` goes here, before the work runs
    }
    // Runs outside the lock, so other threads can queue or take work meanwhile.
    work();
  }
}

void WorkerPool::expire() {
  std::unique_lock lock(mutex_);
  while (!closing_) {
    std::optional<Clock::time_point> next;
    for (const Queued& item : queue_) {
      if (item.deadline && (!next || *item.deadline < *next)) next = item.deadline;
    }
    if (next) {
      // Wakes at the earliest deadline, or earlier when new deadline work arrives or the pool
      // closes.
      deadlines_changed_.wait_until(lock, *next);
    } else {
      deadlines_changed_.wait(lock);
    }
    const auto now = Clock::now();
    std::vector<std::function<void()>> expired;
    for (auto it = queue_.begin(); it != queue_.end();) {
      if (!it->deadline || *it->deadline > now) {
        ++it;
        continue;
      }
      expired.push_back(std::move(it->expired));
      it = queue_.erase(it);  // its `work` goes here, before `expired` runs
    }
    if (expired.empty()) continue;
    // The mutex is not recursive, so fallbacks run unlocked; they may then call run without
    // deadlocking.
    lock.unlock();
    for (auto& step : expired) step();
    expired.clear();
    lock.lock();
  }
}

}  // namespace quelto::shell
