#include "sync/folder_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

namespace quelto::sync {
namespace {

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;

std::string system_text(int err) {
  // ENOSPC from inotify_add_watch means the per-user watch limit, which its generic text hides.
  if (err == ENOSPC) return "inotify watch limit reached (" + std::system_category().message(err) + ")";
  return std::system_category().message(err);
}

bool is_within(const std::filesystem::path& path, const std::filesystem::path& top) {
  return std::mismatch(top.begin(), top.end(), path.begin(), path.end()).first == top.end();
}

// Create and modify are one class: the consumer treats both as "this path has new content".
bool same_class(WatchEventKind a, WatchEventKind b) {
  auto is_change = [](WatchEventKind k) {
    return k == WatchEventKind::kCreate || k == WatchEventKind::kModify;
  };
  return a == b || (is_change(a) && is_change(b));
}

}  // namespace

Result<std::unique_ptr<FolderWatcher>> FolderWatcher::create(Handlers handlers, DebounceTimings timings) {
  int inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0) return fail(system_text(errno));
  int wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) {
    int err = errno;
    close(inotify_fd);
    return fail(system_text(err));
  }
  return std::unique_ptr<FolderWatcher>(new FolderWatcher(std::move(handlers), timings, inotify_fd, wake_fd));
}

FolderWatcher::FolderWatcher(Handlers handlers, DebounceTimings timings, int inotify_fd, int wake_fd)
    : handlers_(std::move(handlers)),
      timings_(timings),
      inotify_fd_(inotify_fd),
      wake_fd_(wake_fd),
      buffer_(64 * 1024) {}

FolderWatcher::~FolderWatcher() {
  if (thread_.joinable()) {
    thread_.request_stop();
    std::uint64_t one = 1;
    // The counter cannot overflow with one write, so this only fails if the fd is gone, which it is not.
    (void)!write(wake_fd_, &one, sizeof one);
    thread_.join();
  }
  close(wake_fd_);
  close(inotify_fd_);
}

Result<void> FolderWatcher::watch(const std::filesystem::path& folder) {
  if (registered_) return fail("the folder is already registered");
  registered_ = true;
  // Paths are reported under the folder exactly as given ("." and ".." kept, a relative folder left
  // relative): the engine keys its rows by that text, and the scan and the pull build theirs from it too.
  root_ = folder;
  if (!root_.has_filename() && root_ != root_.root_path()) root_ = root_.parent_path();
  if (auto added = add_tree(root_, false); !added) return added;
  thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
  return {};
}

void FolderWatcher::run(std::stop_token stop) {
  pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  // The debouncer ticks only while it holds events: with nothing pending the thread sleeps until the
  // kernel or the destructor wakes it, so a quiet folder costs no wakeups here.
  std::optional<Clock::time_point> next_check;
  while (!stop.stop_requested()) {
    int timeout_ms = -1;
    if (next_check) {
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next_check - Clock::now());
      timeout_ms = static_cast<int>(std::max<std::int64_t>(wait.count(), 0));
    }
    int ready = poll(fds, 2, timeout_ms);
    if (ready < 0 && errno != EINTR) {
      handlers_.on_error("poll: " + system_text(errno));
      return;
    }
    if (stop.stop_requested()) return;
    // A failed read leaves the descriptor unusable; poll skips negative descriptors, so the debouncer
    // still delivers what it holds.
    if ((fds[0].revents & POLLIN) && !read_events()) fds[0].fd = -1;
    auto now = Clock::now();
    if (!next_check) {
      // The first check comes a tick after the first pending event, and later ones a tick apart, so
      // a path still goes out `timeout` to `timeout + tick` after its last change.
      if (!pending_.empty()) next_check = now + timings_.tick;
    } else if (now >= *next_check) {
      deliver_quiet_paths();
      if (pending_.empty()) {
        next_check.reset();
      } else {
        next_check = std::max(*next_check + timings_.tick, now);
      }
    }
  }
}

