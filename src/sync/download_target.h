// Where the pull may write inside the synchronised folder. It never writes through a symbolic link,
// whether the link stands at the path or at one of the directories above it inside the folder (the
// folder itself may be a link: the watcher and the initial scan take it as the user gave it), and it
// replaces nothing but a regular file.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace quelto::sync {

// Fails when a download to `target`, a path inside `folder`, must not or could not be written, so the
// content is never fetched for nothing: "write: Is a directory", "write: <path> is a symbolic link",
// "write: <path> is a FIFO" (a socket, a device), "write: File name too long" or another system text.
// Directories above the target that do not exist yet are fine: the download makes them.
Result<void> check_download_target(const std::filesystem::path& folder, const std::filesystem::path& target);

// Renames `from` to `to` unless something stands at `to`, which then stays as it was. Fails with the
// system's text ("File exists" for that).
Result<void> rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes `folder` when it is missing, then the missing directories of `directory` below it one level at
// a time. It stops, without a word, at the first one that is a link or not a directory: what would be
// written there fails on its own.
void create_directories_below(const std::filesystem::path& folder, const std::filesystem::path& directory);

}  // namespace quelto::sync
