// A local path's components as the engine compares them: repeated and trailing separators and every "."
// but a leading one are ignored; components are byte strings; ".." and links are left as they are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quelto::sync {

// Views into `text`, which must outlive them; "/" stands for the root of an absolute path.
std::vector<std::string_view> path_components(const std::string& text);

}  // namespace quelto::sync
