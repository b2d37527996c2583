#include "sync/folder_walk.h"

#include <fts.h>

#include <string>

#include "sync/engine_temp_file.h"
#include "sync/file_identity.h"
#include "sync/staged_file.h"

namespace quelto::sync {

namespace {

// A file whose row records other values changed while no watch loop saw it (the program was not running,
// the change was still on its way when a run stopped, or the watcher lost it). One whose row cannot be
// read goes to the push, which decides nothing until the state file can be read.
bool unchanged_since_recorded(StateDb& db, const RacyRows& racy, const std::filesystem::path& path,
                              const struct stat& status) {
  const auto lookup = db.tracked_file(path);
  const std::optional<TrackedFile> recorded = lookup.ok() ? *lookup : std::nullopt;
  if (!recorded) return false;
  const FileIdentity now = identity_of(status);
  if (is_racy(recorded->mtime_local)) return racy.holds_recorded(path, now);
  return recorded->size == now.size && recorded->mtime_local == now.mtime_seconds();
}

}  // namespace

void queue_changed_files(const std::filesystem::path& top, bool follow_top, StateDb& db, const RacyRows& racy,
                         const PathSender& queue) {
  std::string root = top.native();
  char* roots[] = {root.data(), nullptr};
  // Physical: links below the top are entries of their own (FTS_SL), never followed; COMFOLLOW follows
  // the top itself when it is a link. No comparison function: the file system's order.
  FTS* walk = fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR | (follow_top ? FTS_COMFOLLOW : 0), nullptr);
  if (!walk) return;
  while (const FTSENT* entry = fts_read(walk)) {
    // Directories, links, special files and entries that could not be read (FTS_DNR, FTS_ERR, FTS_NS)
    // are passed over.
    if (entry->fts_info != FTS_F) continue;
    const std::filesystem::path path(std::string(entry->fts_path, entry->fts_pathlen));
    if (is_engine_temp_file(path)) {
      StagedFile::remove_if_abandoned(path);
      continue;
    }
    if (unchanged_since_recorded(db, racy, path, *entry->fts_statp)) continue;
    queue.send(path);
  }
  fts_close(walk);
}

}  // namespace quelto::sync
