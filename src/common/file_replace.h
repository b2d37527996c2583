// New content for a file is written to a temporary file in the same directory and renamed over the
// file only when complete: a crash, a full disk or a failed transfer never leaves a torn file under its
// name. The engine's downloads and the shell's private files (store, cookies) both go this way.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace quelto {

// Writes all of `bytes` at the descriptor's position, going on where a signal cut a write short.
// Fails with the system's text.
Result<void> write_all(int fd, std::string_view bytes);

// Renames `temp` over `target` (same directory), then flushes the directory so that the rename itself
// outlives a crash. Fails with the system's text when the rename fails; nothing is renamed then. The
// temporary file's own content must already be flushed.
Result<void> replace_file(const std::filesystem::path& temp, const std::filesystem::path& target);

}  // namespace quelto
