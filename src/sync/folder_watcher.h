// Recursive watcher of one folder tree on Linux inotify, with its per-path debouncer.
//
// Contract for the consumer (the watch loop):
// - `create` makes the watcher; `watch` registers the folder once, with everything below it. Directories
//   created or moved in later are watched as they appear, and what they already hold when their watch
//   takes hold is reported as created, so nothing made in between is missed. Symbolic links below the
//   folder are not followed; a folder that is itself a link is.
// - Events are gathered per path. A path's events are delivered once `timeout` has passed without a
//   further event for it; that is checked every `tick` while any event is pending (and not at all while
//   none is), so delivery comes `timeout` to `timeout + tick` after the path's last change. All paths that
//   became due at one check go out as one batch, in the order in which each path was first seen.
// - Within a path, a repeated kind is kept once, at its latest position; a modify after a create stays
//   a create (the file is new to the consumer either way), so a freshly written file is one create.
// - Handlers run on the watcher's own thread, one call at a time, from `watch` until the watcher is
//   destroyed. They must return promptly (put the batch on the consumer's own queue and wake it) and
//   must not destroy the watcher. This lets the loop wait on batches, its path queue and its timer at
//   once: it merges batches into the queue it already waits on.
// - Errors while watching (a lost event queue, a new directory that cannot be watched) go to `on_error`,
//   apart from the batches.
// - Destroying the watcher stops its thread, discards events not yet delivered, and closes its
//   descriptors; no handler runs after the destructor returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/result.h"

struct inotify_event;

namespace quelto::sync {

enum class WatchEventKind {
  kCreate,  // a new entry
  kModify,  // content or metadata changed, or renamed: the old and the new path each get one
  kRemove,  // an entry was deleted (or the watched folder itself)
  kAccess,  // a file opened for writing was closed
  kOther,   // anything else: the watched folder moved away, its file system unmounted
};

struct WatchEvent {
  WatchEventKind kind;
  std::filesystem::path path;  // full path: the watched folder's path followed by the entry's names

  bool operator==(const WatchEvent&) const = default;
};

using WatchBatch = std::vector<WatchEvent>;

struct DebounceTimings {
  std::chrono::milliseconds timeout{2000};
  std::chrono::milliseconds tick{500};
};

class FolderWatcher {
 public:
  struct Handlers {
    std::function<void(WatchBatch)> on_batch;
    std::function<void(std::string)> on_error;
  };

  // Fails with the system's text when inotify cannot be set up (e.g. the instance limit is reached).
  static Result<std::unique_ptr<FolderWatcher>> create(Handlers handlers, DebounceTimings timings = {});

  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  // Registers `folder` and its whole tree, then starts delivering. Done once; fails with the failing
  // directory and the system's text ("/home/u/Drive: No such file or directory").
  Result<void> watch(const std::filesystem::path& folder);

 private:
  using Clock = std::chrono::steady_clock;

  struct Pending {
    std::uint64_t first_seen;
    Clock::time_point last_change;
    std::vector<WatchEventKind> kinds;
  };

  FolderWatcher(Handlers handlers, DebounceTimings timings, int inotify_fd, int wake_fd);

  void run(std::stop_token stop);
  bool read_events();
  void handle(const ::inotify_event& event);
  Result<void> add_tree(const std::filesystem::path& top, bool report_contents);
  void rebase_watches(const std::filesystem::path& from, const std::filesystem::path& to);
  void forget_watches(const std::filesystem::path& top);
  void note(const std::filesystem::path& path, WatchEventKind kind);
  void deliver_quiet_paths();

  Handlers handlers_;
  DebounceTimings timings_;
  int inotify_fd_;
  int wake_fd_;
  bool registered_ = false;
  std::filesystem::path root_;
  int root_wd_ = -1;
  // Everything below is touched only by the watcher's thread once `watch` has started it.
  std::unordered_map<int, std::filesystem::path> dirs_;  // watch descriptor -> directory
  std::unordered_map<std::uint32_t, std::filesystem::path>
      moved_out_;                                     // rename cookie -> old path of a moving directory
  std::unordered_map<std::string, Pending> pending_;  // path -> events not yet delivered
  std::uint64_t next_seen_ = 0;
  std::vector<char> buffer_;
  std::jthread thread_;
};

}  // namespace quelto::sync
