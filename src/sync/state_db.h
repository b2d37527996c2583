// The state database `sync_state.db`: for each local file the engine pushed or pulled, what it last sent
// or received. This object is the engine's `db` cell: one connection, opened without SQLite's own mutex,
// its statements, each prepared on its first use and kept with it, and one lock that each operation
// holds for its statement (the settling of recorded times holds it for one transaction of them). A row
// that cannot be written (a full disk, a file locked by another program) is kept in memory and answered
// from there until a later write gets it into the file: what the engine sent or received counts for its
// next decisions all the same. A lookup that cannot read the file fails: it is never taken for a path or
// an item the engine has not seen, which would have a save replaced or moved aside.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sync/api_records.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quelto::sync {

struct PushRow {
  std::string remote_uid;
  std::string hash_sha256;  // empty when the row holds none
};

// What the row of a remote item recorded, found by the item's uid, wherever its local path is.
struct PullRow {
  std::int32_t version_remote = 0;  // 0 for a row that only pushes wrote
  std::string updated_at_remote;    // empty for a row that only pushes wrote
  std::string hash_sha256;          // empty when the row holds none
  std::string local_path;           // the key text of the path it was recorded for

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

// What a row records of its file, brought up to date without sending or fetching anything: a racy row's
// real time once its file is known to be unchanged (racy_rows.h), or the size and time of a file found to
// hold the recorded content under another time (a touched file, a racy row read at the next start).
struct SettledTime {
  std::filesystem::path local_path;
  std::string hash_sha256;                     // the content the row must still record
  std::optional<std::int64_t> recorded_mtime;  // the time it must still record; none: whatever it records
  std::int64_t size;
  std::int64_t mtime_local;
};

// How a lookup's failure begins: the state file could not be read (held by another program past the
// busy timeout, damaged, not a database, an I/O error). It is followed by SQLite's message.
inline constexpr std::string_view kUnreadableState = "state file unreadable: ";
inline bool is_unreadable_state(std::string_view error) { return error.starts_with(kUnreadableState); }

class StateDb {
 public:
  // Opens (creating when missing) the database file and runs the schema script. A statement waits up to
  // `busy_timeout` for a file that another program holds locked.
  // Fails with "sqlite open: <cause>" or "sqlite init: <cause>".
  static Result<std::unique_ptr<StateDb>> open(
      const std::filesystem::path& file, std::chrono::milliseconds busy_timeout = std::chrono::seconds(5));
  ~StateDb();
  StateDb(const StateDb&) = delete;
  StateDb& operator=(const StateDb&) = delete;

  // Lookups answer the row, none when there is no row (or its values cannot be read as a row), or a
  // failure "state file unreadable: <SQLite's message>" when the file cannot be read.
  template <class T>
  using Lookup = Result<std::optional<T>>;
  Lookup<TrackedFile> tracked_file(const std::filesystem::path& local_path);
  Lookup<PushRow> push_lookup(const std::filesystem::path& local_path);
  Lookup<PullRow> pull_lookup(std::string_view remote_uid);
  Lookup<std::string> conflict_lookup(const std::filesystem::path& local_path);

  // Counts the spells in which lookups failed: it grows when a lookup fails after one that did not, so
  // one spell is reported once however many lookups it fails.
  std::uint64_t unreadable_spells() const { return unreadable_spells_.load(); }

  // Each writes the path's whole row. A remote item maps to one local path: a row that recorded the same
  // item under another path gives it up (its uid, version and change time), in the same transaction;
  // it keeps its hash for the conflict lookup alone, and the other lookups pass it by. An empty uid names
  // no item, so it takes no other path's row: a second path recorded with it fails on the unique uid. A
  // row that cannot be written (anything but such a refusal) is kept in memory (see above) and the
  // failure returned.
  // An upload, with the version and change time its answer gave (none: not known, so the next pass
  // fetches what it lists once). Fails with "sqlite upsert: <SQLite's message>".
  Result<void> record_upload(const std::filesystem::path& local_path, std::string_view remote_uid,
                             std::string_view hash_sha256, std::int64_t size, std::int64_t mtime_local,
                             const std::optional<ItemVersion>& remote);
  // A download. Fails with "sqlite: <SQLite's message>".
  Result<void> pull_upsert(const std::filesystem::path& local_path, std::string_view remote_uid,
                           std::string_view hash_sha256, std::int64_t size, std::int64_t mtime_local,
                           std::int32_t version_remote, std::string_view updated_at_remote);

