#include "sync/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace quelto::sync {

namespace {

Error refusal(const struct stat& info) {
  return fail(S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file");
}

}  // namespace

Result<RegularFile> RegularFile::open(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return refusal(info);
  // Something else may take the name between the look and the open: the open must not wait for it,
  // and what was opened is looked at again.
  RegularFile file(FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)), 0);
  if (!file.fd_) return fail(std::strerror(errno));
  if (::fstat(file.fd(), &info) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return refusal(info);
  file.size_ = static_cast<std::uint64_t>(info.st_size);
  return file;
}

}  // namespace quelto::sync
