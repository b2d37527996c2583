// The initial scan: a one-shot task that, a while after the start, walks the synchronised folder once and
// queues every regular file the state database has no row for, or whose size or modification time differs
// from its row, so files that were there before the engine knew them, and changes no watch loop saw, are
// pushed.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "sync/path_queue.h"
#include "sync/state_db.h"

namespace quelto::sync {

// Waits `delay`, then walks `folder` depth first in the file system's order (the folder followed when it
// is a link, links below it not followed, hidden entries included, unreadable entries skipped) and queues
// each regular file that is untracked or whose size or modification time differs from its row. The engine's
// own temporary files are never queued; those that no download holds are left from a download cut short,
// and are removed. It reports nothing and runs to its end whatever the running flag says; paths offered to
// a queue whose loop has ended are dropped.
void initial_scan(std::filesystem::path folder, std::shared_ptr<StateDb> db, PathSender queue,
                  std::chrono::milliseconds delay);

}  // namespace quelto::sync
