/*
 * Tests a list that remembers, for a fixed window, each path the engine wrote along with the
 * identity of the file it left there, so that a later report of that path can be recognised as the
 * engine's own. A hand-set clock drives every case. touch_sentinel records a path at the current
 * time. is_sentinel answers true only while the entry is younger than the window and the file now
 * at the path has the recorded identity.
 */
#include "sync/echo_list.h"

#include <gtest/gtest.h>

#include <atomic>

namespace quelto::sync {
namespace {

using namespace std::chrono;

// The file a download put at a path, as the path shows it while nobody else has touched it.
constexpr FileIdentity kWritten{.device = 1, .inode = 2, .size = 3, .mtime_ns = 4};

// A wall clock the test sets by hand.
class ManualClock {
 public:
  EchoList::Clock clock() {
    // The clock reads the counter at each call, so advance() between calls moves the time the list
    // sees.
    return [this] { return system_clock::time_point(nanoseconds(now_.load())); };
  }
  void advance(nanoseconds by) { now_ += by.count(); }

 private:
  std::atomic<long long> now_{1'700'000'000'000'000'000};
};

TEST(EchoList, PathCountsForLessThanTheWindow) {
  ManualClock clock;
  EchoList list(5s, clock.clock());
  EXPECT_FALSE(list.is_sentinel("/f/a", kWritten));
  list.touch_sentinel("/f/a", kWritten);
  EXPECT_TRUE(list.is_sentinel("/f/a", kWritten));
  EXPECT_FALSE(list.is_sentinel("/f/b", kWritten));
  clock.advance(4900ms);
  EXPECT_TRUE(list.is_sentinel("/f/a", kWritten));
  // An entry counts only while its age is under the window: at exactly 5 s it no longer matches.
  clock.advance(100ms);  // exactly 5 s
  EXPECT_FALSE(list.is_sentinel("/f/a", kWritten));
}

TEST(EchoList, OnlyTheFileTheEngineWroteCounts) {
  ManualClock clock;
  EchoList list(5s, clock.clock());
  list.touch_sentinel("/f/a", kWritten);
  struct Case {
    const char* what;
    std::optional<FileIdentity> on_disk;
    bool own;
  };
  const Case cases[] = {
      {"the written file, untouched", kWritten, true},
      {"written into since", FileIdentity{.device = 1, .inode = 2, .size = 3, .mtime_ns = 5}, false},
      {"grown", FileIdentity{.device = 1, .inode = 2, .size = 9, .mtime_ns = 4}, false},
      {"replaced by another file", FileIdentity{.device = 1, .inode = 7, .size = 3, .mtime_ns = 4}, false},
      {"removed", std::nullopt, false},
  };
  // Any change of inode, size or mtime, or no file at all, makes the path not the engine's own,
  // even within the window.
  for (const auto& c : cases) EXPECT_EQ(list.is_sentinel("/f/a", c.on_disk), c.own) << c.what;
}

TEST(EchoList, LaterRecordOfTheSamePathStillMatches) {
  ManualClock clock;
  EchoList list(5s, clock.clock());
  list.touch_sentinel("/f/a", kWritten);
  clock.advance(3s);
  list.touch_sentinel("/f/a", kWritten);
  clock.advance(3s);  // the first entry is too old; the search goes on to the second
  EXPECT_TRUE(list.is_sentinel("/f/a", kWritten));
  clock.advance(2s);
  // At 8 s the later entry is 5 s old, so no entry is left within the window.
  EXPECT_FALSE(list.is_sentinel("/f/a", kWritten));
}

TEST(EchoList, ClockSetBackLeavesEntriesInTheFutureUnmatched) {
  ManualClock clock;
  EchoList list(5s, clock.clock());
  list.touch_sentinel("/f/a", kWritten);
  // The entry was recorded 1 s after the new now; a negative age does not match.
  clock.advance(-1s);
  EXPECT_FALSE(list.is_sentinel("/f/a", kWritten));
  list.touch_sentinel("/f/b", kWritten);  // prunes the entry that lies in the future
  clock.advance(1s);
  // Back at the recording time /f/a still fails, because the touch of /f/b pruned it.
  EXPECT_FALSE(list.is_sentinel("/f/a", kWritten));
  EXPECT_TRUE(list.is_sentinel("/f/b", kWritten));
}

TEST(EchoList, PathsCompareComponentWise) {
  ManualClock clock;
  struct Case {
    const char* recorded;
    const char* reported;
    bool equal;
  };
  const Case cases[] = {
      {"a//b/./c/", "a/b/c", true},    {"/f/a", "/f//a/", true},
      {"/f/./a", "/f/a", true},        {"/./f", "/f", true},
      {"a/../b", "b", false},          {"/f/A", "/f/a", false},
      {"f/a", "/f/a", false},          {"./a", "a", false},
      {"./a", ".//a/", true},          {"/f/a\xff", "/f/a\xff", true},
      {"/f/a\xff", "/f/a\xfe", false},  // bytes, not their display text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.recorded) + " vs " + c.reported);
    EXPECT_EQ(same_path(c.recorded, c.reported), c.equal);
    // A fresh list per case keeps earlier entries from matching, and it checks that the lookup
    // follows same_path's rule.
    EchoList list(5s, clock.clock());
    list.touch_sentinel(c.recorded, kWritten);
    EXPECT_EQ(list.is_sentinel(c.reported, kWritten), c.equal);
  }
}

}  // namespace
}  // namespace quelto::sync
