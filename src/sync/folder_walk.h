// The walk that finds local changes no watcher reported: the initial scan's over the whole folder, and the
// watch loop's over a directory that appeared or over the folder after the watcher lost events.
#pragma once

#include <filesystem>

#include "sync/path_queue.h"
#include "sync/racy_rows.h"
#include "sync/state_db.h"

namespace quelto::sync {

// Walks `top` depth first in the file system's order (links below it not followed, `top` itself followed
// when `follow_top` and it is a link, hidden entries included, unreadable entries skipped) and queues each
// regular file that is untracked or whose size or modification time differs from its row. Told by size
// and time alone, so a walk does not read the files: a row written while its file's second was still
// running records a time no file has (racy_rows.h), and that file is queued for the push to look at its
// content, unless `racy` remembers the row and the file still has the identity it was recorded with. The
// engine's own temporary files are never queued; those that no download holds are left from
// a download cut short, and are removed. Paths offered to a queue whose loop has ended are dropped.
void queue_changed_files(const std::filesystem::path& top, bool follow_top, StateDb& db, const RacyRows& racy,
                         const PathSender& queue);

}  // namespace quelto::sync
