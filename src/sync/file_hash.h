// The SHA-256 of a local file's content, read chunk by chunk so memory does not grow with the file.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"

namespace quelto::sync {

// Lower-case hexadecimal digest; fails with the system's error text (a directory fails to read).
Result<std::string> hash_file(const std::filesystem::path& path);

}  // namespace quelto::sync
