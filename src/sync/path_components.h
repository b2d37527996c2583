// A local path's components as the engine compares them: repeated and trailing separators and every "."
// but a leading one are ignored; components are byte strings; ".." and links are left as they are.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelto::sync {

// Views into `text`, which must outlive them; "/" stands for the root of an absolute path.
std::vector<std::string_view> path_components(const std::string& text);

// `path` without the leading components that make up `folder`, compared component by component (so a
// folder /data/box does not contain /data/box2/a); none when `path` does not begin with the folder.
std::optional<std::filesystem::path> relative_to(const std::filesystem::path& path,
                                                 const std::filesystem::path& folder);

}  // namespace quelto::sync
