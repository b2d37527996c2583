#include "sync/initial_scan.h"

#include <fts.h>

#include <string>
#include <thread>

#include "sync/engine_temp_file.h"
#include "sync/staged_file.h"

namespace quelto::sync {

void initial_scan(std::filesystem::path folder, std::shared_ptr<StateDb> db, PathSender queue,
                  std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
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
    if (db->is_tracked(path)) continue;
    queue.send(path);
  }
  fts_close(walk);
}

}  // namespace quelto::sync
