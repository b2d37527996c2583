// Rows written while their file's modification second was still running. A row holds the file's
// modification time in whole seconds, and the scan tells a changed file by size and time alone: a write
// that came later within that same second and kept the size would leave the row matching the changed
// file, and the change would never be sent. So such a row records a time that no file has, and the next
// scan hands the file to the push, which tells the content by its hash (equal content sends nothing, and
// the row gets its real time). Most of these rows get their real time sooner: once the second is over,
// a row whose file still has the identity it had when the row was written is settled without reading the
// file. Only the rows written in the last moments before the program ends are left for the next start.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "sync/file_identity.h"

namespace quelto::sync {

class SyncEngineRef;

// The time a racy row records: negative, which no file's time is, and the file's own (the negative of its
// inode number), so that a row written meanwhile for another file at the path is never settled in its
// stead. A time that is not an integer reads as -1: racy too.
inline std::int64_t racy_mtime(const FileIdentity& file) {
  return -1 - static_cast<std::int64_t>(file.inode & 0x3fff'ffff'ffff'ffffULL);
}
inline bool is_racy(std::int64_t mtime_local) { return mtime_local < 0; }

class RacyRows {
 public:
  using Clock = std::chrono::system_clock;

  // A file dated this far past the clock (copied from a machine whose clock was wrong, unpacked from an
  // archive made so) bears a second that no write can be given now: writes are stamped with the
  // clock's time, and no file system's time zone puts them this far ahead of it. Its row records the time as
  // it is; kept racy, the row could not be settled before that second came, and every start would read the
  // file again.
  static constexpr std::chrono::hours kFarAhead{24};

  struct Pending {
    std::filesystem::path path;
    FileIdentity file;
    std::string hash;
    Clock::time_point settles_at;
  };

  // The modification time to record for `path`, holding `hash` with the identity `file`, which was read
  // no earlier than `looked_at`: its whole seconds, or its racy time while a write made from `looked_at`
  // on could still bear those seconds, which one more than kFarAhead past `looked_at` cannot. Files are
  // stamped by a clock that lags the system's by up to a tick, and some file systems keep two-second
  // times: a second's margin beyond the file's own second covers both. A racy row is remembered until its
  // time can be settled.
  std::int64_t mtime_to_record(const std::filesystem::path& path, const FileIdentity& file, std::string hash,
                               Clock::time_point looked_at);

  // True when the racy row last remembered for `path` was written while the file had the identity
  // `file`: the file still holds what that row records, and a walk need not hand it to the push.
  bool holds_recorded(const std::filesystem::path& path, const FileIdentity& file) const;

  // Takes out the remembered rows whose second and margin are over by `now`.
  std::vector<Pending> take_settled(Clock::time_point now);

 private:
  mutable std::mutex mutex_;
  // By path: a later row of a path replaces what an earlier one recorded.
  std::unordered_map<std::string, Pending> pending_;
};

// Writes the real time into each remembered racy row whose second is over, when the row still records
// the content and the racy time it was written with and the file still has the identity it had then;
// any other is left to the watcher or the next scan. All in one write of the state database.
void settle_racy_rows(const SyncEngineRef& engine);

}  // namespace quelto::sync
