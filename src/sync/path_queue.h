// The path queue: an unbounded first-in first-out queue of local paths waiting to be pushed, with one
// receiving end and any number of sending ends. Sending never waits. Once the receiving end is gone,
// whatever is sent is dropped; once every sending end is gone and the queue is empty, it is closed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "sync/folder_watcher.h"

namespace quelto::sync {

template <class T>
class Receiver;

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<T> items;
  size_t senders = 0;
  bool receiver_gone = false;
};

}  // namespace detail

// A sending end. Copies are further sending ends; the queue counts them to know when it is closed.
template <class T>
class Sender {
 public:
  // An end of no queue: what it is given is dropped.
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) attach();
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { detach(); }

  // Puts the value at the end of the queue; false when the receiving end is gone and it was dropped.
  bool send(T value) const {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receiver_gone) return false;
      state_->items.push_back(std::move(value));
    }
    state_->changed.notify_one();
    return true;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();

  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { attach(); }

  void attach() {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void detach() {
    if (!state_) return;  // empty or moved from
    bool closed = false;
    {
      std::lock_guard lock(state_->mutex);
      closed = --state_->senders == 0;
    }
    if (closed) state_->changed.notify_all();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// The receiving end. Dropping it discards what is queued and makes later sends drop their values.
template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (!state_) return;  // moved from
    std::deque<T> discarded;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    discarded.swap(state_->items);  // destroyed after the lock
  }

  // The next value without waiting, if one is queued.
  std::optional<T> try_receive() {
    std::lock_guard lock(state_->mutex);
    return pop();
  }

  // Waits up to `deadline` for the next value; nothing when the deadline passed or the queue closed.
  std::optional<T> receive_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_until(lock, deadline,
                               [&] { return !state_->items.empty() || state_->senders == 0; });
    return pop();
  }

  // Every sending end is gone and nothing is left to take.
  bool closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->items.empty() && state_->senders == 0;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();

  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  std::optional<T> pop() {
    if (state_->items.empty()) return std::nullopt;
    T value = std::move(state_->items.front());
    state_->items.pop_front();
    return value;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

// What the watcher could not watch, in its own words: the loop reports it.
struct WatchTrouble {
  std::string text;
};

// What the watch loop takes from its queue, in arrival order: a path to push (queued by the initial scan
// and by the loop itself), a batch of watcher events or a watcher's trouble (queued by the watcher's
// handlers). One queue lets the loop wait on all of them, and on its timer, at once.
using QueuedItem = std::variant<std::filesystem::path, WatchBatch, WatchTrouble>;
using PathSender = Sender<QueuedItem>;
using PathReceiver = Receiver<QueuedItem>;

inline std::pair<PathSender, PathReceiver> make_path_queue() { return make_channel<QueuedItem>(); }

}  // namespace quelto::sync
