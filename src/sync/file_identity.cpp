/*
 * Turns stat results into FileIdentity values and compares two looks at a file. same_state also
 * compares ctime.
 */
#include "sync/file_identity.h"

namespace quelto::sync {

FileIdentity identity_of(const struct stat& status) {
  // Seconds and nanoseconds combine into one count: 5 s plus 250 ns gives 5000000250.
  return FileIdentity{
      .device = static_cast<std::uint64_t>(status.st_dev),
      .inode = static_cast<std::uint64_t>(status.st_ino),
      .size = static_cast<std::int64_t>(status.st_size),
      .mtime_ns = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec,
  };
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat status {};
  // Any stat failure yields none, not only a missing file.
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return identity_of(status);
}

// ctime also changes on metadata updates and when mtime is set back, neither of which the identity
// alone detects.
bool same_state(const struct stat& a, const struct stat& b) {
  return identity_of(a) == identity_of(b) && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace quelto::sync
