// Recursive watcher of one folder tree on Linux inotify, with its per-path debouncer.
//
// Contract for the consumer (the watch loop):
// - `create` makes the watcher; `watch` registers the folder once, with everything below it. Directories
//   created, moved in or renamed later are watched as they appear, and each is then reported as a rescan:
//   what it already held when its watches took hold had no event of its own, so the consumer walks it.
//   Symbolic links below the folder are not followed; a folder that is itself a link is.
// - When the kernel's event queue overflows, the watches are set again over the whole tree and the folder
//   is reported as a rescan. When the folder itself is deleted or moved away, the watcher waits for it to
//   come back (watching the nearest directory above it that exists), then watches it again and reports
//   it as a rescan.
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
// - A directory that cannot be watched is passed over (what lies below it is still tried) and reported to
//   `on_error`; the watch limit is reported once, naming its setting. Errors go apart from the batches.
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
  kRescan,  // a directory whose entries may have changed without events of their own: walk it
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

  // Registers `folder` and its whole tree, then starts delivering. Done once; fails when the folder itself
  // cannot be watched, with its path and the system's text ("/home/u/Drive: No such file or directory").
  // Directories below it that cannot be watched go to `on_error` (from this call, on the caller's thread).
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
  // Watches the folder itself and everything below it; fails with the folder's path and the system's text.
  Result<void> add_folder();
  // Watches `top`, a directory below the folder, and everything below it; a directory that cannot be
  // watched is reported and passed over with what lies below it.
  void add_tree(const std::filesystem::path& top);
  void report_unwatched(const std::filesystem::path& dir, int err);
  // A directory that appeared (created, moved in or renamed): watched, then reported for a walk.
  void add_appeared(const std::filesystem::path& dir);
  // After lost events: the watches set again over the whole tree, and the folder reported for a walk.
  void rewatch_tree();
  // The folder was deleted or moved away: its watches go, and the watcher waits for it to come back.
  void lose_folder();
  // Watches the folder again when it is there (reported for a walk), else the nearest directory above it.
  void seek_folder();
  // True when the folder is there and watched again; it is then reported for a walk.
  bool take_folder_back();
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
  // Everything below is touched only by the watcher's thread once `watch` has started it.
  int root_wd_ = -1;  // -1 while the folder is gone
  // While the folder is gone: the watch on the nearest directory above it that exists, -1 otherwise.
  int parent_wd_ = -1;
  bool limit_reported_ = false;
  std::unordered_map<int, std::filesystem::path> dirs_;  // watch descriptor -> directory
  std::unordered_map<std::uint32_t, std::filesystem::path>
      moved_out_;                                     // rename cookie -> old path of a moving directory
  std::unordered_map<std::string, Pending> pending_;  // path -> events not yet delivered
  std::uint64_t next_seen_ = 0;
  std::vector<char> buffer_;
  std::jthread thread_;
};

}  // namespace quelto::sync
