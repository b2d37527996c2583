// The initial scan: a one-shot task that, a while after the start, walks the synchronised folder once and
// queues every regular file the state database has no row for, or whose size or modification time differs
// from its row, so files that were there before the engine knew them, and changes no watch loop saw, are
// pushed.
#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>

#include "sync/path_queue.h"
#include "sync/racy_rows.h"
#include "sync/state_db.h"

namespace quelto::sync {

// Waits `delay`, then until `first_pass_over` is ready (an empty future: there is no pull loop to wait
// for), then walks `folder` (followed when it is a link) with queue_changed_files (folder_walk.h). It
// reports nothing and runs to its end whatever the running flag says.
void initial_scan(std::filesystem::path folder, std::shared_ptr<StateDb> db, std::shared_ptr<RacyRows> racy,
                  PathSender queue, std::chrono::milliseconds delay,
                  std::shared_future<void> first_pass_over = {});

}  // namespace quelto::sync
