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
// While the folder is gone, on the nearest directory above it: what may bring it back, or take that
// directory away too.
constexpr std::uint32_t kParentMask = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string system_text(int err) {
  // ENOSPC from inotify_add_watch means the per-user watch limit, which its generic text hides; the
  // setting's name tells the user what to raise.
  if (err == ENOSPC) return "inotify watch limit reached (fs.inotify.max_user_watches)";
  return std::system_category().message(err);
}

// Listed only after the directory's watch holds, so an entry made in between is seen by the watch or by
// the walk that follows.
std::vector<std::filesystem::path> subdirectories(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() == std::filesystem::file_type::directory)
      found.push_back(it->path());
  }
  return found;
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
  if (auto added = add_folder(); !added) return added;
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
    // Events were dropped, perhaps a directory's creation among them: every directory is watched again,
    // and the consumer walks the whole folder for the rest.
    rewatch_tree();
    return;
  }
  if (parent_wd_ >= 0 && event.wd == parent_wd_) {
    // Whatever appears above the folder may be the folder, or a directory on the way to it.
    seek_folder();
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
      lose_folder();
    }
    return;
  }
  const std::filesystem::path path = dir / event.name;
  if (event.mask & IN_CREATE) {
    note(path, WatchEventKind::kCreate);
    if (is_dir) add_appeared(path);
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
      // Renamed within the folder: its watches keep their descriptors under the new name. Whether renamed
      // or moved in, it is then watched and walked whole: it may have been renamed before its own watch
      // was added, and what was written in it just before is still waiting here under the old name.
      if (auto from = moved_out_.find(event.cookie); from != moved_out_.end()) {
        rebase_watches(from->second, path);
        moved_out_.erase(from);
      }
      add_appeared(path);
    }
  }
}

Result<void> FolderWatcher::add_folder() {
  // The folder may be a link the user chose; links below it are not followed.
  int wd = inotify_add_watch(inotify_fd_, root_.c_str(), kWatchMask | IN_ONLYDIR);
  if (wd < 0) return fail(root_.native() + ": " + system_text(errno));
  root_wd_ = wd;
  dirs_[wd] = root_;
  for (const auto& dir : subdirectories(root_)) add_tree(dir);
  return {};
}

void FolderWatcher::add_tree(const std::filesystem::path& top) {
  std::vector<std::filesystem::path> todo{top};
  while (!todo.empty()) {
    std::filesystem::path dir = std::move(todo.back());
    todo.pop_back();
    // A directory watched already keeps its descriptor, now under this path.
    int wd = inotify_add_watch(inotify_fd_, dir.c_str(), kWatchMask | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (wd < 0) {
      int err = errno;
      // Gone or replaced by a file since it was listed: its parent's watch reports that.
      if (err != ENOENT && err != ENOTDIR) report_unwatched(dir, err);
      continue;
    }
    dirs_[wd] = dir;
    auto below = subdirectories(dir);
    todo.insert(todo.end(), std::make_move_iterator(below.begin()), std::make_move_iterator(below.end()));
  }
}

void FolderWatcher::report_unwatched(const std::filesystem::path& dir, int err) {
  // Once the limit is reached, every further directory meets it: one report says it all.
  if (err == ENOSPC && std::exchange(limit_reported_, true)) return;
  handlers_.on_error(dir.native() + ": " + system_text(err) +
                     "; changes below it are seen at the next start");
}

void FolderWatcher::add_appeared(const std::filesystem::path& dir) {
  add_tree(dir);
  // Walked even when it could not be watched: the files it holds still go up.
  note(dir, WatchEventKind::kRescan);
}

void FolderWatcher::rewatch_tree() {
  if (root_wd_ < 0) return seek_folder();
  // inotify gives a directory that is watched already its descriptor again, so each keeps its watch under
  // the path it has now; the watches of directories that left the tree meanwhile are dropped.
  auto previous = std::exchange(dirs_, {});
  moved_out_.clear();
  const bool watched = add_folder().ok();
  for (const auto& [wd, dir] : previous) {
    if (!dirs_.contains(wd)) inotify_rm_watch(inotify_fd_, wd);
  }
  if (!watched) {
    root_wd_ = -1;
    return seek_folder();
  }
  note(root_, WatchEventKind::kRescan);
}

void FolderWatcher::lose_folder() {
  for (const auto& [wd, dir] : dirs_) inotify_rm_watch(inotify_fd_, wd);
  dirs_.clear();
  moved_out_.clear();
  root_wd_ = -1;
  seek_folder();
}

void FolderWatcher::seek_folder() {
  if (parent_wd_ >= 0) inotify_rm_watch(inotify_fd_, std::exchange(parent_wd_, -1));
  if (take_folder_back()) return;
  for (std::filesystem::path above = root_.parent_path();; above = above.parent_path()) {
    const std::filesystem::path at = above.empty() ? std::filesystem::path(".") : above;
    parent_wd_ = inotify_add_watch(inotify_fd_, at.c_str(), kParentMask);
    if (parent_wd_ >= 0 || above.empty() || above == above.root_path()) break;
  }
  // The folder may have come back before that watch held.
  if (take_folder_back() && parent_wd_ >= 0) inotify_rm_watch(inotify_fd_, std::exchange(parent_wd_, -1));
}

bool FolderWatcher::take_folder_back() {
  if (!add_folder()) return false;
  note(root_, WatchEventKind::kRescan);
  return true;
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
