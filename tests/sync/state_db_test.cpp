#include "sync/state_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <thread>

#include "raw_db.h"
#include "test_support.h"

namespace quelto::sync {
namespace {

using testing::found;
using testing::RawDb;
using testing::TempDir;

class StateDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = StateDb::open(file_);
    ASSERT_TRUE(opened.ok()) << opened.error();
    db_ = std::move(*opened);
  }

  TempDir dir_;
  std::filesystem::path file_ = dir_.path() / "sync_state.db";
  std::unique_ptr<StateDb> db_;
};

TEST_F(StateDatabase, SchemaIsStoredWithItsLayout) {
  RawDb raw(file_);
  EXPECT_EQ(raw.column("SELECT sql FROM sqlite_master WHERE name = 'sync_state'"),
            std::vector<std::string>{"CREATE TABLE sync_state (\n"
                                     "                local_path        TEXT PRIMARY KEY,\n"
                                     "                remote_uid        TEXT UNIQUE,\n"
                                     "                hash_sha256       TEXT,\n"
                                     "                size              INTEGER,\n"
                                     "                mtime_local       INTEGER,\n"
                                     "                version_remote    INTEGER,\n"
                                     "                updated_at_remote TEXT,\n"
                                     "                kind              TEXT NOT NULL DEFAULT 'file'\n"
                                     "            )"});
  EXPECT_EQ(raw.column("SELECT sql FROM sqlite_master WHERE name = 'idx_sync_state_uid'"),
            std::vector<std::string>{"CREATE INDEX idx_sync_state_uid ON sync_state(remote_uid)"});
}

TEST_F(StateDatabase, ReopeningKeepsRows) {
  ASSERT_TRUE(db_->record_upload("/f/a", "u1", "h1", 3, 7, std::nullopt).ok());
  db_.reset();
  auto reopened = StateDb::open(file_);
  ASSERT_TRUE(reopened.ok()) << reopened.error();
  EXPECT_TRUE(found((*reopened)->tracked_file("/f/a")));
  EXPECT_FALSE(found((*reopened)->tracked_file("/f/b")));
}

TEST_F(StateDatabase, AnUploadIsRecordedWithTheVersionItsAnswerGave) {
  ASSERT_TRUE(db_->pull_upsert("/f/a", "u0", "h0", 1, 1, 4, "2024-01-01T00:00:00Z").ok());
  ASSERT_TRUE(db_->record_upload("/f/a", "u1", "h1", 3, 7, ItemVersion{5, "2024-02-02T00:00:00.000Z"}).ok());
  const auto pulled = found(db_->pull_lookup("u1"));
  ASSERT_TRUE(pulled);
  EXPECT_EQ(pulled->version_remote, 5);
  EXPECT_EQ(pulled->updated_at_remote, "2024-02-02T00:00:00.000Z");
  EXPECT_EQ(pulled->hash_sha256, "h1");
  EXPECT_EQ(pulled->local_path, "/f/a");
  EXPECT_FALSE(found(db_->pull_lookup("u0")));
  const auto tracked = found(db_->tracked_file("/f/a"));
  ASSERT_TRUE(tracked);
  EXPECT_EQ(tracked->size, 3);
  EXPECT_EQ(tracked->mtime_local, 7);

  // Without a version in the answer, none is recorded: the version of the row before belongs to what
  // was there before the upload.
  ASSERT_TRUE(db_->record_upload("/f/a", "u1", "h2", 4, 8, std::nullopt).ok());
  const auto unknown = found(db_->pull_lookup("u1"));
  EXPECT_FALSE(unknown->known());
  EXPECT_EQ(found(db_->conflict_lookup("/f/a")), "h2");
  RawDb raw(file_);
  EXPECT_EQ(raw.column(
                "SELECT ifnull(version_remote, 'NULL') || ' ' || ifnull(updated_at_remote, 'NULL') || ' ' || "
                "size || ' ' || mtime_local || ' ' || kind FROM sync_state"),
            std::vector<std::string>{"NULL NULL 4 8 file"});

  // Size and time that are no integers match no file.
  raw.exec("UPDATE sync_state SET size = NULL, mtime_local = 'x' WHERE local_path = '/f/a'");
  EXPECT_EQ(found(db_->tracked_file("/f/a"))->size, -1);
  EXPECT_EQ(found(db_->tracked_file("/f/a"))->mtime_local, -1);
}

