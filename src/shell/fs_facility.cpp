#include "shell/fs_facility.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "shell/base64.h"
#include "shell/facility_args.h"
#include "shell/private_file.h"

namespace quelto::shell {

using nlohmann::json;

namespace {

// Paths are compared once resolved, so neither "picked/../other" nor a symbolic link
// below a picked directory leads outside what the user picked.
std::filesystem::path resolved(const std::filesystem::path& path) {
  std::error_code error;
  auto real = std::filesystem::weakly_canonical(path, error);
  return error ? path.lexically_normal() : real;
}

bool is_within(const std::filesystem::path& path, const std::filesystem::path& dir) {
  return std::mismatch(dir.begin(), dir.end(), path.begin(), path.end()).first == dir.end();
}

}  // namespace

void FsFacility::add_path(const std::filesystem::path& picked) {
  Entry entry{resolved(std::filesystem::absolute(picked)), false};
  std::error_code error;
  entry.directory = std::filesystem::is_directory(entry.path, error);
  std::lock_guard lock(scope_mutex_);
  scope_.push_back(std::move(entry));
}

Result<std::filesystem::path> FsFacility::allowed(const std::string& path) const {
  const std::filesystem::path requested(path);
  const auto real = resolved(requested);
  std::vector<Entry> scope;
  {
    std::lock_guard lock(scope_mutex_);
    scope = scope_;
  }
  const bool in_scope =
      requested.is_absolute() && std::any_of(scope.begin(), scope.end(), [&](const Entry& e) {
        return real == e.path || (e.directory && is_within(real, e.path));
      });
  if (!in_scope) return fail("path not picked by the user: " + path);
  return real;
}

Result<FileDescriptor> FsFacility::open(const std::string& path) const {
  auto real = allowed(path);
  if (!real) return std::move(real).take_error();
  // The checked path holds no link, so meeting one now means that a part of it was replaced
  // since the check: refused rather than followed.
  // Non-blocking: opening a FIFO would otherwise wait for a writer that may never come.
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  how.resolve = RESOLVE_NO_SYMLINKS;
  FileDescriptor fd(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, real->c_str(), &how, sizeof how)));
  if (!fd) {
    if (errno == ELOOP) return fail(path + ": replaced by a link after it was picked");
    return fail(path + ": " + std::strerror(errno));
  }
  // Only a regular file ends and has a length that holds while it is read or sent.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(path + ": " + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return fail(path + ": not a regular file");
  return fd;
}

Result<json> FsFacility::call(std::string_view command, const json& args) {
  if (command != "read_file") return unknown_command("fs", command);
  auto path = argument<std::string>(args, "path", "fs read_file");
  if (!path) return std::move(path).take_error();
  auto fd = open(*path);
  if (!fd) return fail("fs read_file: " + fd.error());
  auto content = read_all(*fd, *path, kMaxRead);
  if (!content) return fail("fs read_file: " + content.error());
  return json{{"data", base64_encode(*content)}};
}

}  // namespace quelto::shell
