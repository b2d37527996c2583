// Rows written while their file's second was still running: what they record, when they get their real
// time back, and how the next start reads such a file once and no more. Real files, a real state
// database and the stand-in service.
#include "sync/racy_rows.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "raw_db.h"
#include "remote_fixture.h"
#include "sync/file_identity.h"
#include "sync/push.h"

namespace quelto::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = RacyRows::Clock;
using testing::eventually;
using testing::file_mtime_secs;
using testing::found;

constexpr std::int64_t kSecond = 1'700'000'000;

TEST(RacyRows, ARowRecordsTheSecondOnlyWhenNoLaterWriteCanBearIt) {
  const FileIdentity file{
      .device = 1, .inode = 2, .size = 3, .mtime_ns = kSecond * 1'000'000'000 + 300'000'000};
  const auto at = [](std::chrono::milliseconds after) {
    return Clock::time_point(std::chrono::seconds(kSecond)) + after;
  };
  struct Case {
    std::chrono::milliseconds looked_at;
    std::int64_t recorded;
  };
  // A second's margin beyond the file's own second: clocks that stamp files lag, some keep two seconds.
  const std::int64_t kRacy = racy_mtime(file);
  EXPECT_TRUE(is_racy(kRacy));
  EXPECT_NE(kRacy, racy_mtime(FileIdentity{.inode = 3})) << "each file's own";
  // A file dated past the clock stays racy until its second is over, unless no write can reach that
  // second now: a day and more ahead, its row records it as it is.
  const Case cases[] = {{-25h, kSecond}, {-24h, kRacy},   {-1h, kRacy},      {400ms, kRacy},
                        {1500ms, kRacy}, {1999ms, kRacy}, {2000ms, kSecond}, {600s, kSecond}};
  RacyRows rows;
  for (const auto& c : cases) {
    EXPECT_EQ(rows.mtime_to_record("/d/f", file, "h", at(c.looked_at)), c.recorded) << c.looked_at.count();
  }
  // Remembered once for the path, with the identity it was recorded with.
  EXPECT_TRUE(rows.holds_recorded("/d/f", file));
  FileIdentity written_again = file;
  written_again.mtime_ns += 1;
  EXPECT_FALSE(rows.holds_recorded("/d/f", written_again));
  EXPECT_FALSE(rows.holds_recorded("/d/g", file));

  EXPECT_TRUE(rows.take_settled(at(1999ms)).empty()) << "a racy row waits for its margin";
  const auto settled = rows.take_settled(at(2000ms));
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(settled[0].path, "/d/f");
  EXPECT_EQ(settled[0].file, file);
  EXPECT_EQ(settled[0].hash, "h");
  EXPECT_TRUE(rows.take_settled(at(600s)).empty()) << "each is taken once";
  EXPECT_FALSE(rows.holds_recorded("/d/f", file));
}

TEST(RacyRows, ARowIsSettledOnlyWhileItRecordsWhatItWasWrittenWith) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "state.db";
  auto db = StateDb::open(file);
  ASSERT_TRUE(db.ok()) << db.error();
  struct Case {
    std::string name;
    std::string hash;
    std::int64_t racy;
    bool kept_in_memory;  // written while the file took no writes
    std::int64_t after;   // what the row records once settled
  };
  const Case cases[] = {
      {"as written", "h", -5, false, 1000},
      {"written again meanwhile for another file", "h", -7, false, -7},
      {"written again meanwhile with other content", "h2", -5, false, -5},
      {"kept in memory, as written", "h", -5, true, 1000},
      {"kept in memory, written again for another file", "h", -7, true, -7},
  };
  const auto write = [&](const Case& c) {
    // Written as a download writes it: the settling keeps the remote version.
    return (*db)->pull_upsert(dir.path() / c.name, "uid " + c.name, c.hash, 3, c.racy, 4, "t4");
  };
  std::vector<SettledTime> settled;
  for (const auto& c : cases) {
    if (!c.kept_in_memory) {
      ASSERT_TRUE(write(c).ok());
    }
    settled.push_back({dir.path() / c.name, "h", -5, 3, 1000});
  }
  {
    testing::RawDb raw(file);
    raw.exec("ALTER TABLE sync_state RENAME TO elsewhere");
    for (const auto& c : cases) {
      if (c.kept_in_memory) {
        ASSERT_FALSE(write(c).ok());
      }
    }
    ASSERT_TRUE((*db)->settle_times({settled.back(), settled[3]}).ok()) << "memory rows only";
    raw.exec("ALTER TABLE elsewhere RENAME TO sync_state");
  }
  ASSERT_TRUE((*db)->settle_times(settled).ok());
  for (const auto& c : cases) {
    EXPECT_EQ(found((*db)->tracked_file(dir.path() / c.name))->mtime_local, c.after) << c.name;
    EXPECT_EQ(found((*db)->pull_lookup("uid " + c.name))->version_remote, 4) << c.name;
  }
  // What memory held goes into the file as settled.
  ASSERT_TRUE((*db)->record_upload(dir.path() / "another", "uid another", "h", 3, 1, std::nullopt).ok());
  testing::RawDb raw(file);
  EXPECT_EQ(raw.column("SELECT mtime_local FROM sync_state WHERE local_path LIKE '%kept in memory%' "
                       "ORDER BY local_path"),
            (std::vector<std::string>{"1000", "-7"}));
}

