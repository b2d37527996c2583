// The pull side of the engine: a long-lived loop whose passes walk the remote drive from its root,
// mirror every remote folder as a local directory and download each new or changed remote file.
#pragma once

#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "common/result.h"
#include "sync/engine.h"
#include "sync/http_client.h"

namespace quelto::sync {

// How a pass that did not fail ended: it handled every item; it handled every item of the folders it
// could list, and skipped (and reported) the others; or it stopped because a newer run began.
enum class PassEnd { complete, incomplete, superseded };

// The task body: waits `pull_first`, then, while its run is current, makes a pass and waits
// `pull_interval` from the pass's end. A failed pass is reported as "pull: <cause>", one that could not read
// the state file as SyncEngineRef::emit_unreadable_state says. `first_pass_over` is
// kept once the first pass has ended, failed or not; a loop that ends without a pass (its run stopped
// during the first wait) drops it unkept, which readies its future all the same.
void pull_loop(SyncEngineRef engine, std::promise<void> first_pass_over);

// One pass from the remote root into the configured folder. A complete pass sets `last_pull_at` and
// sends the status, even when downloads failed; a pass that skipped a folder does not, as the drive was
// not all seen; a failed listing of the root fails the pass with its text.
Result<PassEnd> pull_all(const SyncEngineRef& engine, HttpClient& client);

// Pulls one remote folder (none: the root of the drive) into `directory`, depth first in the order of the
// listings. Items whose name could leave the directory are skipped; of two folders, or two files, of one
// name in a listing the first is pulled and the other reported once a run ("duplicate name <path>: …");
// a failed download is reported as "download <name>: <cause>" and the walk goes on; a sub-folder whose
// listing fails is reported once a run ("pull: <local path>: <cause>") and skipped, and the walk goes on
// (PassEnd::incomplete); a failed listing of `parent` itself, or a state file that cannot be read, fails
// the walk with its text. The pending levels live on the heap, so the remote tree's depth is not bounded
// by the stack.
Result<PassEnd> pull_folder(const SyncEngineRef& engine, HttpClient& client,
                            const std::optional<std::string>& parent, const std::filesystem::path& directory);

}  // namespace quelto::sync
