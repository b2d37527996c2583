#include "sync/racy_rows.h"

#include <utility>

#include "sync/engine.h"

namespace quelto::sync {

std::int64_t RacyRows::mtime_to_record(const std::filesystem::path& path, const FileIdentity& file,
                                       std::string hash, Clock::time_point looked_at) {
  const auto second = Clock::time_point(std::chrono::seconds(file.mtime_seconds()));
  const auto settles_at = second + std::chrono::seconds(2);
  if (looked_at >= settles_at || second - looked_at > kFarAhead) return file.mtime_seconds();
  std::lock_guard lock(mutex_);
  pending_.insert_or_assign(path.native(), Pending{path, file, std::move(hash), settles_at});
  return racy_mtime(file);
}

bool RacyRows::holds_recorded(const std::filesystem::path& path, const FileIdentity& file) const {
  std::lock_guard lock(mutex_);
  const auto found = pending_.find(path.native());
  return found != pending_.end() && found->second.file == file;
}

std::vector<RacyRows::Pending> RacyRows::take_settled(Clock::time_point now) {
  std::vector<Pending> settled;
  std::lock_guard lock(mutex_);
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->second.settles_at > now) {
      ++it;
      continue;
    }
    settled.push_back(std::move(it->second));
    it = pending_.erase(it);
  }
  return settled;
}

void settle_racy_rows(const SyncEngineRef& engine) {
  std::vector<SettledTime> settled;
  for (auto& row : engine.racy_rows().take_settled(RacyRows::Clock::now())) {
    // Changed since its row was written: the watcher or the next scan sends it. A change from now on
    // falls in a later second than the one recorded here.
    if (file_identity(row.path) != row.file) continue;
    settled.push_back({std::move(row.path), std::move(row.hash), racy_mtime(row.file), row.file.size,
                       row.file.mtime_seconds()});
  }
  // Rows that cannot be written stay racy: their files are read once more at the next start, no more.
  if (!settled.empty()) (void)engine.db().settle_times(settled);
}

}  // namespace quelto::sync
