// Directories and files that hold what only the user may read (the sign-in token, the cookie
// store, the list of synchronised paths): directories 0700, files 0600, whatever the umask.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/result.h"

namespace quelto {

// Creates `dir` and every missing parent with mode 0700. `dir` itself is ours: one left 0755 by
// an earlier version is made 0700; parents that already exist are left as they are. A failure
// reads "<path>: <cause>".
inline Result<void> make_private_dir(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir.lexically_normal()) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
      return fail(partial.string() + ": " + std::strerror(errno));
  }
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) return fail(dir.string() + ": " + std::strerror(errno));
  if (!S_ISDIR(info.st_mode)) return fail(dir.string() + ": not a directory");
  // Best effort: a directory that is not ours to change keeps its mode.
  if ((info.st_mode & 07777) != 0700) ::chmod(dir.c_str(), 0700);
  return {};
}

// Creates `file` empty with mode 0600 when it is missing, and takes every access but the
// owner's away from an existing one. Best effort: whoever opens the file next reports a failure.
inline void make_private_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0)
    ::fchmod(fd, info.st_mode & 0700);
  ::close(fd);
}

}  // namespace quelto
