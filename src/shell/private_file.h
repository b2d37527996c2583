// Files that hold secrets (the store file with the sign-in token, the cookie store)
// are created 0600 inside 0700 directories and replaced atomically, so a crash never
// leaves a half-written file and no other local user can read them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/file_descriptor.h"
#include "common/private_paths.h"
#include "common/result.h"

namespace quelto::shell {

// Writes `content` to a 0600 temporary file beside `file`, then puts it in place of `file`.
Result<void> write_private_file(const std::filesystem::path& file, std::string_view content);

// The whole content of `file`, or nullopt when it does not exist.
Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& file);

// Everything left to read from `fd`; `name` names the file in a failure. More than `limit` bytes
// fail the read, which then stops.
Result<std::string> read_all(const FileDescriptor& fd, const std::filesystem::path& name,
                             size_t limit = std::string().max_size());

}  // namespace quelto::shell