TEST_F(StateDatabase, ARowFollowsItsItemToAnotherPath) {
  // The item recorded at /f/old is written at /f/new (the folder moved, the item renamed on the
  // service), where another item was recorded before.
  ASSERT_TRUE(db_->pull_upsert("/f/old", "u9", "h", 1, 1, 1, "t").ok());
  ASSERT_TRUE(db_->pull_upsert("/f/new", "u8", "h8", 1, 1, 1, "t").ok());
  ASSERT_TRUE(db_->pull_upsert("/f/new", "u9", "h", 1, 1, 2, "t2").ok());
  EXPECT_EQ(found(db_->pull_lookup("u9"))->local_path, "/f/new");
  EXPECT_EQ(found(db_->pull_lookup("u9"))->version_remote, 2);
  EXPECT_FALSE(found(db_->pull_lookup("u8")));
  // The old path keeps what the engine wrote there for the conflict lookup alone: a file still holding
  // it is known for the engine's, and vouched for by nothing else.
  EXPECT_FALSE(found(db_->tracked_file("/f/old")));
  EXPECT_FALSE(found(db_->push_lookup("/f/old")));
  EXPECT_EQ(found(db_->conflict_lookup("/f/old")), "h");

  // An upload's record moves it the same way.
  ASSERT_TRUE(db_->record_upload("/f/newer", "u9", "h2", 2, 2, std::nullopt).ok());
  RawDb raw(file_);
  EXPECT_EQ(raw.column("SELECT local_path || ' ' || ifnull(remote_uid, '-') || ' ' || hash_sha256 "
                       "FROM sync_state ORDER BY local_path"),
            (std::vector<std::string>{"/f/new - h", "/f/newer u9 h2", "/f/old - h"}));

  // A file the engine moved itself leaves nothing at its old path.
  ASSERT_TRUE(db_->record_move("/f/newer", "/f/moved", "u9", "h2", 2, 2, 3, "t3").ok());
  EXPECT_EQ(raw.column("SELECT local_path || ' ' || ifnull(remote_uid, '-') FROM sync_state "
                       "ORDER BY local_path"),
            (std::vector<std::string>{"/f/moved u9", "/f/new -", "/f/old -"}));
}

TEST_F(StateDatabase, RowThatCannotBeWrittenIsAnsweredFromMemoryUntilWritten) {
  ASSERT_TRUE(db_->pull_upsert("/f/a", "u1", "h1", 1, 1, 1, "t1").ok());
  RawDb raw(file_);
  raw.exec("ALTER TABLE sync_state RENAME TO elsewhere");  // no write goes into the file
  EXPECT_EQ(db_->record_upload("/f/a", "u1", "h2", 2, 2, ItemVersion{2, "t2"}).error(),
            "sqlite upsert: no such table: sync_state");
  EXPECT_EQ(db_->pull_upsert("/f/c", "u3", "h3", 3, 3, 3, "t3").error(), "sqlite: no such table: sync_state");
  raw.exec("ALTER TABLE elsewhere RENAME TO sync_state");

  // What was sent counts, over what the file still holds.
  EXPECT_EQ(found(db_->push_lookup("/f/a"))->hash_sha256, "h2");
  EXPECT_EQ(found(db_->conflict_lookup("/f/a")), "h2");
  EXPECT_EQ(found(db_->tracked_file("/f/a"))->size, 2);
  EXPECT_EQ(found(db_->pull_lookup("u1"))->version_remote, 2);
  EXPECT_EQ(found(db_->pull_lookup("u3"))->local_path, "/f/c");
  EXPECT_EQ(raw.column("SELECT hash_sha256 FROM sync_state"), std::vector<std::string>{"h1"});

  // The next write that goes in takes them with it.
  ASSERT_TRUE(db_->pull_upsert("/f/b", "u2", "h", 1, 1, 1, "t").ok());
  EXPECT_EQ(raw.column("SELECT local_path || ' ' || hash_sha256 || ' ' || version_remote FROM sync_state "
                       "ORDER BY local_path"),
            (std::vector<std::string>{"/f/a h2 2", "/f/b h 1", "/f/c h3 3"}));
}

