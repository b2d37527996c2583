// Push of one local file: decide whether it has to go up (by the hash of its content against the hash
// stored for its path), make sure its remote folders exist, upload it, record and report the result.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"
#include "sync/engine.h"
#include "sync/http_client.h"

namespace quelto::sync {

// Pushes the file at `path` (the settings' folder joined with the file's place in it). A path that does
// not lead to a regular file (links followed) or lies outside the folder is left alone: success, nothing
// sent or reported. The content is streamed twice at most: once to hash it, and, when that differs from
// the stored hash, once more to upload it; the state row records the digest and length of the bytes
// that actually went up, and the version the service gave them. A tracked file whose remote item has
// moved on since its row was written is not uploaded over it: the pull keeps both. The push claims the
// path for its whole length, so no download of it runs meanwhile. Failures read "read: …", a request's
// own text, or "sqlite upsert: …"; the push reports nothing of its own on failure.
Result<void> push_path(const SyncEngineRef& engine, HttpClient& client, const std::filesystem::path& path);

// Finds or creates, level by level from the top of the drive, the remote folders of the directory of
// `relative` (a file's place inside the synchronised folder). The result is the innermost folder's uid,
// or none for a file at the top; a failure is the failed listing's or creation's text, unchanged.
Result<std::optional<std::string>> ensure_remote_path(const SyncEngineRef& engine, HttpClient& client,
                                                      const std::filesystem::path& relative);

}  // namespace quelto::sync
