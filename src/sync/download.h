// Download of one remote file into its local path, keeping a locally changed file aside as a conflict
// copy first.
#pragma once

#include <chrono>
#include <filesystem>

#include "common/result.h"
#include "sync/api_records.h"
#include "sync/engine.h"
#include "sync/http_client.h"

namespace quelto::sync {

// Where a conflict copy of `path` goes: beside it, named stem + " (conflitto YYYYMMDD-HHMMSS)" +
// extension, the time stamp in the machine's local time zone; the stem is shortened so that the name
// stays within 255 bytes.
std::filesystem::path conflict_filename(const std::filesystem::path& path,
                                        std::chrono::system_clock::time_point now);
std::filesystem::path conflict_filename(const std::filesystem::path& path);

// The caller holds the path's claim (SyncEngineRef::claim_path), taken before it decided to download, so
// no push of the path runs meanwhile and what it decided on still holds. Fetches the item's details;
// refuses a local path that cannot or must not be written (anything but a regular file at it, a link at
// it or above it inside the folder, a name too long) before the content is fetched; streams the content
// into the engine's temporary file beside the local path while hashing it; looks at the path again and,
// right before the rename, at the local file: one that holds what the engine last recorded for the
// path, or for the item under the path it had before, is replaced, one that already holds the incoming
// bytes stays as it is, any other is first moved to its conflict copy ("conflict" activity), and one
// that cannot be read, or whose record the state file cannot give, fails the download. It marks the path in
// the echo list with the new file's identity and renames the complete file over it; records the row and sends
// the "pull" activity. Any failure before the rename leaves the local path as it was. Failures: the requests'
// texts, "no downloadUrl", "read: <cause>", "state file unreadable: <cause>", "conflict move: <cause>",
// "write: <cause>" (download_target.h), "sqlite: <cause>".
Result<void> download_file(const SyncEngineRef& engine, HttpClient& client, const ApiFile& item,
                           const std::filesystem::path& local_path);

}  // namespace quelto::sync
