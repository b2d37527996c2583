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
// extension, the time stamp in the machine's local time zone.
std::filesystem::path conflict_filename(const std::filesystem::path& path,
                                        std::chrono::system_clock::time_point now);
std::filesystem::path conflict_filename(const std::filesystem::path& path);

// Fetches the item's details; refuses a local path that cannot or must not be written (anything but a
// regular file at it, a link at it or above it inside the folder, a name too long) before the content is
// fetched; moves a local file whose content differs from the hash stored for its path to its conflict
// copy ("conflict" activity); streams the content into the engine's temporary file beside the local path
// while hashing it; looks at the path again, marks it in the echo list and renames the complete file over
// it; records the row and sends the "pull" activity. Any failure before the rename leaves the local path
// as it was (or, after a conflict copy, empty). Failures: the requests' texts, "no downloadUrl",
// "conflict move: <cause>", "write: <cause>" (download_target.h), "sqlite: <cause>".
Result<void> download_file(const SyncEngineRef& engine, HttpClient& client, const ApiFile& item,
                           const std::filesystem::path& local_path);

}  // namespace quelto::sync
