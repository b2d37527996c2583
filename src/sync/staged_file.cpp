#include "sync/staged_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/file_replace.h"
#include "sync/engine_temp_file.h"

namespace quelto::sync {

namespace {

Error write_failure(int error) { return fail(std::string("write: ") + std::strerror(error)); }

}  // namespace

Result<std::unique_ptr<StagedFile>> StagedFile::open(const std::filesystem::path& target) {
  const std::filesystem::path temp = engine_temp_path(target);
  // The file left by a download that a crash cut short is reused. Another download may hold it, or may
  // rename it away between our open and our lock, so the lock only counts while the name still leads to
  // the locked file.
  for (;;) {
    FileDescriptor fd(::open(temp.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd) return write_failure(errno);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return fail("write: another download of this file is under way");
      return write_failure(errno);
    }
    struct stat held {
    }, named{};
    if (::fstat(fd.get(), &held) == 0 && ::lstat(temp.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      if (::ftruncate(fd.get(), 0) != 0) {
        const int error = errno;
        // Unlinked while still locked, so no other download takes the name in between.
        ::unlink(temp.c_str());
        return write_failure(error);
      }
      return std::unique_ptr<StagedFile>(new StagedFile(target, temp, std::move(fd)));
    }
  }
}

bool StagedFile::remove_if_abandoned(const std::filesystem::path& temp) {
  const FileDescriptor fd(::open(temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return false;
  // A download holds the lock from the moment it opens the file until the file is renamed or removed;
  // the name must still lead to the locked file when it is removed.
  struct stat held {
  }, named{};
  const bool abandoned = ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && ::fstat(fd.get(), &held) == 0 &&
                         S_ISREG(held.st_mode) && ::lstat(temp.c_str(), &named) == 0 &&
                         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
  return abandoned && ::unlink(temp.c_str()) == 0;
}

StagedFile::~StagedFile() {
  // Unlinking here, before the descriptor closes, keeps the lock until the name is gone.
  if (!replaced_) ::unlink(temp_.c_str());
}

Result<void> StagedFile::write(std::string_view bytes) {
  if (auto written = write_all(fd_.get(), bytes); !written) return fail("write: " + written.error());
  return {};
}

Result<void> StagedFile::flush() {
  struct stat existing {};
  if (::stat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
      ::fchmod(fd_.get(), existing.st_mode & 07777) != 0) {
    return write_failure(errno);
  }
  if (::fsync(fd_.get()) != 0) return write_failure(errno);
  return {};
}

Result<FileIdentity> StagedFile::identity() const {
  struct stat status {};
  if (::fstat(fd_.get(), &status) != 0) return write_failure(errno);
  return identity_of(status);
}

Result<void> StagedFile::replace() {
  if (auto replaced = replace_file(temp_, target_); !replaced) return fail("write: " + replaced.error());
  replaced_ = true;
  return {};
}

}  // namespace quelto::sync