TEST_F(StateDatabase, UnreadableValuesReadAsAbsentRows) {
  RawDb raw(file_);
  raw.exec("INSERT INTO sync_state VALUES ('/big', 'big', 'h', 1, 1, 2147483648, 't', 'file')");
  raw.exec("INSERT INTO sync_state VALUES ('/low', 'low', 'h', 1, 1, -2147483649, 't', 'file')");
  raw.exec("INSERT INTO sync_state VALUES ('/max', 'max', 'h', 1, 1, 2147483647, 't', 'file')");
  raw.exec("INSERT INTO sync_state VALUES ('/textver', 'textver', 'h', 1, 1, 'x', 't', 'file')");
  // TEXT columns turn numbers into text, so blobs stand for values of the wrong type there.
  raw.exec("INSERT INTO sync_state VALUES ('/blobtime', 'blobtime', 'h', 1, 1, 1, x'35', 'file')");
  raw.exec("INSERT INTO sync_state VALUES ('/realver', 'realver', 'h', 1, 1, 1.5, 't', 'file')");
  raw.exec(
      "INSERT INTO sync_state VALUES ('/badtime', 'badtime', 'h', 1, 1, 1, CAST(x'ff' AS TEXT), 'file')");
  raw.exec("INSERT INTO sync_state VALUES ('/blobuid', x'3432', x'3432', 1, 1, 1, 't', 'file')");
  raw.exec("INSERT INTO sync_state VALUES ('/baduid', CAST(x'ff' AS TEXT), 'h', 1, 1, 1, 't', 'file')");
  raw.exec("INSERT INTO sync_state VALUES ('/nulluid', NULL, NULL, 1, 1, 1, 't', 'file')");
  raw.exec("INSERT INTO sync_state VALUES ('/nullhash', 'nh', NULL, 1, 1, NULL, NULL, 'file')");
  raw.exec("INSERT INTO sync_state VALUES ('/blobhash', 'bh', x'00ff', 1, 1, 1, 't', 'file')");

  EXPECT_FALSE(found(db_->pull_lookup("big")));
  EXPECT_FALSE(found(db_->pull_lookup("low")));
  EXPECT_EQ(found(db_->pull_lookup("max"))->version_remote, 2147483647);
  EXPECT_FALSE(found(db_->pull_lookup("textver")));
  EXPECT_FALSE(found(db_->pull_lookup("blobtime")));
  EXPECT_FALSE(found(db_->pull_lookup("realver")));
  EXPECT_FALSE(found(db_->pull_lookup("badtime")));
  EXPECT_FALSE(found(db_->pull_lookup("missing")));

  EXPECT_FALSE(found(db_->push_lookup("/blobuid")));
  EXPECT_FALSE(found(db_->push_lookup("/baduid")));
  EXPECT_FALSE(found(db_->push_lookup("/nulluid")));
  EXPECT_EQ(found(db_->push_lookup("/nullhash"))->hash_sha256, "");
  EXPECT_EQ(found(db_->push_lookup("/blobhash"))->hash_sha256, "");
  EXPECT_FALSE(found(db_->push_lookup("/missing")));

  EXPECT_FALSE(found(db_->conflict_lookup("/blobuid")));
  EXPECT_FALSE(found(db_->conflict_lookup("/nullhash")));
  EXPECT_FALSE(found(db_->conflict_lookup("/blobhash")));
  EXPECT_EQ(found(db_->conflict_lookup("/big")), "h");

  const auto nulls = found(db_->pull_lookup("nh"));
  ASSERT_TRUE(nulls);
  EXPECT_EQ(nulls->version_remote, 0);
  EXPECT_EQ(nulls->updated_at_remote, "");
}

