#include "sync/initial_scan.h"

#include <fts.h>

#include <string>
#include <thread>

#include "sync/engine_temp_file.h"
#include "sync/file_identity.h"
#include "sync/staged_file.h"

namespace quelto::sync {

namespace {

// Told by size and modification time alone, so a start does not read the whole folder: a file whose
// row records other values changed while no watch loop saw it (the program was not running, or the
// change was still on its way when a run stopped).
bool unchanged_since_recorded(StateDb& db, const std::filesystem::path& path, const struct stat& status) {
  const auto recorded = db.tracked_file(path);
  if (!recorded) return false;
  const FileIdentity now = identity_of(status);
  return recorded->size == now.size && recorded->mtime_local == now.mtime_seconds();
}

}  // namespace

void initial_scan(std::filesystem::path folder, std::shared_ptr<StateDb> db, PathSender queue,
                  std::chrono::milliseconds delay, std::shared_future<void> first_pass_over) {
  std::this_thread::sleep_for(delay);
  // Every push looks for a remote file of its name before it uploads, so no safety hangs on this wait;
  // but by the end of the run's first pass, the files that the folder and the drive both hold have come
  // down or been recorded folder by folder, and the walk queues only what is left, rather than pushes
  // fetching the same files beside the pass. A failed pass releases the walk as well: waiting for one
  // that succeeds would hold the folder's files back for as long as the service keeps failing.
  if (first_pass_over.valid()) first_pass_over.wait();
  std::string root = folder.native();
  char* roots[] = {root.data(), nullptr};
  // Physical: links below the folder are entries of their own (FTS_SL), never followed; COMFOLLOW
  // follows the folder itself when it is a link. No comparison function: the file system's order.
  FTS* walk = fts_open(roots, FTS_PHYSICAL | FTS_COMFOLLOW | FTS_NOCHDIR, nullptr);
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
    if (unchanged_since_recorded(*db, path, *entry->fts_statp)) continue;
    queue.send(path);
  }
  fts_close(walk);
}

}  // namespace quelto::sync
