#include "sync/renamed_item.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include "common/utf8.h"
#include "sync/download_target.h"
#include "sync/file_hash.h"
#include "sync/file_identity.h"
#include "sync/path_components.h"

namespace quelto::sync {

bool listed_elsewhere(const SyncEngineRef& engine, const PullRow& row,
                      const std::filesystem::path& local_path) {
  if (row.local_path.empty() || row.local_path == display_text(local_path)) return false;
  // A row in another folder (the folder moved, another chosen) is no name of this one: its file is left
  // where it is.
  return relative_to(std::filesystem::path(row.local_path), engine.settings().folder).has_value();
}

Result<bool> follow_rename(const SyncEngineRef& engine, const ApiFile& item, const PullRow& row,
                           const std::filesystem::path& local_path) {
  if (row.hash_sha256.empty() || !listed_elsewhere(engine, row, local_path)) return false;
  const std::filesystem::path from = row.local_path;
  const std::filesystem::path folder = engine.settings().folder;
  // Only a regular file reached through no link, moved to a free name no link leads to.
  struct stat there {};
  if (::lstat(local_path.c_str(), &there) == 0 || errno != ENOENT) return false;
  if (!check_download_target(folder, local_path) || !check_download_target(folder, from)) return false;
  const auto old_claim = engine.try_claim_path(from);
  if (!old_claim) return false;

  const auto looked_at = std::chrono::system_clock::now();
  struct stat before {};
  if (::lstat(from.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return false;
  const auto hash = hash_file(from);
  struct stat after {};
  // A save since the row was written is the user's: it stays under its name, the item comes down.
  if (!hash || *hash != row.hash_sha256 || ::lstat(from.c_str(), &after) != 0 || !same_state(before, after))
    return false;

  create_directories_below(folder, local_path.parent_path());  // a failure shows in the rename
  const FileIdentity file = identity_of(after);
  engine.sentinels().touch_sentinel(local_path, file);
  if (auto moved = rename_without_replacing(from, local_path); !moved) return fail("move: " + moved.error());

  const bool same_version = row.known() && row.version_remote == item.version;
  const std::int64_t mtime = engine.racy_rows().mtime_to_record(local_path, file, *hash, looked_at);
  if (auto recorded = engine.db().record_move(from, local_path, item.uid, *hash, file.size, mtime,
                                              same_version ? item.version : row.version_remote,
                                              same_version ? item.updated_at : row.updated_at_remote);
      !recorded) {
    return std::move(recorded).take_error();
  }
  engine.emit_activity("pull", local_path, "Spostato da " + display_text(from));
  return true;
}

}  // namespace quelto::sync
