/*
 * A byte queue shared by the page's feeder and a sending thread, guarded by one mutex. feed adds a
 * slice, or holds one back as waiting while another is queued. read drains the queue and promotes
 * the waiting slice, whose callback then runs. close empties everything and fails the waiting
 * slice. Callbacks always run after the lock is released, so they may call back into the stream.
 */
#include "shell/body_stream.h"

#include <algorithm>
#include <cstring>

namespace quelto::shell {

void BodyStream::feed(std::string slice, Taken taken) {
  std::string refusal;
  bool ends = false;
  {
    std::lock_guard lock(mutex_);
    if (!closed_.empty()) {
      refusal = closed_;
    } else if (slice.empty()) {
      // Nothing to queue: an empty slice in the queue would read as the end of the stream.
    } else if (waiting_) {
      refusal = "a slice is already waiting: the next one goes once that one is taken";
    } else if (slice.size() > size_ - fed_) {
      refusal = "more bytes than the body's declared " + std::to_string(size_);
      ends = true;
    } else {
      fed_ += slice.size();
      // A slice is already queued, so this one waits and its callback is held until read makes
      // room; the early return skips the answer below.
      if (!queued_.empty()) {
        waiting_.emplace(std::move(slice), std::move(taken));
        return;
      }
      queued_.push_back(std::move(slice));
      arrived_.notify_all();
    }
  }
  // close takes the mutex itself, so it runs only after the lock above is released.
  if (ends) close(refusal);
  taken(refusal.empty() ? Result<void>() : Result<void>(fail(refusal)));
}

std::optional<size_t> BodyStream::read(char* into, size_t capacity, std::chrono::milliseconds patience) {
  Taken made_room;
  size_t copied = 0;
  {
    std::unique_lock lock(mutex_);
    // Every declared byte has been read, so the stream reports its end without waiting.
    if (read_ == size_) return 0;
    if (!arrived_.wait_for(lock, patience, [&] { return !queued_.empty() || !closed_.empty(); })) {
      lock.unlock();
      close("stalled: nothing more of the body came for " + std::to_string(patience.count()) + " ms");
      return std::nullopt;
    }
    // The wait ended because the stream was closed, and close emptied the queue.
    if (queued_.empty()) return std::nullopt;
    std::string& front = queued_.front();
    copied = std::min(capacity, front.size() - front_offset_);
    std::memcpy(into, front.data() + front_offset_, copied);
    front_offset_ += copied;
    read_ += copied;
    // Only once the front slice is fully copied does the waiting slice move up, and its callback
    // runs after the lock is released.
    if (front_offset_ == front.size()) {
      queued_.pop_front();
      front_offset_ = 0;
      if (waiting_) {
        queued_.push_back(std::move(waiting_->first));
        made_room = std::move(waiting_->second);
        waiting_.reset();
      }
    }
  }
  if (made_room) made_room({});
  return copied;
}

void BodyStream::close(const std::string& reason) {
  Taken refused;
  std::string why;
  {
    std::lock_guard lock(mutex_);
    // A second close keeps the first reason and does nothing else.
    if (!closed_.empty()) return;
    closed_ = reason;
    why = closed_;
    queued_.clear();
    if (waiting_) refused = std::move(waiting_->second);
    waiting_.reset();
    arrived_.notify_all();
  }
  // The held-back slice's feeder learns of the failure here; feeds made later get the reason from
  // feed's own check.
  if (refused) refused(fail(why));
}

std::string BodyStream::reason() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace quelto::shell