// An engine whose watcher delivers nothing and whose scan never walks: what changes rows here is the
// pull's first pass, the loop's settling and the test's own pushes.
class Racy : public testing::RemoteTest {
 protected:
  void SetUp() override { SetUpService(testing::idle_timings({.pull_first = 0ms})); }

  std::int64_t recorded_time(const fs::path& path) {
    return found(engine->ref().db().tracked_file(path))->mtime_local;
  }
};

TEST_F(Racy, ADownloadedFileGetsItsTimeOnceItsSecondIsOverUnlessItChangedMeanwhile) {
  service->put_file(std::nullopt, "tenuto.txt", "scaricato");
  service->put_file(std::nullopt, "ritoccato.txt", "scaricato");
  start();
  const fs::path kept = folder / "tenuto.txt", touched = folder / "ritoccato.txt";
  ASSERT_TRUE(eventually([&] {
    return found(engine->ref().db().tracked_file(kept)) && found(engine->ref().db().tracked_file(touched));
  }));
  // Just written: a same-size save in this second would keep size and second.
  EXPECT_TRUE(is_racy(recorded_time(kept)));
  EXPECT_TRUE(is_racy(recorded_time(touched)));
  const auto touched_before = *file_identity(touched);
  testing::write_file(touched, "ritocco!!");

  ASSERT_TRUE(eventually([&] { return recorded_time(kept) == file_mtime_secs(kept); }, 5s));
  // Settled at the same moment, or left racy: the file changed since its row was written.
  std::this_thread::sleep_until(Clock::time_point(std::chrono::seconds(touched_before.mtime_seconds() + 2)) +
                                300ms);
  EXPECT_TRUE(is_racy(recorded_time(touched)));
  EXPECT_TRUE(uploads_of("tenuto.txt").empty());
}

TEST_F(Racy, APushThatFindsTheRecordedContentRecordsTheFilesTimeAndSendsNothing) {
  start();
  struct Case {
    std::string name;
    std::optional<std::int64_t> row_time;  // after the file's second; none: racy
    std::optional<std::time_t> dated;      // the file's time; none: written just now
    std::optional<std::int64_t> recorded;  // after the file's second; none: racy
  };
  const std::time_t an_hour_ago = ::time(nullptr) - 3600;
  const std::time_t in_2031 = 1'938'000'000;
  const Case cases[] = {
      {"racy row, file unchanged since", std::nullopt, an_hour_ago, 0},
      {"file touched since its row", -60, an_hour_ago, 0},
      {"racy row, file written just now: stays racy", std::nullopt, std::nullopt, std::nullopt},
      {"racy row, file dated in 2031", std::nullopt, in_2031, 0},
  };
  HttpClient client;
  RemoteListings listings(0ms);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = folder / (std::to_string(&c - cases) + ".txt");
    testing::write_file(path, "contenuto");
    if (c.dated) {
      const timespec dated[2] = {{0, UTIME_OMIT}, {*c.dated, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), dated, 0), 0);
    }
    const std::int64_t second = file_mtime_secs(path);
    // Written as a download writes it: the remote version must stay, or the next pass fetches the file.
    const std::string uid = "uid-" + path.filename().string();
    ASSERT_TRUE(engine->ref()
                    .db()
                    .pull_upsert(path, uid, testing::sha256_of("contenuto"), 9,
                                 c.row_time ? second + *c.row_time : -1, 3, "2024-01-01T00:00:00Z")
                    .ok());
    ASSERT_TRUE(push_path(engine->ref(), client, listings, path).ok());
    if (c.recorded) {
      EXPECT_EQ(recorded_time(path), second + *c.recorded);
    } else {
      EXPECT_TRUE(is_racy(recorded_time(path)));
    }
    EXPECT_EQ(found(engine->ref().db().pull_lookup(uid))->version_remote, 3);
    EXPECT_EQ(found(engine->ref().db().pull_lookup(uid))->updated_at_remote, "2024-01-01T00:00:00Z");
  }
  for (const auto& request : service->requests())
    EXPECT_NE(request.method, "POST") << "nothing is sent for content the service has";
}

}  // namespace
}  // namespace quelto::sync
