#include "sync/state_db.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <utility>

#include "sync/time_text.h"
#include "sync/utf8.h"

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
            )";

constexpr const char* kTrackedFile = "SELECT size, mtime_local FROM sync_state WHERE local_path = ?1";
constexpr const char* kPushLookup = "SELECT remote_uid, hash_sha256 FROM sync_state WHERE local_path = ?1";
constexpr const char* kPullLookup =
    "SELECT version_remote, updated_at_remote FROM sync_state WHERE remote_uid = ?1";
constexpr const char* kConflictLookup = "SELECT hash_sha256 FROM sync_state WHERE local_path = ?1";
constexpr const char* kPushUpsert =
    "INSERT INTO sync_state (local_path, remote_uid, hash_sha256, size, mtime_local, kind)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, 'file')\n"
    "                 ON CONFLICT(local_path) DO UPDATE SET remote_uid=excluded.remote_uid, "
    "hash_sha256=excluded.hash_sha256, size=excluded.size, mtime_local=excluded.mtime_local";
constexpr const char* kPullUpsert =
    "INSERT INTO sync_state (local_path, remote_uid, hash_sha256, size, mtime_local, version_remote, "
    "updated_at_remote, kind)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'file')\n"
    "                 ON CONFLICT(local_path) DO UPDATE SET remote_uid=excluded.remote_uid, "
    "hash_sha256=excluded.hash_sha256, size=excluded.size, mtime_local=excluded.mtime_local, "
    "version_remote=excluded.version_remote, updated_at_remote=excluded.updated_at_remote";

// Paths are keyed by their text, invalid bytes replaced, exactly as the caller holds them.
std::string key_text(const std::filesystem::path& path) { return display_text(path); }

// One use of a statement kept with the connection: prepared on its first use, and reset with its
// bindings cleared when this goes out of scope (before the caller releases the lock), so it holds no
// read lock on the file and no bound value between uses. A statement that cannot be prepared stays
// unprepared, to be tried again on the next use, and fails this one.
class Statement {
 public:
  Statement(sqlite3* connection, sqlite3_stmt*& cached, const char* sql) {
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
    ok_ = ok_ && sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                                   SQLITE_TRANSIENT) == SQLITE_OK;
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

  // Steps once: true when a row came.
  bool row() { return ok_ && sqlite3_step(stmt_) == SQLITE_ROW; }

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
  sqlite3_stmt* stmt_ = nullptr;
  bool ok_ = false;
};

}  // namespace

Result<std::unique_ptr<StateDb>> StateDb::open(const std::filesystem::path& file) {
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
  sqlite3_busy_timeout(connection, 5000);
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
        statements_.conflict_lookup, statements_.push_upsert, statements_.pull_upsert}) {
    sqlite3_finalize(statement);
  }
  sqlite3_close(connection_);
}

bool PullRow::matches(const ApiFile& listed) const {
  return version_remote == listed.version && same_instant(updated_at_remote, listed.updated_at);
}

std::optional<TrackedFile> StateDb::tracked_file(const std::filesystem::path& local_path) {
  std::lock_guard lock(mutex_);
  Statement statement(connection_, statements_.tracked_file, kTrackedFile);
  if (!statement.text(1, key_text(local_path)).row()) return std::nullopt;
  TrackedFile file;
  if (statement.type(0) == SQLITE_INTEGER) file.size = statement.int64_column(0);
  if (statement.type(1) == SQLITE_INTEGER) file.mtime_local = statement.int64_column(1);
  return file;
}

std::optional<PushRow> StateDb::push_lookup(const std::filesystem::path& local_path) {
  std::lock_guard lock(mutex_);
  Statement statement(connection_, statements_.push_lookup, kPushLookup);
  if (!statement.text(1, key_text(local_path)).row()) return std::nullopt;
  auto uid = statement.text_column(0);
  if (!uid) return std::nullopt;
  return PushRow{std::move(*uid), statement.text_column(1).value_or("")};
}

