// The state database `sync_state.db`: for each local file the engine pushed or pulled, what it last sent
// or received. This object is the engine's `db` cell: one connection, opened without SQLite's own mutex,
// its six statements, each prepared on its first use and kept with it, and one lock that each operation
// holds for exactly one statement, from its preparation or binding to its reset.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "sync/api_records.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quelto::sync {

struct PushRow {
  std::string remote_uid;
  std::string hash_sha256;  // empty when the row holds none
};

// What a row holds of the remote item's version; a service answer's version and change time as well.
struct PullRow {
  std::int32_t version_remote = 0;  // 0 for a row that only pushes wrote
  std::string updated_at_remote;    // empty for a row that only pushes wrote

  bool known() const { return version_remote != 0 || !updated_at_remote.empty(); }
  // Whether the row recorded the version the service lists now: the same version number and change
  // time, the times compared as instants.
  bool matches(const ApiFile& listed) const;
};

// What a row recorded of the local file it was written for. A column that is not an integer reads as -1,
// which no file matches.
struct TrackedFile {
  std::int64_t size = -1;
  std::int64_t mtime_local = -1;
};

class StateDb {
 public:
  // Opens (creating when missing) the database file and runs the schema script.
  // Fails with "sqlite open: <cause>" or "sqlite init: <cause>".
  static Result<std::unique_ptr<StateDb>> open(const std::filesystem::path& file);
  ~StateDb();
  StateDb(const StateDb&) = delete;
  StateDb& operator=(const StateDb&) = delete;

  // Lookups read a failure as an absent row.
  std::optional<TrackedFile> tracked_file(const std::filesystem::path& local_path);
  std::optional<PushRow> push_lookup(const std::filesystem::path& local_path);
  std::optional<PullRow> pull_lookup(std::string_view remote_uid);
  std::optional<std::string> conflict_lookup(const std::filesystem::path& local_path);

  // Records an upload; a row that a download wrote keeps its remote version and change time.
  // Fails with "sqlite upsert: <SQLite's message>".
  Result<void> push_upsert(const std::filesystem::path& local_path, std::string_view remote_uid,
                           std::string_view hash_sha256, std::int64_t size, std::int64_t mtime_local);

  // Records an upload. With the version and change time that the service's answer gave, the row is
  // written whole, as a download writes it, so the next pull pass does not fetch back what was just
  // sent; without them, as the push upsert writes it. Fails with "sqlite upsert: <SQLite's message>".
  Result<void> record_upload(const std::filesystem::path& local_path, std::string_view remote_uid,
                             std::string_view hash_sha256, std::int64_t size, std::int64_t mtime_local,
                             const std::optional<PullRow>& remote);

  // Records a download. Fails with "sqlite: <SQLite's message>".
  Result<void> pull_upsert(const std::filesystem::path& local_path, std::string_view remote_uid,
                           std::string_view hash_sha256, std::int64_t size, std::int64_t mtime_local,
                           std::int32_t version_remote, std::string_view updated_at_remote);

 private:
  explicit StateDb(sqlite3* connection) : connection_(connection) {}

  Result<void> write_whole_row(std::string_view failure_prefix, const std::filesystem::path& local_path,
                               std::string_view remote_uid, std::string_view hash_sha256, std::int64_t size,
                               std::int64_t mtime_local, std::int32_t version_remote,
                               std::string_view updated_at_remote);

  // Prepared lazily, under the lock; null until then or while preparation fails.
  struct Statements {
    sqlite3_stmt* tracked_file = nullptr;
    sqlite3_stmt* push_lookup = nullptr;
    sqlite3_stmt* pull_lookup = nullptr;
    sqlite3_stmt* conflict_lookup = nullptr;
    sqlite3_stmt* push_upsert = nullptr;
    sqlite3_stmt* pull_upsert = nullptr;
  };

  std::mutex mutex_;
  sqlite3* connection_;
  Statements statements_;  // guarded by mutex_, like the connection
};

// The file's modification time in whole seconds since the Unix epoch, following links; 0 when its
// status cannot be read or the time lies before the epoch.
std::int64_t file_mtime_secs(const std::filesystem::path& path);

}  // namespace quelto::sync
