/*
 * Splits paths into comparable components on '/', and strips a folder's components from the front
 * of a path.
 */
#include "sync/path_components.h"

#include <algorithm>

namespace quelto::sync {

std::vector<std::string_view> path_components(const std::string& text) {
  std::vector<std::string_view> parts;
  const std::string_view view = text;
  if (view.starts_with('/')) parts.emplace_back("/");
  size_t start = 0;
  // Runs once past the last separator so the final component is taken; "/a//b/" gives "/", "a",
  // "b", as empty parts are dropped.
  while (start <= view.size()) {
    size_t end = view.find('/', start);
    if (end == std::string_view::npos) end = view.size();
    const std::string_view part = view.substr(start, end - start);
    // A leading "." of a relative path is the one "." that counts: "./a" and "a" differ.
    const bool leading_dot = part == "." && start == 0;
    if (!part.empty() && (part != "." || leading_dot)) parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

std::optional<std::filesystem::path> relative_to(const std::filesystem::path& path,
                                                 const std::filesystem::path& folder) {
  const auto inner = path_components(path.native());
  const auto outer = path_components(folder.native());
  // Compared component by component: "/data/box/x" against "/data/box" leaves "x", while
  // "/data/box2/a" fails at "box2"; a path equal to the folder yields an empty path.
  if (outer.size() > inner.size() || !std::equal(outer.begin(), outer.end(), inner.begin()))
    return std::nullopt;
  std::filesystem::path relative;
  for (auto it = inner.begin() + static_cast<std::ptrdiff_t>(outer.size()); it != inner.end(); ++it)
    relative /= std::string(*it);
  return relative;
}

}  // namespace quelto::sync
