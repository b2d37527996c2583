#include "sync/state_db.h"

#include <sqlite3.h>

#include <utility>

#include "common/utf8.h"
#include "sync/time_text.h"

namespace quelto::sync {
namespace {

// SQLite keeps the table's text in its catalogue as written here, so the layout is part of the file.
constexpr const char* kSchemaScript = R"(
            CREATE TABLE IF NOT EXISTS sync_state (
                local_path        TEXT PRIMARY KEY,
                remote_uid        TEXT UNIQUE,
                hash_sha256       TEXT,
                size              INTEGER,
                mtime_local       INTEGER,
                version_remote    INTEGER,
                updated_at_remote TEXT,
                kind              TEXT NOT NULL DEFAULT 'file'
            );
            CREATE INDEX IF NOT EXISTS idx_sync_state_uid ON sync_state(remote_uid);
            CREATE TABLE IF NOT EXISTS sync_owner (
                id                INTEGER PRIMARY KEY CHECK (id = 1),
                service_origin    TEXT NOT NULL,
                account           TEXT NOT NULL
            );
            )";

constexpr const char* kReadOwner = "SELECT service_origin, account FROM sync_owner WHERE id = 1";
constexpr const char* kWriteOwner =
    "INSERT OR REPLACE INTO sync_owner (id, service_origin, account) VALUES (1, ?1, ?2)";

// A row that gave its item up vouches for no file: the scan hands that file to the push, which decides
// by the service's namesake, as for a file never synchronised.
constexpr const char* kTrackedFile =
    "SELECT size, mtime_local FROM sync_state WHERE local_path = ?1 AND remote_uid IS NOT NULL";
constexpr const char* kPushLookup = "SELECT remote_uid, hash_sha256 FROM sync_state WHERE local_path = ?1";
constexpr const char* kPullLookup =
    "SELECT version_remote, updated_at_remote, hash_sha256, local_path FROM sync_state WHERE remote_uid = ?1";
constexpr const char* kConflictLookup = "SELECT hash_sha256 FROM sync_state WHERE local_path = ?1";
// A remote item maps to one local path: a row of the same item under another path (the folder moved,
// another folder chosen, the item renamed on the service) gives the item up first, so the unique uid
// never refuses the new row. It keeps the content it recorded for its path, for the conflict lookup
// alone: when two names were swapped on the service, the file there is replaced in turn, and is known
// for what the engine wrote, not taken for a save of the user's.
constexpr const char* kReleaseItem =
    "UPDATE sync_state SET remote_uid = NULL, version_remote = NULL, updated_at_remote = NULL "
    "WHERE remote_uid = ?1 AND local_path <> ?2";
// The row of a file the engine moved itself: nothing stands at its old path any more.
constexpr const char* kForgetPath = "DELETE FROM sync_state WHERE local_path = ?1";
// REPLACE removes the path's own row.
constexpr const char* kWriteRow =
    "INSERT OR REPLACE INTO sync_state (local_path, remote_uid, hash_sha256, size, mtime_local, "
    "version_remote, updated_at_remote, kind)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'file')";

// An empty uid is what an answer without one leaves: no item, so no other path's row may go for it. Only
// the path's own row is replaced, and a second path recorded without a uid fails on the unique uid.
constexpr const char* kWriteRowWithoutUid =
    "INSERT INTO sync_state (local_path, remote_uid, hash_sha256, size, mtime_local, version_remote, "
    "updated_at_remote, kind)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'file')\n"
    "                 ON CONFLICT(local_path) DO UPDATE SET remote_uid=excluded.remote_uid, "
    "hash_sha256=excluded.hash_sha256, size=excluded.size, mtime_local=excluded.mtime_local, "
    "version_remote=excluded.version_remote, updated_at_remote=excluded.updated_at_remote";

// An UPDATE, not the whole row: the remote version and change time the row holds stay, and a row that a
// write for the same item under another path has taken away is not brought back.
constexpr const char* kSettleTime =
    "UPDATE sync_state SET size = ?4, mtime_local = ?5 "
    "WHERE local_path = ?1 AND hash_sha256 = ?2 AND (?3 IS NULL OR mtime_local = ?3)";

// Paths are keyed by their text, invalid bytes replaced, exactly as the caller holds them.
std::string key_text(const std::filesystem::path& path) { return display_text(path); }

// One use of a statement kept with the connection: prepared on its first use, and reset with its
// bindings cleared when this goes out of scope (before the caller releases the lock), so it holds no
// read lock on the file and no bound value between uses. A statement that cannot be prepared stays
// unprepared, to be tried again on the next use, and fails this one.
class Statement {
 public:
  Statement(sqlite3* connection, sqlite3_stmt*& cached, const char* sql) : connection_(connection) {
    if (!cached) sqlite3_prepare_v2(connection, sql, -1, &cached, nullptr);  // leaves it null on failure
    stmt_ = cached;
    ok_ = stmt_ != nullptr;
  }
  ~Statement() {
    if (!stmt_) return;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& text(int index, std::string_view value) {
    // An empty view may point nowhere, which SQLite would bind as NULL.
    ok_ = ok_ && sqlite3_bind_text(stmt_, index, value.empty() ? "" : value.data(),
                                   static_cast<int>(value.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    return *this;
  }
  Statement& int64(int index, std::int64_t value) {
    ok_ = ok_ && sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK;
    return *this;
  }
  Statement& int32(int index, std::int32_t value) {
    ok_ = ok_ && sqlite3_bind_int(stmt_, index, value) == SQLITE_OK;
    return *this;
  }
  Statement& null(int index) {
    ok_ = ok_ && sqlite3_bind_null(stmt_, index) == SQLITE_OK;
    return *this;
  }

  // Steps once: true when a row came, false when the statement has none; a failure to prepare, bind or
  // step is the file that could not be read.
  Result<bool> row() {
    const int rc = ok_ ? sqlite3_step(stmt_) : SQLITE_ERROR;
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(std::string(kUnreadableState) + sqlite3_errmsg(connection_));
  }

  // Steps to the end; false on any failure.
  bool run() {
    if (!ok_) return false;
    int rc;
    while ((rc = sqlite3_step(stmt_)) == SQLITE_ROW) {
    }
    return rc == SQLITE_DONE;
  }

  int type(int column) const { return sqlite3_column_type(stmt_, column); }

  // The column as text when it is stored as valid UTF-8 text.
  std::optional<std::string> text_column(int column) const {
    if (type(column) != SQLITE_TEXT) return std::nullopt;
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    std::string value(data, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
    if (!is_valid_utf8(value)) return std::nullopt;
    return value;
  }

  std::int64_t int64_column(int column) const { return sqlite3_column_int64(stmt_, column); }

 private:
  sqlite3* connection_;
  sqlite3_stmt* stmt_ = nullptr;
  bool ok_ = false;
};

}  // namespace

Result<std::unique_ptr<StateDb>> StateDb::open(const std::filesystem::path& file,
                                               std::chrono::milliseconds busy_timeout) {
  const std::string& name = file.native();
  // SQLite takes a C string: a NUL inside would silently name another file.
  if (name.find('\0') != std::string::npos) return fail("sqlite open: path contains a NUL byte");
  sqlite3* connection = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(name.c_str(), &connection, flags, nullptr) != SQLITE_OK) {
    std::string cause = connection ? sqlite3_errmsg(connection) : sqlite3_errstr(SQLITE_NOMEM);
    sqlite3_close(connection);
    return fail("sqlite open: " + cause);
  }
  sqlite3_extended_result_codes(connection, 1);
  sqlite3_busy_timeout(connection, static_cast<int>(busy_timeout.count()));
  if (sqlite3_exec(connection, kSchemaScript, nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::string cause = sqlite3_errmsg(connection);
    sqlite3_close(connection);
    return fail("sqlite init: " + cause);
  }
  return std::unique_ptr<StateDb>(new StateDb(connection));
}

StateDb::~StateDb() {
  // The connection closes only once none of its statements is left.
  for (sqlite3_stmt* statement :
       {statements_.tracked_file, statements_.push_lookup, statements_.pull_lookup,
        statements_.conflict_lookup, statements_.write_row, statements_.write_row_without_uid,
        statements_.settle_time, statements_.read_owner, statements_.write_owner, statements_.release_item,
        statements_.forget_path}) {
    sqlite3_finalize(statement);
  }
  sqlite3_close(connection_);
}

bool PullRow::matches(const ApiFile& listed) const {
  return version_remote == listed.version && same_instant(updated_at_remote, listed.updated_at);
}

const StateDb::Row* StateDb::unwritten_at(const std::filesystem::path& local_path) const {
  const auto it = unwritten_.find(key_text(local_path));
  return it == unwritten_.end() ? nullptr : &it->second;
}

template <class T>
StateDb::Lookup<T> StateDb::answered(Lookup<T> answer) {
  if (answer.ok()) {
    lookups_failing_ = false;
  } else if (!lookups_failing_) {
    lookups_failing_ = true;
    ++unreadable_spells_;
  }
  return answer;
}

StateDb::Lookup<TrackedFile> StateDb::tracked_file(const std::filesystem::path& local_path) {
  std::lock_guard lock(mutex_);
  if (const Row* row = unwritten_at(local_path))
    return std::optional(TrackedFile{row->size, row->mtime_local});
  Statement statement(connection_, statements_.tracked_file, kTrackedFile);
  auto found = statement.text(1, key_text(local_path)).row();
  if (!found) return answered<TrackedFile>(std::move(found).take_error());
  if (!*found) return answered<TrackedFile>(std::optional<TrackedFile>());
  TrackedFile file;
  if (statement.type(0) == SQLITE_INTEGER) file.size = statement.int64_column(0);
  if (statement.type(1) == SQLITE_INTEGER) file.mtime_local = statement.int64_column(1);
  return answered<TrackedFile>(std::optional(file));
}

StateDb::Lookup<PushRow> StateDb::push_lookup(const std::filesystem::path& local_path) {
  std::lock_guard lock(mutex_);
  if (const Row* row = unwritten_at(local_path))
    return std::optional(PushRow{row->remote_uid, row->hash_sha256});
  Statement statement(connection_, statements_.push_lookup, kPushLookup);
  auto found = statement.text(1, key_text(local_path)).row();
  if (!found) return answered<PushRow>(std::move(found).take_error());
  auto uid = *found ? statement.text_column(0) : std::nullopt;
  if (!uid) return answered<PushRow>(std::optional<PushRow>());
  return answered<PushRow>(std::optional(PushRow{std::move(*uid), statement.text_column(1).value_or("")}));
}

StateDb::Lookup<PullRow> StateDb::pull_lookup(std::string_view remote_uid) {
  std::lock_guard lock(mutex_);
  for (const auto& [key, row] : unwritten_) {
    if (row.remote_uid != remote_uid) continue;
    const ItemVersion version = row.remote.value_or(ItemVersion{});
    return std::optional(PullRow{version.version, version.updated_at, row.hash_sha256, key});
  }
  Statement statement(connection_, statements_.pull_lookup, kPullLookup);
  auto found = statement.text(1, remote_uid).row();
  if (!found) return answered<PullRow>(std::move(found).take_error());
  if (!*found) return answered<PullRow>(std::optional<PullRow>());
  // Values of the wrong type are no row the engine wrote: the row reads as absent.
  PullRow row;
  if (statement.type(0) == SQLITE_INTEGER) {
    const std::int64_t version = statement.int64_column(0);
    if (version < INT32_MIN || version > INT32_MAX) return answered<PullRow>(std::optional<PullRow>());
    row.version_remote = static_cast<std::int32_t>(version);
  } else if (statement.type(0) != SQLITE_NULL) {
    return answered<PullRow>(std::optional<PullRow>());
  }
  if (statement.type(1) != SQLITE_NULL) {
    auto updated_at = statement.text_column(1);
    if (!updated_at) return answered<PullRow>(std::optional<PullRow>());
    row.updated_at_remote = std::move(*updated_at);
  }
  row.hash_sha256 = statement.text_column(2).value_or("");
  row.local_path = statement.text_column(3).value_or("");
  return answered<PullRow>(std::optional(std::move(row)));
}

StateDb::Lookup<std::string> StateDb::conflict_lookup(const std::filesystem::path& local_path) {
  std::lock_guard lock(mutex_);
  if (const Row* row = unwritten_at(local_path)) return std::optional(row->hash_sha256);
  Statement statement(connection_, statements_.conflict_lookup, kConflictLookup);
  auto found = statement.text(1, key_text(local_path)).row();
  if (!found) return answered<std::string>(std::move(found).take_error());
  return answered<std::string>(*found ? statement.text_column(0) : std::nullopt);
}

Result<void> StateDb::record_upload(const std::filesystem::path& local_path, std::string_view remote_uid,
                                    std::string_view hash_sha256, std::int64_t size, std::int64_t mtime_local,
                                    const std::optional<ItemVersion>& remote) {
  return write_row("sqlite upsert: ", key_text(local_path),
                   Row{std::string(remote_uid), std::string(hash_sha256), size, mtime_local, remote});
}

Result<void> StateDb::pull_upsert(const std::filesystem::path& local_path, std::string_view remote_uid,
                                  std::string_view hash_sha256, std::int64_t size, std::int64_t mtime_local,
                                  std::int32_t version_remote, std::string_view updated_at_remote) {
  return write_row("sqlite: ", key_text(local_path),
                   Row{std::string(remote_uid), std::string(hash_sha256), size, mtime_local,
                       ItemVersion{version_remote, std::string(updated_at_remote)}});
}

Result<void> StateDb::record_move(const std::filesystem::path& from, const std::filesystem::path& to,
                                  std::string_view remote_uid, std::string_view hash_sha256,
                                  std::int64_t size, std::int64_t mtime_local, std::int32_t version_remote,
                                  std::string_view updated_at_remote) {
  return write_row("sqlite: ", key_text(to),
                   Row{std::string(remote_uid), std::string(hash_sha256), size, mtime_local,
                       ItemVersion{version_remote, std::string(updated_at_remote)}},
                   key_text(from));
}

StateDb::WriteFailure StateDb::write_failure() const {
  return WriteFailure{sqlite3_errmsg(connection_),
                      (sqlite3_extended_errcode(connection_) & 0xff) == SQLITE_CONSTRAINT};
}

std::optional<StateDb::WriteFailure> StateDb::run_write(const std::string& key, const Row& row,
                                                        const std::string* vacated) {
  // One transaction: no reader of the file sees the item given up and not yet recorded again.
  if (sqlite3_exec(connection_, "SAVEPOINT write_row", nullptr, nullptr, nullptr) != SQLITE_OK)
    return write_failure();
  auto failure = run_write_statements(key, row, vacated);
  if (!failure && sqlite3_exec(connection_, "RELEASE write_row", nullptr, nullptr, nullptr) != SQLITE_OK)
    failure = write_failure();
  if (failure) {
    sqlite3_exec(connection_, "ROLLBACK TO write_row", nullptr, nullptr, nullptr);
    sqlite3_exec(connection_, "RELEASE write_row", nullptr, nullptr, nullptr);
  }
  return failure;
}

std::optional<StateDb::WriteFailure> StateDb::run_write_statements(const std::string& key, const Row& row,
                                                                   const std::string* vacated) {
  if (vacated) {
    Statement forget(connection_, statements_.forget_path, kForgetPath);
    if (!forget.text(1, *vacated).run()) return write_failure();
  }
  // An empty uid names no item: it gives no other path's row up.
  const bool without_uid = row.remote_uid.empty();
  if (!without_uid) {
    Statement release(connection_, statements_.release_item, kReleaseItem);
    if (!release.text(1, row.remote_uid).text(2, key).run()) return write_failure();
  }
  Statement statement(connection_, without_uid ? statements_.write_row_without_uid : statements_.write_row,
                      without_uid ? kWriteRowWithoutUid : kWriteRow);
  statement.text(1, key)
      .text(2, row.remote_uid)
      .text(3, row.hash_sha256)
      .int64(4, row.size)
      .int64(5, row.mtime_local);
  if (row.remote) {
    statement.int32(6, row.remote->version).text(7, row.remote->updated_at);
  } else {
    statement.null(6).null(7);
  }
  // The message and the code are read before the statement is reset.
  if (!statement.run()) return write_failure();
  return std::nullopt;
}

// The new row, then the rows kept in memory, once the file takes writes again: one hold of the lock for
// them all, so no lookup sees a row half moved. Each kept row is older than the new one and shares
// neither its path nor its item, so the order cannot undo the new row. A row the file refuses (a second
// path without a uid) would be refused again at every write: it is not kept.
Result<void> StateDb::write_row(std::string_view failure_prefix, std::string key, Row row,
                                const std::optional<std::string>& vacated) {
  std::lock_guard lock(mutex_);
  std::erase_if(unwritten_, [&](const auto& kept) {
    return kept.first == key || (!row.remote_uid.empty() && kept.second.remote_uid == row.remote_uid) ||
           kept.first == vacated;
  });
  if (auto failure = run_write(key, row, vacated ? &*vacated : nullptr)) {
    // Kept in memory, a moved row answers for its new path only; the file's row of the old path stays
    // until a write gets in, and speaks of a file that is no longer there.
    if (!failure->refused) unwritten_.emplace(std::move(key), std::move(row));
    return fail(std::string(failure_prefix) + failure->message);
  }
  for (auto it = unwritten_.begin(); it != unwritten_.end();) {
    if (const auto failure = run_write(it->first, it->second, nullptr); failure && !failure->refused) break;
    it = unwritten_.erase(it);
  }
  return {};
}

Error StateDb::rolled_back(std::string_view failure_prefix) {
  // The message is read before the rollback replaces it.
  std::string cause = sqlite3_errmsg(connection_);
  sqlite3_exec(connection_, "ROLLBACK", nullptr, nullptr, nullptr);
  return fail(std::string(failure_prefix) + cause);
}

Result<void> StateDb::bind_owner(std::string_view service_origin, std::string_view account) {
  std::lock_guard lock(mutex_);
  const auto failed = [&] { return rolled_back("sqlite owner: "); };
  // Written at once: another start reading the owner meanwhile must not adopt the old one.
  if (sqlite3_exec(connection_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return failed();
  std::optional<std::pair<std::string, std::string>> recorded;
  {
    Statement read(connection_, statements_.read_owner, kReadOwner);
    const auto found = read.row();
    if (!found) return failed();
    if (*found) recorded.emplace(read.text_column(0).value_or(""), read.text_column(1).value_or(""));
  }
  if (recorded && recorded->first == service_origin && recorded->second == account) {
    if (sqlite3_exec(connection_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return failed();
    return {};
  }
  // A state file without an owner comes from before rows had one: this start adopts its rows, as they
  // were written for the drive the program used until now. Another owner's rows say nothing of this one.
  if (recorded && sqlite3_exec(connection_, "DELETE FROM sync_state", nullptr, nullptr, nullptr) != SQLITE_OK)
    return failed();
  if (Statement write(connection_, statements_.write_owner, kWriteOwner);
      !write.text(1, service_origin).text(2, account).run()) {
    return failed();
  }
  if (sqlite3_exec(connection_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return failed();
  if (recorded) unwritten_.clear();
  return {};
}

Result<void> StateDb::settle_times(const std::vector<SettledTime>& rows) {
  std::lock_guard lock(mutex_);
  // One transaction for the lot: a row each would cost a write to disk each.
  const auto failed = [&] { return rolled_back("sqlite: "); };
  if (sqlite3_exec(connection_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return failed();
  for (const auto& row : rows) {
    std::string key = key_text(row.local_path);
    // A row kept in memory is newer than the file's row of its path: it alone is brought up to date.
    if (const auto kept = unwritten_.find(key); kept != unwritten_.end()) {
      Row& held = kept->second;
      if (held.hash_sha256 == row.hash_sha256 &&
          (!row.recorded_mtime || held.mtime_local == *row.recorded_mtime)) {
        held.size = row.size;
        held.mtime_local = row.mtime_local;
      }
      continue;
    }
    Statement statement(connection_, statements_.settle_time, kSettleTime);
    statement.text(1, key).text(2, row.hash_sha256);
    if (row.recorded_mtime) {
      statement.int64(3, *row.recorded_mtime);
    } else {
      statement.null(3);
    }
    statement.int64(4, row.size).int64(5, row.mtime_local);
    if (!statement.run()) return failed();
  }
  if (sqlite3_exec(connection_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return failed();
  return {};
}

}  // namespace quelto::sync
