/*
 * Streams the file through SHA-256 in 256 KiB reads and returns the hex digest.
 */
#include "sync/file_hash.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "sync/regular_file.h"
#include "sync/sha256.h"

namespace quelto::sync {

Result<std::string> hash_file(const std::filesystem::path& path) {
  auto file = RegularFile::open(path);
  if (!file) return std::move(file).take_error();
  Sha256 hash;
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    const ssize_t got = ::read(file->fd(), buffer.data(), buffer.size());
    // A read of zero bytes is end of file; an empty file yields the digest of no input.
    if (got == 0) break;
    if (got < 0) {
      // A read interrupted by a signal is retried rather than failed.
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
  return hash.hex_digest();
}

}  // namespace quelto::sync