TEST_F(StateDatabase, PathsAreKeyedByTheirTextAsGiven) {
  ASSERT_TRUE(db_->record_upload("/f/a\xff"
                                 "b",
                                 "u1", "h", 1, 1, std::nullopt)
                  .ok());
  EXPECT_TRUE(
      found(db_->tracked_file("/f/a\xEF\xBF\xBD"
                              "b")));  // the same key text
  EXPECT_TRUE(
      found(db_->tracked_file("/f/a\xfe"
                              "b")));  // another invalid byte: the same key
  EXPECT_FALSE(
      found(db_->tracked_file("/f//a\xff"
                              "b")));  // keys are not normalised
  RawDb raw(file_);
  EXPECT_EQ(raw.column("SELECT local_path FROM sync_state"), std::vector<std::string>{"/f/a\xEF\xBF\xBD"
                                                                                      "b"});
}

// A lookup's failure text, or a mark that it answered.
template <class T>
std::string failure_of(const Result<T>& lookup) {
  return lookup.ok() ? "(answered)" : lookup.error();
}

// The ways a lookup can find the state file unreadable while the engine runs, and the failure each gives.
struct Unreadable {
  const char* label;
  std::function<void(RawDb&, const std::filesystem::path&)> make;
  std::function<void(RawDb&, const std::filesystem::path&)> undo;
  const char* error;
};

