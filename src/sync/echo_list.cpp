#include "sync/echo_list.h"

#include <algorithm>
#include <string_view>

namespace quelto::sync {
namespace {

// The path's components as compared by same_path; "/" stands for the root.
std::vector<std::string_view> components(const std::string& text) {
  std::vector<std::string_view> parts;
  const std::string_view view = text;
  if (view.starts_with('/')) parts.emplace_back("/");
  size_t start = 0;
  while (start <= view.size()) {
    size_t end = view.find('/', start);
    if (end == std::string_view::npos) end = view.size();
    const std::string_view part = view.substr(start, end - start);
    // A leading "." of a relative path is the one "." that counts: "./a" and "a" compare unequal.
    const bool leading_dot = part == "." && start == 0;
    if (!part.empty() && (part != "." || leading_dot)) parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

}  // namespace

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a.native()) == components(b.native());
}

EchoList::EchoList(std::chrono::nanoseconds window, Clock clock)
    : window_(window), clock_(std::move(clock)) {}

bool EchoList::counts(std::chrono::system_clock::time_point recorded,
                      std::chrono::system_clock::time_point now) const {
  return recorded <= now && now - recorded < window_;
}

void EchoList::touch_sentinel(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  std::erase_if(entries_, [&](const auto& entry) { return !counts(entry.second, now); });
  entries_.emplace_back(path, now);
}

bool EchoList::is_sentinel(const std::filesystem::path& path) const {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(), [&](const auto& entry) {
    return counts(entry.second, now) && same_path(entry.first, path);
  });
}

}  // namespace quelto::sync
