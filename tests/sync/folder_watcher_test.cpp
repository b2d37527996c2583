/*
 * Tests FolderWatcher against real directories under the system temp directory. A Recorder takes
 * each batch and error on the watcher's thread, stamps events with their arrival time, and wakes
 * the test thread, which waits on a condition with a ten-second bound. Recorder::settle writes a
 * fresh marker file and waits for it, so every earlier change has been delivered by then.
 * HeldWatcher keeps the watcher's thread blocked inside its first batch, so the kernel queues
 * changes unread. with_own_watch_limit runs a body in a forked child with its own inotify watch
 * limit and returns what it printed.
 */
#include "sync/folder_watcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <ostream>
#include <regex>

#include "own_watch_limit.h"

namespace quelto::sync {

// Indexes the names by the enum's integer value, so the table assumes kCreate through kRescan are
// 0 to 5 in this order; gtest uses it to print kinds in failure messages.
std::ostream& operator<<(std::ostream& out, WatchEventKind kind) {
  constexpr const char* kNames[] = {"create", "modify", "remove", "access", "other", "rescan"};
  return out << kNames[static_cast<int>(kind)];
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Kinds = std::vector<WatchEventKind>;
// Short aliases keep the expected kind lists below readable.
constexpr auto kCreate = WatchEventKind::kCreate;
constexpr auto kModify = WatchEventKind::kModify;
constexpr auto kRemove = WatchEventKind::kRemove;
constexpr auto kAccess = WatchEventKind::kAccess;
constexpr auto kOther = WatchEventKind::kOther;
constexpr auto kRescan = WatchEventKind::kRescan;

// Timeout 100 ms and tick 25 ms, as the designated fields used further down show: a path goes out
// only after 100 ms without a new change.
constexpr DebounceTimings kShort{100ms, 25ms};
// Bound for every wait: a condition still false after 10 s makes the wait return false and the
// test fail rather than hang.
constexpr auto kDeadline = 10s;

class TempDir {
 public:
  TempDir() {
    std::string name = (fs::temp_directory_path() / "folder-watcher-XXXXXX").native();
    // mkdtemp fills in the XXXXXX of the buffer in place, giving each TempDir a unique new
    // directory.
    path_ = mkdtemp(name.data());
  }
  ~TempDir() {
    // The error_code overload keeps the destructor from throwing when a test has already removed
    // or moved the tree.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_file(const fs::path& path, std::string_view content) {
  // The temporary stream is flushed and closed at the end of this statement, so the file's write
  // and close have both happened when the function returns.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

struct Delivered {
  WatchEvent event;
  Clock::time_point at;
};

// Records every delivery with its arrival time and lets the test await conditions on them.
class Recorder {
 public:
  FolderWatcher::Handlers handlers() {
    // Runs on the watcher's thread: each event is stamped on arrival, under the lock that await
    // and the readers share, then waiters are woken.
    return {[this](WatchBatch batch) {
              std::lock_guard lock(mutex_);
              for (auto& event : batch) delivered_.push_back({std::move(event), Clock::now()});
              changed_.notify_all();
            },
            [this](std::string error) {
              std::lock_guard lock(mutex_);
              errors_.push_back(std::move(error));
              changed_.notify_all();
            }};
  }

  bool await(
      const std::function<bool(const std::vector<Delivered>&, const std::vector<std::string>&)>& done) {
    std::unique_lock lock(mutex_);
    // The predicate is checked once before waiting and after each notification, always under the
    // lock, so it sees the two vectors in a consistent state.
    return changed_.wait_for(lock, kDeadline, [&] { return done(delivered_, errors_); });
  }

  bool await_path(const fs::path& path) {
    return await([&](const auto& delivered, const auto&) {
      return std::any_of(delivered.begin(), delivered.end(),
                         [&](const Delivered& d) { return d.event.path == path; });
    });
  }

  // Every path reported so far has been delivered once a later change is: paths go out in the order in
  // which they became quiet, and the kernel queues events in order.
  bool settle(const fs::path& folder) {
    // The counter gives every settle its own marker name, so an earlier marker's delivery cannot
    // satisfy a later wait.
    fs::path marker = folder / (".marker-" + std::to_string(markers_++));
    write_file(marker, "");
    return await_path(marker);
  }

  std::vector<Delivered> delivered() {
    std::lock_guard lock(mutex_);
    // Returns a copy so callers can inspect it without holding the lock while the watcher keeps
    // appending.
    return delivered_;
  }
  std::vector<std::string> errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }

  // Kinds per path below `folder`, relative to it, without the settle markers.
  std::map<std::string, Kinds> kinds_below(const fs::path& folder) {
    std::map<std::string, Kinds> out;
    for (const auto& d : delivered()) {
      auto relative = d.event.path.lexically_relative(folder);
      // Paths outside `folder` come out starting with "..": with folder /t/3, /t/3/d/x becomes
      // "d/x" while /t/4/f becomes "../4/f" and is skipped, which keeps cases sharing one watcher
      // apart.
      if (relative.empty() || *relative.begin() == ".." ||
          d.event.path.filename().native().starts_with(".marker-")) {
        continue;
      }
      out[relative.native()].push_back(d.event.kind);
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Delivered> delivered_;
  std::vector<std::string> errors_;
  int markers_ = 0;
};

std::unique_ptr<FolderWatcher> start_watching(Recorder& recorder, const fs::path& folder,
                                              DebounceTimings timings = kShort) {
  // Failures are recorded with ADD_FAILURE because fatal gtest assertions only work in functions
  // returning void.
  auto watcher = FolderWatcher::create(recorder.handlers(), timings);
  if (!watcher) ADD_FAILURE() << watcher.error();
  if (auto watched = (*watcher)->watch(folder); !watched) ADD_FAILURE() << watched.error();
  return std::move(watcher).value();
}

TEST(Watcher, ReportsEachKindOfChangeOncePerPath) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> before;
    std::function<void(const fs::path&)> change;
    std::map<std::string, Kinds> expected;
  };
  auto nothing = [](const fs::path&) {};
  auto file_f = [](const fs::path& dir) { write_file(dir / "f", "old"); };
  const std::vector<Case> cases = {
      {"new file: the writes fold into the create",
       nothing,
       [](const fs::path& dir) { write_file(dir / "f", "x"); },
       {{"f", {kCreate, kAccess}}}},
      {"new file written repeatedly",
       nothing,
       [](const fs::path& dir) {
         // Three writes of 1, 2 and 3 bytes follow each other within the quiet time, so they fold
         // into one create and one access.
         for (int i = 0; i < 3; ++i) write_file(dir / "f", std::string(i + 1, 'x'));
       },
       {{"f", {kCreate, kAccess}}}},
      {"existing file rewritten",
       file_f,
       [](const fs::path& dir) { write_file(dir / "f", "new"); },
       {{"f", {kModify, kAccess}}}},
      {"permissions changed",
       file_f,
       [](const fs::path& dir) { fs::permissions(dir / "f", fs::perms::owner_read); },
       {{"f", {kModify}}}},
      {"file removed", file_f, [](const fs::path& dir) { fs::remove(dir / "f"); }, {{"f", {kRemove}}}},
      {"file removed and made again",
       file_f,
       [](const fs::path& dir) {
         // Removal and re-creation within the quiet time are reported as three kinds, in the order
         // they happened.
         fs::remove(dir / "f");
         write_file(dir / "f", "again");
       },
       {{"f", {kRemove, kCreate, kAccess}}}},
      {"renamed: old and new path",
       file_f,
       [](const fs::path& dir) { fs::rename(dir / "f", dir / "g"); },
       {{"f", {kModify}}, {"g", {kModify}}}},
      {"new empty directory: watched, then walked",
       nothing,
       [](const fs::path& dir) { fs::create_directory(dir / "d"); },
       {{"d", {kCreate, kRescan}}}},
      {"directory with a file removed",
       [](const fs::path& dir) {
         fs::create_directory(dir / "d");
         write_file(dir / "d" / "x", "x");
       },
       [](const fs::path& dir) { fs::remove_all(dir / "d"); },
       {{"d", {kRemove}}, {"d/x", {kRemove}}}},
  };

  // All cases share one watcher, each in its own sub-directory, so the suite waits once.
  TempDir root;
  std::vector<fs::path> dirs;
  // Each case's starting state is made before the watch exists, so none of it is reported.
  for (size_t i = 0; i < cases.size(); ++i) {
    dirs.push_back(root.path() / std::to_string(i));
    fs::create_directory(dirs.back());
    cases[i].before(dirs.back());
  }
  Recorder recorder;
  auto watcher = start_watching(recorder, root.path());
  for (size_t i = 0; i < cases.size(); ++i) cases[i].change(dirs[i]);
  // One settle covers every case, since paths go out in the order they became quiet.
  ASSERT_TRUE(recorder.settle(root.path()));

  for (size_t i = 0; i < cases.size(); ++i) {
    // kinds_below on the case's own directory leaves out the other cases' paths.
    EXPECT_EQ(recorder.kinds_below(dirs[i]), cases[i].expected) << cases[i].name;
  }
  EXPECT_EQ(recorder.errors(), std::vector<std::string>{});
}

TEST(Watcher, NewDirectoryTreeIsWatchedWholeAndReportedForAWalk) {
  TempDir root;
  Recorder recorder;
  auto watcher = start_watching(recorder, root.path());

  // Made as fast as possible, so most entries exist before their parent's watch takes hold: those have
  // no event of their own, and the walk of the top directory finds them.
  fs::path deep = root.path();
  // Eight nested levels, each with a file, made without pause so later levels race their parent's
  // watch.
  for (int level = 0; level < 8; ++level) {
    deep /= "d" + std::to_string(level);
    fs::create_directory(deep);
    write_file(deep / "file", "x");
  }
  ASSERT_TRUE(recorder.settle(root.path()));
  EXPECT_EQ(recorder.kinds_below(root.path())["d0"], (Kinds{kCreate, kRescan}));
  // A directory's walk is delivered with its creation, before anything below it.
  auto delivered = recorder.delivered();
  // First event strictly below d0; end if none came, which still compares after the walk.
  const auto first_below = std::find_if(delivered.begin(), delivered.end(), [&](const Delivered& d) {
    return d.event.path.native().starts_with((root.path() / "d0/").native());
  });
  const auto walk = std::find_if(delivered.begin(), delivered.end(), [&](const Delivered& d) {
    return d.event.path == root.path() / "d0" && d.event.kind == kRescan;
  });
  // Fails too if no walk of d0 was delivered, as walk is then end.
  EXPECT_LT(walk, first_below);

  // Every level is watched.
  write_file(deep / "later", "x");
  // The deepest level sees a new file, so watches were added all the way down.
  ASSERT_TRUE(recorder.await_path(deep / "later"));
}

TEST(Watcher, FollowsDirectoriesMovedWithinAndIntoTheFolderAndDropsThoseMovedOut) {
  TempDir root, outside;
  fs::create_directories(root.path() / "in" / "d");
  fs::create_directories(root.path() / "leaving" / "sub");
  fs::create_directories(outside.path() / "arriving");
  write_file(outside.path() / "arriving" / "file", "x");
  Recorder recorder;
  auto watcher = start_watching(recorder, root.path());

  // One rename within the folder, one out of it, one into it, all before the first settle.
  fs::rename(root.path() / "in" / "d", root.path() / "in" / "e");
  fs::rename(root.path() / "leaving", outside.path() / "left");
  fs::rename(outside.path() / "arriving", root.path() / "arrived");
  ASSERT_TRUE(recorder.settle(root.path()));
  // What came with a directory had no event of its own: the directory is walked.
  EXPECT_EQ(recorder.kinds_below(root.path()),
            (std::map<std::string, Kinds>{{"in/d", {kModify}},
                                          {"in/e", {kModify, kRescan}},
                                          {"leaving", {kModify}},
                                          {"arrived", {kModify, kRescan}}}));

  // The watches follow: new names inside, nothing from the tree that left.
  write_file(root.path() / "in" / "e" / "f", "x");
  write_file(root.path() / "arrived" / "g", "x");
  write_file(outside.path() / "left" / "sub" / "h", "x");
  ASSERT_TRUE(recorder.settle(root.path()));
  auto reported = recorder.kinds_below(root.path());
  EXPECT_EQ(reported["in/e/f"], (Kinds{kCreate, kAccess}));
  EXPECT_EQ(reported["arrived/g"], (Kinds{kCreate, kAccess}));
  // "sub" exists only in the tree that left, so any delivered path containing it would mean its
  // old watch still reports.
  for (const auto& d : recorder.delivered()) EXPECT_EQ(d.event.path.native().find("sub"), std::string::npos);
}

TEST(Watcher, FollowsTheFolderWhenItIsALinkButNoLinkBelowIt) {
  TempDir base, outside;
  fs::create_directory(base.path() / "real");
  // The watched folder is `link`, a symlink to `real`.
  fs::create_directory_symlink(base.path() / "real", base.path() / "link");
  // A link inside the folder to a directory outside, present before watching starts.
  fs::create_directory_symlink(outside.path(), base.path() / "real" / "out-early");
  fs::create_directory(outside.path() / "late");
  Recorder recorder;
  auto watcher = start_watching(recorder, base.path() / "link");

  // A link made after watching starts: reported as a create only, as nothing is written into it.
  fs::create_directory_symlink(outside.path() / "late", base.path() / "real" / "out-late");
  write_file(base.path() / "real" / "x", "x");
  // Writes in the links' targets must not be reported.
  write_file(outside.path() / "f", "x");
  write_file(outside.path() / "late" / "f", "x");
  ASSERT_TRUE(recorder.settle(base.path() / "link"));
  // Reported under the folder's own (link) path; the links are entries, their targets are not watched.
  EXPECT_EQ(recorder.kinds_below(base.path() / "link"),
            (std::map<std::string, Kinds>{{"out-late", {kCreate}}, {"x", {kCreate, kAccess}}}));
}

TEST(Watcher, DeliversAPathOnlyAfterItHasBeenQuietWhileOthersGoAhead) {
  TempDir root;
  Recorder recorder;
  auto watcher = start_watching(recorder, root.path());
  const fs::path busy = root.path() / "busy";
  const fs::path once = root.path() / "once";

  write_file(once, "x");
  std::vector<Clock::time_point> writes;
  auto once_delivered = [&](const std::vector<Delivered>& delivered) {
    return std::any_of(delivered.begin(), delivered.end(),
                       [&](const Delivered& d) { return d.event.path == once; });
  };
  const auto give_up = Clock::now() + kDeadline;
  // Rewrites `busy` about every 10 ms, so it never goes quiet while the loop runs; the loop ends
  // once `once` is delivered, proving other paths are not held back by it.
  while (!once_delivered(recorder.delivered()) && Clock::now() < give_up) {
    // Stamped before it begins: the watcher stamps the change when it reads it, which may come before
    // the write call has returned here.
    writes.push_back(Clock::now());
    write_file(busy, std::to_string(writes.size() - 1));
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(once_delivered(recorder.delivered()));
  // After the loop stops, `busy` finally goes quiet and must be delivered too.
  ASSERT_TRUE(recorder.await_path(busy));

  // Every delivery of the busy file came at least the timeout after the start of the write before it.
  for (const auto& d : recorder.delivered()) {
    if (d.event.path != busy) continue;
    // First write stamped after the delivery; the one before it is the last write started by then.
    // Writes at 0, 10 and 20 ms and a delivery at 125 ms give 20 ms and a gap of 105 ms, at least
    // the 100 ms timeout.
    auto last_write = std::upper_bound(writes.begin(), writes.end(), d.at);
    // A delivery of `busy` with no write before it would mean an event came from nothing.
    ASSERT_NE(last_write, writes.begin());
    EXPECT_GE(d.at - *std::prev(last_write), kShort.timeout);
  }
}

TEST(Watcher, RegistrationFailsWithTheSystemsText) {
  TempDir root;
  write_file(root.path() / "plain", "x");
  // Expected text is the path, a colon, and the system's message for the failure.
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {root.path() / "missing", (root.path() / "missing").native() + ": No such file or directory"},
      {root.path() / "plain", (root.path() / "plain").native() + ": Not a directory"},
  };
  for (const auto& [folder, text] : cases) {
    Recorder recorder;
    auto watcher = FolderWatcher::create(recorder.handlers(), kShort);
    ASSERT_TRUE(watcher.ok()) << watcher.error();
    auto watched = (*watcher)->watch(folder);
    ASSERT_FALSE(watched.ok()) << folder;
    EXPECT_EQ(watched.error(), text);
  }

  Recorder recorder;
  auto watcher = start_watching(recorder, root.path());
  // A second watch of an already registered folder is refused.
  EXPECT_FALSE(watcher->watch(root.path()).ok()) << "a folder is registered once";
}

// Blocks the watcher's thread in a handler until the test opens it.
class Gate {
 public:
  // Open stays set, so a wait that starts after open returns at once.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  // Returns false if the deadline passes before open.
  bool wait(std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    return opened_.wait_for(lock, deadline, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// A watcher whose thread blocks in the handler of its first batch until the test opens the gate: it reads
// nothing meanwhile, as when the program is too busy to.
struct HeldWatcher {
  Recorder recorder;
  Gate in_handler, release;
  std::unique_ptr<FolderWatcher> watcher;

  explicit HeldWatcher(const fs::path& folder) {
    auto handlers = recorder.handlers();
    // The original handler is copied into `record` before on_batch is replaced; std::exchange
    // yields true only on the first call, so only the first batch signals and blocks until release
    // opens, for at most kDeadline.
    handlers.on_batch = [this, first = true, record = handlers.on_batch](WatchBatch batch) mutable {
      if (std::exchange(first, false)) {
        in_handler.open();
        release.wait(kDeadline);
      }
      record(std::move(batch));
    };
    watcher = FolderWatcher::create(handlers, kShort).value();
    EXPECT_TRUE(watcher->watch(folder).ok());
    // Writing `first` produces the first batch; the constructor returns only once the watcher's
    // thread is inside that handler, so later changes stay queued in the kernel.
    write_file(folder / "first", "x");
    EXPECT_TRUE(in_handler.wait(kDeadline));
  }
};

TEST(Watcher, LostEventsLeadToAWalkOfTheFolderAndItsWatchesSetAgain) {
  int queue_limit = 0;
  // The system's inotify queue size decides how many events overflow it.
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue_limit;
  ASSERT_GT(queue_limit, 0);
  TempDir root;
  fs::create_directories(root.path() / "old" / "name");
  HeldWatcher held(root.path());

  // Each new empty file queues a create and a close: the queue is full before the directories change.
  for (int i = 0; i < queue_limit / 2 + 100; ++i)
    close(creat((root.path() / std::to_string(i)).c_str(), 0644));
  // With a limit of 16384, 8292 files queue 16584 events, so the queue has overflowed and the
  // events for this directory and the rename are lost.
  fs::create_directory(root.path() / "made");
  fs::rename(root.path() / "old", root.path() / "renamed");
  // The watcher now reads the overflow and must report a walk of the whole folder.
  held.release.open();
  ASSERT_TRUE(held.recorder.await([&](const auto& delivered, const auto&) {
    return std::any_of(delivered.begin(), delivered.end(), [&](const Delivered& d) {
      return d.event.path == root.path() && d.event.kind == kRescan;
    });
  }));

  // The directory made meanwhile is watched, and the renamed one under its new name only.
  write_file(root.path() / "made" / "f", "x");
  write_file(root.path() / "renamed" / "name" / "g", "x");
  ASSERT_TRUE(held.recorder.settle(root.path()));
  auto reported = held.recorder.kinds_below(root.path());
  EXPECT_EQ(reported["made/f"], (Kinds{kCreate, kAccess}));
  EXPECT_EQ(reported["renamed/name/g"], (Kinds{kCreate, kAccess}));
  // The directory's old name must no longer be watched after the rewatch.
  EXPECT_FALSE(reported.contains("old/name/g"));
  EXPECT_EQ(held.recorder.errors(), std::vector<std::string>{});
}

TEST(Watcher, DirectoryRenamedBeforeItsWatchIsAddedIsWatchedUnderItsNewName) {
  TempDir root;
  HeldWatcher held(root.path());
  // Both happen before the watcher reads the creation: the directory is gone from its first name.
  fs::create_directory(root.path() / "Nuova");
  write_file(root.path() / "Nuova" / "early", "x");
  fs::rename(root.path() / "Nuova", root.path() / "Foto");
  held.release.open();
  ASSERT_TRUE(held.recorder.settle(root.path()));
  // The new name is reported with the rename's modify and a walk, which finds the file written
  // under the old name.
  EXPECT_EQ(held.recorder.kinds_below(root.path())["Foto"], (Kinds{kModify, kRescan}));

  write_file(root.path() / "Foto" / "later", "x");
  ASSERT_TRUE(held.recorder.await_path(root.path() / "Foto" / "later"));
}

TEST(Watcher, FolderThatGoesAndComesBackIsWatchedAgainAndWalked) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& base, const fs::path& folder)> go;
    Kinds reported;
  };
  const Case cases[] = {
      {"deleted",
       [](const fs::path&, const fs::path& folder) { fs::remove_all(folder); },
       {kRemove, kRescan}},
      {"deleted with the directory above it",
       [](const fs::path& base, const fs::path&) { fs::remove_all(base / "sopra"); },
       {kRemove, kRescan}},
      {"moved away",
       [](const fs::path& base, const fs::path& folder) { fs::rename(folder, base / "altrove"); },
       {kOther, kRescan}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir base;
    // The folder sits two levels down so a case can also remove the directory above it.
    const fs::path folder = base.path() / "sopra" / "Drive";
    fs::create_directories(folder / "sub");
    Recorder recorder;
    auto watcher = start_watching(recorder, folder);
    c.go(base.path(), folder);
    // Waits for the folder's own event telling that it went away.
    ASSERT_TRUE(recorder.await_path(folder));
    // Made again with contents before the watcher takes it up again, so those contents are found
    // only by the walk.
    fs::create_directories(folder / "sub");
    write_file(folder / "sub" / "early", "x");

    ASSERT_TRUE(recorder.await([&](const auto& delivered, const auto&) {
      return std::any_of(delivered.begin(), delivered.end(), [&](const Delivered& d) {
        return d.event.path == folder && d.event.kind == kRescan;
      });
    }));
    Kinds kinds;
    for (const auto& d : recorder.delivered())
      if (d.event.path == folder) kinds.push_back(d.event.kind);
    // Exactly two kinds on the folder's own path: its going away, then the walk after it came
    // back.
    EXPECT_EQ(kinds, c.reported);
    // Watched whole again; nothing of the tree that went away is reported.
    write_file(folder / "sub" / "later", "x");
    // Only the moved-away case has a tree left to write into.
    if (fs::exists(base.path() / "altrove")) write_file(base.path() / "altrove" / "sub" / "away", "x");
    ASSERT_TRUE(recorder.settle(folder));
    EXPECT_EQ(recorder.kinds_below(folder)["sub/later"], (Kinds{kCreate, kAccess}));
    for (const auto& d : recorder.delivered()) EXPECT_NE(d.event.path.filename(), "away");
    EXPECT_EQ(recorder.errors(), std::vector<std::string>{});
  }
}

// Runs `body` in a child process with an inotify watch limit of its own, and gives back the lines it
// returned. The child has one thread, as a user namespace requires.
std::vector<std::string> with_own_watch_limit(long limit,
                                              const std::function<std::vector<std::string>()>& body) {
  int out[2];
  if (pipe(out) != 0) return {"no pipe"};
  // The forked child has one thread, which entering a user namespace needs, whatever threads the
  // test process has.
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    std::string text;
    // If the limit cannot be set, the child reports only "refused" instead of running the body.
    for (const auto& line :
         testing::set_own_watch_limit(limit) ? body() : std::vector<std::string>{"refused"})
      text += line + "\n";
    // The whole text goes out in one write; a short write makes the child exit with 1, and the
    // parent then sees fewer lines.
    const bool written = write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // _exit ends the child without running destructors or exit handlers of the state it copied
    // from the test process.
    _exit(written ? 0 : 1);
  }
  // The parent closes its write end, so read sees end of file once the child exits.
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  close(out[0]);
  waitpid(child, nullptr, 0);
  std::vector<std::string> lines;
  // Splits on newlines; text after the last newline is dropped, and a line holding a newline
  // becomes two.
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

TEST(Watcher, WatchLimitIsReportedOnceByNameAndWhatCanBeWatchedStillIs) {
  TempDir root;
  for (const char* name : {"a", "b", "c"}) fs::create_directory(root.path() / name);
  // The folder and one directory: two of the three cannot be watched, nor one made later.
  const auto lines = with_own_watch_limit(2, [&] {
    Recorder recorder;
    auto watcher = start_watching(recorder, root.path());
    fs::create_directory(root.path() / "d");
    write_file(root.path() / "top", "x");
    std::vector<std::string> seen;
    // Errors are kept only if both waits succeeded, so a timeout shows up as a wrong line count.
    if (recorder.await_path(root.path() / "top") && recorder.settle(root.path())) seen = recorder.errors();
    for (const auto& [path, kinds] : recorder.kinds_below(root.path()))
      if (path == "d" || path == "top")
        seen.push_back(path + (kinds.back() == kRescan ? " walked" : " changed"));
    return seen;
  });
  // Three lines mean exactly one limit error, then d, then top.
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(root.path().native() + "/[abc]: inotify watch limit reached "
                                                  R"(\(fs\.inotify\.max_user_watches\); changes below it )"
                                                  "are seen at the next start")))
      << lines[0];
  EXPECT_EQ(lines[1], "d walked") << "a directory that cannot be watched is walked all the same";
  EXPECT_EQ(lines[2], "top changed");

  // The folder itself beyond the limit: registration fails, naming the limit.
  const auto refused = with_own_watch_limit(0, [&] {
    Recorder recorder;
    auto watcher = FolderWatcher::create(recorder.handlers(), kShort).value();
    const auto watched = watcher->watch(root.path());
    return std::vector<std::string>{watched.ok() ? "watched" : watched.error()};
  });
  EXPECT_EQ(refused, std::vector<std::string>{root.path().native() +
                                              ": inotify watch limit reached (fs.inotify.max_user_watches)"});
}

std::size_t entries_in(const fs::path& dir) {
  // directory_iterator leaves out . and ..; its own open descriptor is counted in every reading
  // alike.
  return std::distance(fs::directory_iterator(dir), fs::directory_iterator());
}

TEST(Watcher, DestructionStopsTheThreadClosesDescriptorsAndDropsPendingEvents) {
  TempDir root;
  const auto fds_before = entries_in("/proc/self/fd");
  const auto threads_before = entries_in("/proc/self/task");
  Recorder recorder;
  {
    // A one-hour timeout keeps the written file from ever going quiet before the watcher is
    // destroyed.
    auto watcher = start_watching(recorder, root.path(), DebounceTimings{.timeout = 1h, .tick = 10ms});
    write_file(root.path() / "f", "x");
    // The watcher runs exactly one thread of its own.
    EXPECT_EQ(entries_in("/proc/self/task"), threads_before + 1);
  }
  // Destruction has closed every descriptor and joined the thread, and the pending change was
  // dropped rather than delivered.
  EXPECT_EQ(entries_in("/proc/self/fd"), fds_before);
  EXPECT_EQ(entries_in("/proc/self/task"), threads_before);
  EXPECT_TRUE(recorder.delivered().empty());
}

}  // namespace
}  // namespace quelto::sync