bool FolderWatcher::read_events() {
  for (;;) {
    ssize_t length = read(inotify_fd_, buffer_.data(), buffer_.size());
    if (length < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return true;
      handlers_.on_error("read: " + system_text(errno));
      return false;
    }
    for (ssize_t offset = 0; offset < length;) {
      // The kernel pads each record so the next one starts aligned.
      const auto* event = reinterpret_cast<const inotify_event*>(buffer_.data() + offset);
      handle(*event);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    // A directory moved out of the tree leaves a MOVED_FROM without a MOVED_TO in the same read; its
    // watches would otherwise keep reporting its new, outside paths under the old names.
    for (auto& [cookie, dir] : moved_out_) forget_watches(dir);
    moved_out_.clear();
  }
}

void FolderWatcher::handle(const inotify_event& event) {
  if (event.mask & IN_Q_OVERFLOW) {
    handlers_.on_error("inotify event queue overflowed: changes were missed");
    return;
  }
  auto found = dirs_.find(event.wd);
  if (found == dirs_.end()) return;  // a watch already forgotten
  if (event.mask & IN_IGNORED) {
    dirs_.erase(found);
    return;
  }
  const std::filesystem::path dir = found->second;
  const bool is_dir = event.mask & IN_ISDIR;
  // Below the root a directory's own removal or move is reported by its parent, under its name there.
  if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
    if (event.wd == root_wd_) {
      note(dir, (event.mask & IN_DELETE_SELF) ? WatchEventKind::kRemove : WatchEventKind::kOther);
    }
    return;
  }
  const std::filesystem::path path = dir / event.name;
  if (event.mask & IN_CREATE) {
    note(path, WatchEventKind::kCreate);
    if (is_dir) {
      if (auto added = add_tree(path, true); !added) handlers_.on_error(added.error());
    }
  }
  if (event.mask & (IN_MODIFY | IN_ATTRIB)) note(path, WatchEventKind::kModify);
  if (event.mask & IN_CLOSE_WRITE) note(path, WatchEventKind::kAccess);
  if (event.mask & IN_DELETE) note(path, WatchEventKind::kRemove);
  if (event.mask & IN_MOVED_FROM) {
    note(path, WatchEventKind::kModify);
    if (is_dir) moved_out_[event.cookie] = path;
  }
  if (event.mask & IN_MOVED_TO) {
    note(path, WatchEventKind::kModify);
    if (is_dir) {
      if (auto from = moved_out_.find(event.cookie); from != moved_out_.end()) {
        rebase_watches(from->second, path);
        moved_out_.erase(from);
      } else if (auto added = add_tree(path, true); !added) {
        // Moved in from outside: new to us, like a created directory.
        handlers_.on_error(added.error());
      }
    }
  }
}

Result<void> FolderWatcher::add_tree(const std::filesystem::path& top, bool report_contents) {
  std::vector<std::filesystem::path> todo{top};
  while (!todo.empty()) {
    std::filesystem::path dir = std::move(todo.back());
    todo.pop_back();
    const bool is_root = dir == root_;
    // The root may be a link the user chose; links below it are not followed.
    int wd =
        inotify_add_watch(inotify_fd_, dir.c_str(), kWatchMask | IN_ONLYDIR | (is_root ? 0 : IN_DONT_FOLLOW));
    if (wd < 0) {
      int err = errno;
      // Gone or replaced by a file since it was listed: its parent's watch reports that.
      if (!is_root && (err == ENOENT || err == ENOTDIR)) continue;
      return fail(dir.native() + ": " + system_text(err));
    }
    if (is_root) root_wd_ = wd;
    dirs_[wd] = dir;
    // Listed only after the watch holds, so an entry made in between is seen by one or the other.
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (report_contents) note(it->path(), WatchEventKind::kCreate);
      std::error_code type_ec;
      if (it->symlink_status(type_ec).type() == std::filesystem::file_type::directory)
        todo.push_back(it->path());
    }
  }
  return {};
}

void FolderWatcher::rebase_watches(const std::filesystem::path& from, const std::filesystem::path& to) {
  for (auto& [wd, dir] : dirs_) {
    if (dir == from) {
      dir = to;
    } else if (is_within(dir, from)) {
      dir = to / dir.lexically_relative(from);
    }
  }
}

void FolderWatcher::forget_watches(const std::filesystem::path& top) {
  for (auto it = dirs_.begin(); it != dirs_.end();) {
    if (is_within(it->second, top)) {
      inotify_rm_watch(inotify_fd_, it->first);
      it = dirs_.erase(it);
    } else {
      ++it;
    }
  }
}

void FolderWatcher::note(const std::filesystem::path& path, WatchEventKind kind) {
  auto [it, fresh] = pending_.try_emplace(path.native());
  Pending& pending = it->second;
  if (fresh) pending.first_seen = next_seen_++;
  pending.last_change = Clock::now();
  auto earlier = std::find_if(pending.kinds.begin(), pending.kinds.end(),
                              [kind](WatchEventKind k) { return same_class(k, kind); });
  if (earlier != pending.kinds.end()) {
    if (*earlier == WatchEventKind::kCreate) kind = WatchEventKind::kCreate;
    pending.kinds.erase(earlier);
  }
  pending.kinds.push_back(kind);
}

void FolderWatcher::deliver_quiet_paths() {
  const auto now = Clock::now();
  std::vector<std::pair<std::uint64_t, std::string>> due;
  for (const auto& [path, pending] : pending_) {
    if (now - pending.last_change >= timings_.timeout) due.emplace_back(pending.first_seen, path);
  }
  if (due.empty()) return;
  std::sort(due.begin(), due.end());
  WatchBatch batch;
  for (auto& [seen, path] : due) {
    auto node = pending_.extract(path);
    for (WatchEventKind kind : node.mapped().kinds) batch.push_back({kind, std::filesystem::path(path)});
  }
  handlers_.on_batch(std::move(batch));
}

}  // namespace quelto::sync
