// What tells one state of a local file from another without reading it: which file stands at the path
// (device and inode), its size and its modification time. A write into the file moves the time on, and a
// save that replaces the file (a new file renamed over it) brings another inode.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quelto::sync {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;

  bool operator==(const FileIdentity&) const = default;

  // Whole seconds since the Unix epoch, as the state database records them: 0 before the epoch.
  std::int64_t mtime_seconds() const { return mtime_ns < 0 ? 0 : mtime_ns / 1'000'000'000; }
};

FileIdentity identity_of(const struct stat& status);

// Whether a file stayed as it was between two looks at it: a write moves its times on, a replacement
// changes its inode.
bool same_state(const struct stat& a, const struct stat& b);

// The identity of what the path leads to (links followed); none when nothing is there.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

}  // namespace quelto::sync
