#include "sync/initial_scan.h"

#include <thread>

#include "sync/folder_walk.h"

namespace quelto::sync {

void initial_scan(std::filesystem::path folder, std::shared_ptr<StateDb> db, std::shared_ptr<RacyRows> racy,
                  PathSender queue, std::chrono::milliseconds delay,
                  std::shared_future<void> first_pass_over) {
  std::this_thread::sleep_for(delay);
  // Every push looks for a remote file of its name before it uploads, so no safety hangs on this wait;
  // but by the end of the run's first pass, the files that the folder and the drive both hold have come
  // down or been recorded folder by folder, and the walk queues only what is left, rather than pushes
  // fetching the same files beside the pass. A failed pass releases the walk as well: waiting for one
  // that succeeds would hold the folder's files back for as long as the service keeps failing.
  if (first_pass_over.valid()) first_pass_over.wait();
  queue_changed_files(folder, /*follow_top=*/true, *db, *racy, queue);
}

}  // namespace quelto::sync
