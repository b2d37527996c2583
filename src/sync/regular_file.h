// A local file opened for reading only when it is a regular file. Whatever else may stand at a path in
// the user's folder (a FIFO, a socket, a device) is refused without being opened, so reading never
// waits for a writer at the other end of a pipe and never touches a device.
#pragma once

#include <cstdint>
#include <filesystem>

#include "common/file_descriptor.h"
#include "common/result.h"

namespace quelto::sync {

class RegularFile {
 public:
  // Follows a link, as reading a path does. Fails with the system's text ("No such file or directory",
  // "Is a directory") or "not a regular file".
  static Result<RegularFile> open(const std::filesystem::path& path);

  int fd() const { return fd_.get(); }
  // The size when it was opened.
  std::uint64_t size() const { return size_; }

 private:
  RegularFile(FileDescriptor fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}

  FileDescriptor fd_;
  std::uint64_t size_;
};

}  // namespace quelto::sync
