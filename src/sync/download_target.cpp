#include "sync/download_target.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "sync/path_components.h"

namespace quelto::sync {

namespace {

// Each path from the one below `folder` down to `path` itself, or none when `path` does not begin with
// the folder's components.
std::optional<std::vector<std::filesystem::path>> steps_below(const std::filesystem::path& folder,
                                                              const std::filesystem::path& path) {
  const auto relative = relative_to(path, folder);
  if (!relative) return std::nullopt;
  std::vector<std::filesystem::path> steps;
  std::filesystem::path at = folder;
  for (const auto& component : *relative) {
    at /= component;
    steps.push_back(at);
  }
  return steps;
}

Error write_failure(int error) { return fail(std::string("write: ") + std::strerror(error)); }

Error refused(const std::filesystem::path& path, std::string_view what) {
  return fail("write: " + display_text(path) + " is " + std::string(what));
}

}  // namespace

Result<void> check_download_target(const std::filesystem::path& folder, const std::filesystem::path& target) {
  const auto steps = steps_below(folder, target);
  for (std::size_t i = 0; steps && i + 1 < steps->size(); ++i) {
    struct stat info {};
    if (::lstat((*steps)[i].c_str(), &info) != 0) {
      if (errno == ENOENT) break;  // made by the download, as directories
      return write_failure(errno);
    }
    if (S_ISLNK(info.st_mode)) return refused((*steps)[i], "a symbolic link");
    if (!S_ISDIR(info.st_mode)) return write_failure(ENOTDIR);
  }
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0) {
    const int error = errno;
    // Below a directory still to be made, the name is not looked at yet.
    if (error == ENOENT && target.filename().native().size() > NAME_MAX) return write_failure(ENAMETOOLONG);
    if (error == ENOENT) return {};
    return write_failure(error);
  }
  if (S_ISREG(info.st_mode)) return {};
  if (S_ISDIR(info.st_mode)) return write_failure(EISDIR);
  if (S_ISLNK(info.st_mode)) return refused(target, "a symbolic link");
  if (S_ISFIFO(info.st_mode)) return refused(target, "a FIFO");
  if (S_ISSOCK(info.st_mode)) return refused(target, "a socket");
  return refused(target, "a device");
}

void create_directories_below(const std::filesystem::path& folder, const std::filesystem::path& directory) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const auto steps = steps_below(folder, directory);
  if (!steps) return;
  for (const auto& step : *steps) {
    if (::mkdir(step.c_str(), 0777) == 0) continue;
    struct stat info {};
    // mkdir does not follow a link that stands at the name; lstat tells what stands there.
    if (errno != EEXIST || ::lstat(step.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  }
}

Result<void> rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int error = errno;
  if (error == EINVAL) {
    // A file system without the no-replace flag: test the name, then move.
    struct stat existing {};
    if (::lstat(to.c_str(), &existing) == 0) {
      error = EEXIST;
    } else if (::rename(from.c_str(), to.c_str()) == 0) {
      return {};
    } else {
      error = errno;
    }
  }
  return fail(std::strerror(error));
}

}  // namespace quelto::sync