  // Binds the rows to the drive they are recorded for: the service origin and the signed-in account.
  // Rows recorded for another are dropped, from the file and from memory, so they never vouch for a
  // file of this drive; rows recorded before any owner was bound are adopted by this one. Fails with
  // "sqlite owner: <SQLite's message>", changing nothing.
  Result<void> bind_owner(std::string_view service_origin, std::string_view account);

  // A file the engine moved from `from` to `to` itself, to follow its item: the row of `from` goes and
  // `to` gets the row given, in one transaction. Fails with "sqlite: <SQLite's message>".
  Result<void> record_move(const std::filesystem::path& from, const std::filesystem::path& to,
                           std::string_view remote_uid, std::string_view hash_sha256, std::int64_t size,
                           std::int64_t mtime_local, std::int32_t version_remote,
                           std::string_view updated_at_remote);

  // Writes each row's size and time, in one transaction, where the row still records the content (and
  // time) given; every other column stays, and a row that has gone is not brought back. A row kept in
  // memory is brought up to date there. Fails with "sqlite: <SQLite's message>", writing none to the file.
  Result<void> settle_times(const std::vector<SettledTime>& rows);

 private:
  struct Row {
    std::string remote_uid;
    std::string hash_sha256;
    std::int64_t size = 0;
    std::int64_t mtime_local = 0;
    std::optional<ItemVersion> remote;
  };

  explicit StateDb(sqlite3* connection) : connection_(connection) {}

  // The lookup's answer once it has run: a failure starts or continues a spell, an answer ends it. The
  // caller holds mutex_.
  template <class T>
  Lookup<T> answered(Lookup<T> answer);

  // SQLite's message for a write that did not go in, and whether the file refused the row (a constraint)
  // rather than failing to take it.
  struct WriteFailure {
    std::string message;
    bool refused = false;
  };
  WriteFailure write_failure() const;  // of the statement that failed last; the caller holds mutex_

  // `vacated`: the key of a row that goes in the same write (the file the engine moved from there).
  Result<void> write_row(std::string_view failure_prefix, std::string key, Row row,
                         const std::optional<std::string>& vacated = std::nullopt);
  // None when written; nothing is written otherwise. The caller holds mutex_.
  std::optional<WriteFailure> run_write(const std::string& key, const Row& row, const std::string* vacated);
  std::optional<WriteFailure> run_write_statements(const std::string& key, const Row& row,
                                                   const std::string* vacated);
  const Row* unwritten_at(const std::filesystem::path& local_path) const;  // caller holds mutex_
  // Rolls the open transaction back and fails with the prefix and SQLite's message. Caller holds mutex_.
  Error rolled_back(std::string_view failure_prefix);

  // Prepared lazily, under the lock; null until then or while preparation fails.
  struct Statements {
    sqlite3_stmt* tracked_file = nullptr;
    sqlite3_stmt* push_lookup = nullptr;
    sqlite3_stmt* pull_lookup = nullptr;
    sqlite3_stmt* conflict_lookup = nullptr;
    sqlite3_stmt* write_row = nullptr;
    sqlite3_stmt* write_row_without_uid = nullptr;
    sqlite3_stmt* settle_time = nullptr;
    sqlite3_stmt* read_owner = nullptr;
    sqlite3_stmt* write_owner = nullptr;
    sqlite3_stmt* release_item = nullptr;
    sqlite3_stmt* forget_path = nullptr;
  };

  std::mutex mutex_;
  sqlite3* connection_;
  Statements statements_;  // guarded by mutex_, like the connection
  // Rows not yet in the file, by key text; no two hold one remote item. Guarded by mutex_.
  std::map<std::string, Row> unwritten_;
  bool lookups_failing_ = false;  // guarded by mutex_
  std::atomic<std::uint64_t> unreadable_spells_{0};
};

}  // namespace quelto::sync
