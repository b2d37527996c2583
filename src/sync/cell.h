// A shared value under its own lock. Every operation holds the lock for one read or one replacement.
#pragma once

#include <mutex>
#include <utility>

namespace quelto::sync {

template <class T>
class Cell {
 public:
  explicit Cell(T value = T{}) : value_(std::move(value)) {}
  Cell(const Cell&) = delete;
  Cell& operator=(const Cell&) = delete;

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  // The old value is destroyed after the lock is released: releasing some values (a queue's sending
  // end) takes a lock of their own, and no two locks are ever held at once.
  void set(T value) {
    {
      std::lock_guard lock(mutex_);
      std::swap(value_, value);
    }
  }

  // Leaves the cell holding T{} and hands back what it held (released by the caller, after the lock).
  T take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, T{});
  }

 private:
  mutable std::mutex mutex_;
  T value_;
};

}  // namespace quelto::sync
