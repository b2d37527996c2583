// A new content for a local file, written beside it and put in its place only when complete, so that a
// crash, a full disk or a failed transfer never leaves a torn file under the user's name.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "common/file_descriptor.h"
#include "common/result.h"
#include "sync/file_identity.h"

namespace quelto::sync {

class StagedFile {
 public:
  // Opens the engine's temporary file for `target` (engine_temp_file.h), emptied. While it is open, it is
  // locked: a second download of the same target, in this process or another, fails here instead of
  // writing into the same file. Failures read "write: <cause>".
  static Result<std::unique_ptr<StagedFile>> open(const std::filesystem::path& target);
  // Removes an engine temporary file that no download holds: one left behind when a crash or a kill
  // cut its download short. True when it was removed.
  static bool remove_if_abandoned(const std::filesystem::path& temp);
  // Removes the temporary file unless it was put in place.
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  Result<void> write(std::string_view bytes);
  // Flushes the content to disk and gives it the permission bits of the regular file it will replace.
  Result<void> flush();
  // The identity the complete file will have under the target's name (a rename keeps it).
  Result<FileIdentity> identity() const;
  // Renames the temporary file over the target, then flushes the directory so the rename lasts too.
  Result<void> replace();

 private:
  StagedFile(std::filesystem::path target, std::filesystem::path temp, FileDescriptor fd)
      : target_(std::move(target)), temp_(std::move(temp)), fd_(std::move(fd)) {}

  const std::filesystem::path target_;
  const std::filesystem::path temp_;
  FileDescriptor fd_;
  bool replaced_ = false;
};

}  // namespace quelto::sync
