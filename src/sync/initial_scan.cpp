#include "sync/initial_scan.h"

#include <thread>

#include "sync/folder_walk.h"

namespace quelto::sync {

void initial_scan(std::filesystem::path folder, std::shared_ptr<StateDb> db, std::shared_ptr<RacyRows> racy,
                  PathSender queue, std::chrono::milliseconds delay,
                  std::shared_future<void> first_pass_over) {
  std::this_thread::sleep_for(delay);
  // An untracked file here may share its name with a remote file the engine has not fetched yet, and
  // an upload replaces the service's file of that name: pushed before the pull reached it, the local
  // file would destroy the remote version everywhere. Once the run's first pass is over, every such
  // file has come down the download's conflict road (the local one kept as a conflict copy, which is
  // then pushed as a file of its own). A failed pass releases the walk as well: waiting for one that
  // succeeds would hold the folder's files back for as long as the service keeps failing.
  if (first_pass_over.valid()) first_pass_over.wait();
  queue_changed_files(folder, /*follow_top=*/true, *db, *racy, queue);
}

}  // namespace quelto::sync
