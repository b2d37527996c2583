// The watch loop: the engine's long-running task for local changes. It watches the synchronised folder,
// queues every created or modified path, walks every directory the watcher reports for a rescan (one that
// appeared, or the folder after lost events), reports every removed path as a `delete` activity and what
// cannot be watched as an error, and pushes the queued paths (its own and the initial scan's) one at a
// time. A push that failed for a reason that can pass is tried again after a growing pause, while the
// queue is empty (push_retries.h). Between items it settles racy rows (racy_rows.h).
#pragma once

#include <filesystem>

#include "sync/engine.h"
#include "sync/path_queue.h"

namespace quelto::sync {

// Runs until a quiet spell (`Timings::watch_quiet` without any item) finds the run stopped, or until a newer
// run supersedes it (checked before every item, so it pushes nothing more). A folder that cannot be
// watched ("watcher init: …" or "watch: …" through emit_error) does not end it: what the scan queues still
// goes up, while changes made meanwhile wait for the next start.
// `own` is the loop's own sending end, which keeps the queue open while the loop runs. Paths not yet
// pushed when it ends are dropped, and so is whatever is queued afterwards.
void watch_loop(SyncEngineRef engine, std::filesystem::path folder, PathReceiver queue, PathSender own);

}  // namespace quelto::sync
