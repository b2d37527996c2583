// The part of a request body that the page hands over in slices while the request is being
// sent (a dropped file). The page gets a slice's answer only once the slice is queued, and at
// most one slice waits beside the one being sent, so memory does not grow with the body.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.h"

namespace quelto::shell {

class BodyStream {
 public:
  // Learns once whether a slice was queued, or why not. Runs on any thread, with no lock held.
  using Taken = std::function<void(Result<void>)>;

  explicit BodyStream(uint64_t size) : size_(size) {}
  BodyStream(const BodyStream&) = delete;
  BodyStream& operator=(const BodyStream&) = delete;

  uint64_t size() const { return size_; }

  // Queues the next slice; `taken` runs at once when there is room, else once the sender has
  // made some. Bytes beyond the declared size end the stream.
  void feed(std::string slice, Taken taken);

  // The sender: copies up to `capacity` bytes into `into`, waiting for them at most `patience`.
  // Answers 0 once every declared byte has been read, and nullopt when the stream ended before,
  // also because nothing came in time (see `reason`).
  std::optional<size_t> read(char* into, size_t capacity, std::chrono::milliseconds patience);

  // Ends the stream: a slice waiting for room and every later one fail with `reason`, and a read
  // waiting for bytes returns. Only the first end counts.
  void close(const std::string& reason);

  // Why the stream ended early; empty while it has not.
  std::string reason() const;

 private:
  const uint64_t size_;
  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable arrived_;
  std::deque<std::string> queued_;  // at most one slice, the front one partly read
  size_t front_offset_ = 0;
  std::optional<std::pair<std::string, Taken>> waiting_;  // held back until there is room
  uint64_t fed_ = 0;                                      // bytes handed over so far
  uint64_t read_ = 0;
  std::string closed_;
};

}  // namespace quelto::shell
