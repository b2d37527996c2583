// The SHA-256 of a local file's content, read chunk by chunk so memory does not grow with the file.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"

namespace quelto::sync {

// Lower-case hexadecimal digest of a regular file (RegularFile: anything else is refused without being
// opened); fails with the system's error text or "not a regular file".
Result<std::string> hash_file(const std::filesystem::path& path);

}  // namespace quelto::sync