std::optional<PullRow> StateDb::pull_lookup(std::string_view remote_uid) {
  std::lock_guard lock(mutex_);
  Statement statement(connection_, statements_.pull_lookup, kPullLookup);
  if (!statement.text(1, remote_uid).row()) return std::nullopt;
  PullRow row;
  if (statement.type(0) == SQLITE_INTEGER) {
    const std::int64_t version = statement.int64_column(0);
    if (version < INT32_MIN || version > INT32_MAX) return std::nullopt;
    row.version_remote = static_cast<std::int32_t>(version);
  } else if (statement.type(0) != SQLITE_NULL) {
    return std::nullopt;
  }
  if (statement.type(1) != SQLITE_NULL) {
    auto updated_at = statement.text_column(1);
    if (!updated_at) return std::nullopt;
    row.updated_at_remote = std::move(*updated_at);
  }
  return row;
}

std::optional<std::string> StateDb::conflict_lookup(const std::filesystem::path& local_path) {
  std::lock_guard lock(mutex_);
  Statement statement(connection_, statements_.conflict_lookup, kConflictLookup);
  if (!statement.text(1, key_text(local_path)).row()) return std::nullopt;
  return statement.text_column(0);
}

Result<void> StateDb::push_upsert(const std::filesystem::path& local_path, std::string_view remote_uid,
                                  std::string_view hash_sha256, std::int64_t size, std::int64_t mtime_local) {
  std::lock_guard lock(mutex_);
  Statement statement(connection_, statements_.push_upsert, kPushUpsert);
  statement.text(1, key_text(local_path))
      .text(2, remote_uid)
      .text(3, hash_sha256)
      .int64(4, size)
      .int64(5, mtime_local);
  if (!statement.run()) return fail(std::string("sqlite upsert: ") + sqlite3_errmsg(connection_));
  return {};
}

Result<void> StateDb::record_upload(const std::filesystem::path& local_path, std::string_view remote_uid,
                                    std::string_view hash_sha256, std::int64_t size, std::int64_t mtime_local,
                                    const std::optional<PullRow>& remote) {
  if (!remote) return push_upsert(local_path, remote_uid, hash_sha256, size, mtime_local);
  return write_whole_row("sqlite upsert: ", local_path, remote_uid, hash_sha256, size, mtime_local,
                         remote->version_remote, remote->updated_at_remote);
}

Result<void> StateDb::pull_upsert(const std::filesystem::path& local_path, std::string_view remote_uid,
                                  std::string_view hash_sha256, std::int64_t size, std::int64_t mtime_local,
                                  std::int32_t version_remote, std::string_view updated_at_remote) {
  return write_whole_row("sqlite: ", local_path, remote_uid, hash_sha256, size, mtime_local, version_remote,
                         updated_at_remote);
}

// The pull upsert's statement, which replaces every column but the path and the kind.
Result<void> StateDb::write_whole_row(std::string_view failure_prefix,
                                      const std::filesystem::path& local_path, std::string_view remote_uid,
                                      std::string_view hash_sha256, std::int64_t size,
                                      std::int64_t mtime_local, std::int32_t version_remote,
                                      std::string_view updated_at_remote) {
  std::lock_guard lock(mutex_);
  Statement statement(connection_, statements_.pull_upsert, kPullUpsert);
  statement.text(1, key_text(local_path))
      .text(2, remote_uid)
      .text(3, hash_sha256)
      .int64(4, size)
      .int64(5, mtime_local)
      .int32(6, version_remote)
      .text(7, updated_at_remote);
  if (!statement.run()) return fail(std::string(failure_prefix) + sqlite3_errmsg(connection_));
  return {};
}

std::int64_t file_mtime_secs(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || status.st_mtim.tv_sec < 0) return 0;
  return status.st_mtim.tv_sec;
}

}  // namespace quelto::sync
