// The echo-suppression list: local paths the engine is about to write, each with the wall-clock time of
// recording, so the watch loop can drop the watcher's reports of the engine's own writes. It is the
// engine's `sentinels` cell: its one lock is held while the list is pruned and extended, or scanned.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace quelto::sync {

class EchoList {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // window: how long a recorded path counts. clock: the wall clock (the system's real-time clock in the
  // program); the window follows it, so setting the clock back or forward shortens what counts.
  explicit EchoList(std::chrono::nanoseconds window, Clock clock = std::chrono::system_clock::now);
  EchoList(const EchoList&) = delete;
  EchoList& operator=(const EchoList&) = delete;

  // Forgets the entries that no longer count (too old, or recorded in what is now the future) and
  // records the path with the current time.
  void touch_sentinel(const std::filesystem::path& path);

  // True when an equal path was recorded at most `window` ago (and not in the future). Removes nothing.
  bool is_sentinel(const std::filesystem::path& path) const;

 private:
  bool counts(std::chrono::system_clock::time_point recorded,
              std::chrono::system_clock::time_point now) const;

  const std::chrono::nanoseconds window_;
  const Clock clock_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::filesystem::path, std::chrono::system_clock::time_point>>
      entries_;  // oldest first
};

// Component-wise equality: repeated and trailing separators and every "." component but a leading one
// are ignored, components compare byte for byte. No ".." resolution, no link resolution.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace quelto::sync
