// The echo-suppression list: local paths the engine is about to write, each with the wall-clock time of
// recording and the identity of the file the engine puts there, so the watch loop can drop the watcher's
// reports of the engine's own writes. A report counts as the engine's own only while the path still
// leads to that file unchanged: a user's edit right after a download is a change like any other. It is
// the engine's `sentinels` cell: its one lock is held while the list is pruned and extended, or scanned.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "sync/file_identity.h"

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
  // records the path with the current time and the identity of the file about to stand there.
  void touch_sentinel(const std::filesystem::path& path, const FileIdentity& written);

  // True when an equal path was recorded at most `window` ago (and not in the future) with the identity
  // that the path shows now (`on_disk`, none when nothing is there). Removes nothing.
  bool is_sentinel(const std::filesystem::path& path, const std::optional<FileIdentity>& on_disk) const;

 private:
  bool counts(std::chrono::system_clock::time_point recorded,
              std::chrono::system_clock::time_point now) const;

  const std::chrono::nanoseconds window_;
  const Clock clock_;
  mutable std::mutex mutex_;
  struct Entry {
    std::filesystem::path path;
    std::chrono::system_clock::time_point recorded;
    FileIdentity written;
  };
  std::vector<Entry> entries_;  // oldest first
};

// Component-wise equality: repeated and trailing separators and every "." component but a leading one
// are ignored, components compare byte for byte. No ".." resolution, no link resolution.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace quelto::sync