TEST(StateDatabaseFailures, LookupsThatCannotReadTheFileFailApartFromAbsentRowsThenRecover) {
  std::string kept_bytes;
  const std::vector<Unreadable> cases = {
      {"table gone", [](RawDb& raw, auto&) { raw.exec("ALTER TABLE sync_state RENAME TO elsewhere"); },
       [](RawDb& raw, auto&) { raw.exec("ALTER TABLE elsewhere RENAME TO sync_state"); },
       "state file unreadable: no such table: sync_state"},
      // Another program holds the file past the busy timeout.
      {"locked", [](RawDb& raw, auto&) { raw.exec("BEGIN EXCLUSIVE"); },
       [](RawDb& raw, auto&) { raw.exec("ROLLBACK"); }, "state file unreadable: database is locked"},
      // The file overwritten with other bytes, then put back.
      {"damaged",
       [&](RawDb&, const std::filesystem::path& file) {
         std::ifstream in(file, std::ios::binary);
         kept_bytes.assign(std::istreambuf_iterator<char>(in), {});
         std::ofstream(file, std::ios::binary | std::ios::in) << std::string(4096, 'x');
       },
       [&](RawDb&, const std::filesystem::path& file) {
         std::ofstream(file, std::ios::binary | std::ios::trunc) << kept_bytes;
       },
       "state file unreadable: file is not a database"},
  };
  // Statements are kept with the connection once prepared: a failure must read the same whether the
  // statement is prepared afresh or was prepared before, and must not stick.
  for (const auto& c : cases) {
    for (const bool used_before : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (used_before ? ", statements used before" : ", statements new"));
      TempDir dir;
      const auto file = dir.path() / "sync_state.db";
      auto opened = StateDb::open(file, std::chrono::milliseconds(50));
      ASSERT_TRUE(opened.ok()) << opened.error();
      StateDb& db = **opened;
      RawDb raw(file);
      raw.exec("INSERT INTO sync_state VALUES ('/f/a', 'u1', 'h', 1, 1, 1, 't', 'file')");
      if (used_before) {
        EXPECT_TRUE(found(db.tracked_file("/f/a")));
        EXPECT_TRUE(found(db.push_lookup("/f/a")));
        EXPECT_TRUE(found(db.pull_lookup("u1")));
        EXPECT_TRUE(found(db.conflict_lookup("/f/a")));
        EXPECT_TRUE(db.record_upload("/f/a", "u1", "h", 1, 1, std::nullopt).ok());
        EXPECT_TRUE(db.pull_upsert("/f/a", "u1", "h", 1, 1, 1, "t").ok());
      }
      const auto spells = db.unreadable_spells();

      c.make(raw, file);
      for (const std::string path : {"/f/a", "/f/missing"}) {
        EXPECT_EQ(failure_of(db.tracked_file(path)), c.error) << path;
        EXPECT_EQ(failure_of(db.push_lookup(path)), c.error) << path;
        EXPECT_EQ(failure_of(db.conflict_lookup(path)), c.error) << path;
      }
      EXPECT_EQ(failure_of(db.pull_lookup("u1")), c.error);
      EXPECT_EQ(db.unreadable_spells(), spells + 1) << "one spell, however many lookups it fails";
      EXPECT_FALSE(db.record_upload("/f/b", "u2", "h2", 2, 2, std::nullopt).ok());
      EXPECT_FALSE(db.pull_upsert("/f/c", "u3", "h3", 3, 3, 3, "t3").ok());

      c.undo(raw, file);
      EXPECT_TRUE(found(db.tracked_file("/f/a")));
      EXPECT_FALSE(found(db.tracked_file("/f/missing")));
      EXPECT_EQ(found(db.push_lookup("/f/a"))->remote_uid, "u1");
      EXPECT_EQ(found(db.pull_lookup("u1"))->version_remote, 1);
      EXPECT_EQ(found(db.conflict_lookup("/f/a")), "h");
      // The rows that could not be written were kept, and go in with the next write.
      EXPECT_TRUE(db.record_upload("/f/d", "u4", "h4", 4, 4, std::nullopt).ok());
      EXPECT_EQ(raw.column("SELECT local_path FROM sync_state ORDER BY local_path"),
                (std::vector<std::string>{"/f/a", "/f/b", "/f/c", "/f/d"}));
      c.make(raw, file);
      EXPECT_FALSE(db.tracked_file("/f/a").ok());
      EXPECT_EQ(db.unreadable_spells(), spells + 2) << "a new spell after the file was read again";
      c.undo(raw, file);
    }
  }
}

TEST_F(StateDatabase, LockedFileIsWaitedForThenFails) {
  RawDb raw(file_);
  raw.exec("BEGIN EXCLUSIVE");
  const auto start = std::chrono::steady_clock::now();
  const auto upsert = db_->record_upload("/f/b", "u2", "h", 1, 1, std::nullopt);
  // The busy timeout is 5 s; a lower bound only, so a slow machine cannot fail this.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  ASSERT_FALSE(upsert.ok());
  EXPECT_EQ(upsert.error(), "sqlite upsert: database is locked");
  raw.exec("ROLLBACK");
}

TEST_F(StateDatabase, TasksShareTheConnectionFromSeveralThreads) {
  // The connection has no mutex of its own; the cell's lock is what keeps these from colliding.
  std::vector<std::jthread> tasks;
  for (int t = 0; t < 4; ++t) {
    tasks.emplace_back([this, t] {
      for (int i = 0; i < 40; ++i) {
        const std::string name = std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(db_->pull_upsert("/f/" + name, name, "h", i, i, i, "t").ok());
        EXPECT_TRUE(found(db_->tracked_file("/f/" + name)));
        EXPECT_EQ(found(db_->pull_lookup(name))->version_remote, i);
      }
    });
  }
  tasks.clear();
  RawDb raw(file_);
  EXPECT_EQ(raw.column("SELECT count(*) FROM sync_state"), std::vector<std::string>{"160"});
}

}  // namespace
}  // namespace quelto::sync
