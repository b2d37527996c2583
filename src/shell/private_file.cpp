/*
 * Writes secret files so that the target holds either its old content or the complete new one, and
 * reads files whole. write_private_file makes the private directory, writes into a mkstemp file
 * beside the target, syncs and closes it, then replaces the target with it; each failure after the
 * temporary exists unlinks it. read_file_if_present tells a missing file from a failing one and
 * reads through read_all.
 */
#include "shell/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/file_descriptor.h"
#include "common/file_replace.h"

namespace quelto::shell {
namespace {

std::string errno_text(const std::filesystem::path& path) {
  return path.string() + ": " + std::strerror(errno);
}

}  // namespace

Result<void> write_private_file(const std::filesystem::path& file, std::string_view content) {
  // The directory comes first because mkstemp needs it to exist.
  if (auto made = make_private_dir(file.parent_path()); !made) return fail("mkdir: " + made.error());
  // Built by appending: GCC 12 at -O3 misreads `"." + std::string` as an overlapping copy (a false
  // -Wrestrict).
  std::string temp_base = ".";
  temp_base.append(file.filename().string()).append(".XXXXXX");
  // Example: for /d/store.json the pattern is /d/.store.json.XXXXXX, a hidden name beside the
  // target.
  std::string pattern = (file.parent_path() / temp_base).string();
  // mkstemp rewrites the XXXXXX in place, so it gets a writable, NUL-terminated copy; the
  // generated name is read back from it.
  std::vector<char> temp_name(pattern.begin(), pattern.end());
  temp_name.push_back('\0');
  FileDescriptor fd(::mkstemp(temp_name.data()));  // mkstemp creates the file 0600
  if (!fd) return fail("write: " + errno_text(pattern));
  const std::filesystem::path temp(temp_name.data());
  auto give_up = [&](const std::string& why) -> Result<void> {
    ::unlink(temp.c_str());
    return fail("write: " + why);
  };
  if (auto written = write_all(fd.get(), content); !written)
    return give_up(temp.string() + ": " + written.error());
  // The content is synced before the replace, and a failed close counts as a failed write.
  if (::fsync(fd.get()) != 0 || !fd.close()) return give_up(errno_text(temp));
  if (auto replaced = replace_file(temp, file); !replaced)
    return give_up(file.string() + ": " + replaced.error());
  return {};
}

Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& file) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // Only a missing file gives the empty answer; a permission error or any other failure is an
    // error.
    if (errno == ENOENT) return std::optional<std::string>();
    return fail("read: " + errno_text(file));
  }
  auto content = read_all(fd, file);
  if (!content) return std::move(content).take_error();
  return std::optional<std::string>(std::move(*content));
}

Result<std::string> read_all(const FileDescriptor& fd, const std::filesystem::path& name, size_t limit) {
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("read: " + errno_text(name));
    if (n == 0) break;
    // Written as limit minus held size so the check cannot overflow. Example: limit 10 with 8
    // bytes held, a read of 4 fails because 4 > 2.
    if (static_cast<size_t>(n) > limit - content.size())
      return fail(name.string() + ": larger than " + std::to_string(limit) + " bytes");
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

}  // namespace quelto::shell
