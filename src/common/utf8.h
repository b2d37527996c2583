// Text of byte strings that may not be valid UTF-8: local paths (the engine's database keys, activity
// paths and error texts) and the page's percent-decoded request paths. One reading of UTF-8 for both,
// so a name is never valid on one side and replaced on the other.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quelto {

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The longest start of valid UTF-8 `text` that holds at most `max_bytes` bytes and ends on a character
// boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// A path's display text: its bytes as lossy UTF-8.
std::string display_text(const std::filesystem::path& path);

}  // namespace quelto
