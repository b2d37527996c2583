#include "sync/racy_rows.h"

#include <utility>

#include "sync/engine.h"

namespace quelto::sync {

std::int64_t RacyRows::mtime_to_record(const std::filesystem::path& path, const FileIdentity& file,
                                       std::string hash, Clock::time_point looked_at) {
  const auto settles_at = Clock::time_point(std::chrono::seconds(file.mtime_seconds() + 2));
  if (looked_at >= settles_at) return file.mtime_seconds();
  std::lock_guard lock(mutex_);
  pending_.insert_or_assign(path.native(), Pending{path, file, std::move(hash), settles_at});
  return kRacyMtime;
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
  for (const auto& row : engine.racy_rows().take_settled(RacyRows::Clock::now())) {
    const auto claim = engine.claim_path(row.path);
    StateDb& db = engine.db();
    const auto recorded = db.tracked_file(row.path);
    const auto pushed = db.push_lookup(row.path);
    if (!recorded || recorded->mtime_local != kRacyMtime || !pushed || pushed->hash_sha256 != row.hash)
      continue;
    if (file_identity(row.path) != row.file) continue;
    // A row that cannot be written stays racy: its file is read once more at the next start, no more.
    (void)db.push_upsert(row.path, pushed->remote_uid, row.hash, row.file.size, row.file.mtime_seconds());
  }
}

}  // namespace quelto::sync
