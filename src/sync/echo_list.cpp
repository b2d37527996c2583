/*
 * Keeps a time-limited list of the paths the engine writes, each with the identity of the file
 * written there. touch_sentinel prunes stale entries and appends under the lock; is_sentinel only
 * scans.
 */
#include "sync/echo_list.h"

#include <algorithm>
#include <string_view>

#include "sync/path_components.h"

namespace quelto::sync {

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return path_components(a.native()) == path_components(b.native());
}

EchoList::EchoList(std::chrono::nanoseconds window, Clock clock)
    : window_(window), clock_(std::move(clock)) {}

bool EchoList::counts(std::chrono::system_clock::time_point recorded,
                      std::chrono::system_clock::time_point now) const {
  // An entry counts while its age is under the window: with a 2 s window, one recorded at 10 s
  // counts at 11.9 s but not at 12 s, nor when the clock reads before 10 s.
  return recorded <= now && now - recorded < window_;
}

void EchoList::touch_sentinel(const std::filesystem::path& path, const FileIdentity& written) {
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  // Pruning happens only here, since is_sentinel removes nothing, so this keeps the list from
  // growing without bound.
  std::erase_if(entries_, [&](const Entry& entry) { return !counts(entry.recorded, now); });
  entries_.push_back({path, now, written});
}

bool EchoList::is_sentinel(const std::filesystem::path& path,
                           const std::optional<FileIdentity>& on_disk) const {
  if (!on_disk) return false;  // the engine never removes a file it wrote
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) {
    // A match needs a counting entry, the same file identity and a component-wise equal path, so a
    // user's edit that changes the identity is not dropped.
    return counts(entry.recorded, now) && entry.written == *on_disk && same_path(entry.path, path);
  });
}

}  // namespace quelto::sync
