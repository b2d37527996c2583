// Push of one local file: decide whether it has to go up (by the hash of its content against the hash
// stored for its path, and by what the service holds under its name), make sure its remote folders
// exist, upload it, record and report the result.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"
#include "sync/engine.h"
#include "sync/http_client.h"
#include "sync/remote_listings.h"

namespace quelto::sync {

// Pushes the file at `path` (the settings' folder joined with the file's place in it). A path that does
// not lead to a regular file (links followed) or lies outside the folder is left alone: success, nothing
// sent or reported. A name that is not UTF-8 is not sent: the service would get it with its bytes
// replaced, which can be another file's name.
//
// An upload replaces the file the service holds under that name, so before one the push looks at the
// remote folder (`listings`), and the file goes up only over nothing, or over the very version of that
// item this engine recorded. A remote file of that name that this engine has not seen (no row, a row of
// another item, a newer version) comes down first by the download's road, under the path's claim: the
// local file is kept as its conflict copy unless it holds what was recorded or the same bytes. When the
// remote file is the one recorded for another path (the folder was moved) and this file holds the
// recorded content, its row only moves here; other content takes the download's road. The push claims the
// path for its whole length, so no download of it runs meanwhile.
//
// Failures read "name: not UTF-8, not sent", "read: …", "state file unreadable: …" (nothing was sent or
// changed), a request's own text, "remote file of this name: <the download's failure>" (nothing was
// uploaded) or "sqlite upsert: …"; the push reports nothing of its own on failure.
Result<void> push_path(const SyncEngineRef& engine, HttpClient& client, RemoteListings& listings,
                       const std::filesystem::path& path);

// Finds or creates, level by level from the top of the drive, the remote folders of the directory of
// `relative` (a file's place inside the synchronised folder); of two folders of one name, the first listed
// is the one. The result is the innermost folder's uid, or none for a file at the top; a failure is the
// failed listing's or creation's text, unchanged.
Result<std::optional<std::string>> ensure_remote_path(const SyncEngineRef& engine, HttpClient& client,
                                                      RemoteListings& listings,
                                                      const std::filesystem::path& relative);

}  // namespace quelto::sync
