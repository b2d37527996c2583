#include "sync/folder_watcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <ostream>
#include <span>

namespace quelto::sync {

std::ostream& operator<<(std::ostream& out, WatchEventKind kind) {
  constexpr const char* kNames[] = {"create", "modify", "remove", "access", "other"};
  return out << kNames[static_cast<int>(kind)];
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Kinds = std::vector<WatchEventKind>;
constexpr auto kCreate = WatchEventKind::kCreate;
constexpr auto kModify = WatchEventKind::kModify;
constexpr auto kRemove = WatchEventKind::kRemove;
constexpr auto kAccess = WatchEventKind::kAccess;

constexpr DebounceTimings kShort{100ms, 25ms};
constexpr auto kDeadline = 10s;

class TempDir {
 public:
  TempDir() {
    std::string name = (fs::temp_directory_path() / "folder-watcher-XXXXXX").native();
    path_ = mkdtemp(name.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_file(const fs::path& path, std::string_view content) {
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
    fs::path marker = folder / (".marker-" + std::to_string(markers_++));
    write_file(marker, "");
    return await_path(marker);
  }

  std::vector<Delivered> delivered() {
    std::lock_guard lock(mutex_);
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
         fs::remove(dir / "f");
         write_file(dir / "f", "again");
       },
       {{"f", {kRemove, kCreate, kAccess}}}},
      {"renamed: old and new path",
       file_f,
       [](const fs::path& dir) { fs::rename(dir / "f", dir / "g"); },
       {{"f", {kModify}}, {"g", {kModify}}}},
      {"new empty directory",
       nothing,
       [](const fs::path& dir) { fs::create_directory(dir / "d"); },
       {{"d", {kCreate}}}},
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
  for (size_t i = 0; i < cases.size(); ++i) {
    dirs.push_back(root.path() / std::to_string(i));
    fs::create_directory(dirs.back());
    cases[i].before(dirs.back());
  }
  Recorder recorder;
  auto watcher = start_watching(recorder, root.path());
  for (size_t i = 0; i < cases.size(); ++i) cases[i].change(dirs[i]);
  ASSERT_TRUE(recorder.settle(root.path()));

  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(recorder.kinds_below(dirs[i]), cases[i].expected) << cases[i].name;
  }
  EXPECT_EQ(recorder.errors(), std::vector<std::string>{});
}

TEST(Watcher, NewDirectoryTreeIsWatchedAndWhatItHeldEarlyIsReported) {
  TempDir root;
  Recorder recorder;
  auto watcher = start_watching(recorder, root.path());

  // Made as fast as possible, so most entries exist before their parent's watch takes hold.
  fs::path deep = root.path();
  std::vector<std::string> expected;
  std::string relative;
  for (int level = 0; level < 8; ++level) {
    std::string name = "d";
    name += std::to_string(level);
    if (level) relative += '/';
    relative += name;
    deep /= name;
    fs::create_directory(deep);
    write_file(deep / "file", "x");
    expected.push_back(relative);
    expected.push_back(relative + "/file");
  }
  ASSERT_TRUE(recorder.settle(root.path()));
  auto reported = recorder.kinds_below(root.path());
  for (const auto& path : expected) {
    EXPECT_EQ(std::count(reported[path].begin(), reported[path].end(), kCreate), 1) << path;
  }
  // Paths go out in the order they were first seen, so a directory always comes before its entries.
  auto delivered = recorder.delivered();
  auto position = [&](const fs::path& path) {
    return std::find_if(delivered.begin(), delivered.end(),
                        [&](const Delivered& d) { return d.event.path == path; });
  };
  for (const auto& path : std::span(expected).subspan(1)) {
    EXPECT_LT(position(root.path() / fs::path(path).parent_path()), position(root.path() / path)) << path;
  }

  write_file(deep / "later", "x");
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

  fs::rename(root.path() / "in" / "d", root.path() / "in" / "e");
  fs::rename(root.path() / "leaving", outside.path() / "left");
  fs::rename(outside.path() / "arriving", root.path() / "arrived");
  ASSERT_TRUE(recorder.settle(root.path()));
  EXPECT_EQ(recorder.kinds_below(root.path()), (std::map<std::string, Kinds>{{"in/d", {kModify}},
                                                                             {"in/e", {kModify}},
                                                                             {"leaving", {kModify}},
                                                                             {"arrived", {kModify}},
                                                                             {"arrived/file", {kCreate}}}));

  // The watches follow: new names inside, nothing from the tree that left.
  write_file(root.path() / "in" / "e" / "f", "x");
  write_file(root.path() / "arrived" / "g", "x");
  write_file(outside.path() / "left" / "sub" / "h", "x");
  ASSERT_TRUE(recorder.settle(root.path()));
  auto reported = recorder.kinds_below(root.path());
  EXPECT_EQ(reported["in/e/f"], (Kinds{kCreate, kAccess}));
  EXPECT_EQ(reported["arrived/g"], (Kinds{kCreate, kAccess}));
  for (const auto& d : recorder.delivered()) EXPECT_EQ(d.event.path.native().find("sub"), std::string::npos);
}

TEST(Watcher, FollowsTheFolderWhenItIsALinkButNoLinkBelowIt) {
  TempDir base, outside;
  fs::create_directory(base.path() / "real");
  fs::create_directory_symlink(base.path() / "real", base.path() / "link");
  fs::create_directory_symlink(outside.path(), base.path() / "real" / "out-early");
  fs::create_directory(outside.path() / "late");
  Recorder recorder;
  auto watcher = start_watching(recorder, base.path() / "link");

  fs::create_directory_symlink(outside.path() / "late", base.path() / "real" / "out-late");
  write_file(base.path() / "real" / "x", "x");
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
  while (!once_delivered(recorder.delivered()) && Clock::now() < give_up) {
    // Stamped before it begins: the watcher stamps the change when it reads it, which may come before
    // the write call has returned here.
    writes.push_back(Clock::now());
    write_file(busy, std::to_string(writes.size() - 1));
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(once_delivered(recorder.delivered()));
  ASSERT_TRUE(recorder.await_path(busy));

  // Every delivery of the busy file came at least the timeout after the start of the write before it.
  for (const auto& d : recorder.delivered()) {
    if (d.event.path != busy) continue;
    auto last_write = std::upper_bound(writes.begin(), writes.end(), d.at);
    ASSERT_NE(last_write, writes.begin());
    EXPECT_GE(d.at - *std::prev(last_write), kShort.timeout);
  }
}

TEST(Watcher, WithTheRealTimingsDeliversTwoToTwoAndAHalfSecondsAfterTheLastChange) {
  TempDir root;
  Recorder recorder;
  auto watcher = start_watching(recorder, root.path(), DebounceTimings{});
  // The second change comes after a quiet spell in which nothing was pending, off the first one's
  // check rhythm: its window must hold just the same.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round > 0) std::this_thread::sleep_for(1300ms);
    const fs::path file = root.path() / (round > 0 ? "second" : "first");
    const auto before_write = Clock::now();
    write_file(file, "x");
    const auto after_write = Clock::now();

    ASSERT_TRUE(recorder.await_path(file));
    const auto at = recorder.delivered().back().at;
    EXPECT_GE(at - before_write, 2s);
    EXPECT_LE(at - after_write, 2500ms + 250ms);  // the check interval, plus scheduling slack
  }
}

TEST(Watcher, RegistrationFailsWithTheSystemsText) {
  TempDir root;
  write_file(root.path() / "plain", "x");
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
  EXPECT_FALSE(watcher->watch(root.path()).ok()) << "a folder is registered once";
}

// Blocks the watcher's thread in a handler until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  bool wait(std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    return opened_.wait_for(lock, deadline, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

TEST(Watcher, LostEventsAreDeliveredAsAnError) {
  int queue_limit = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue_limit;
  ASSERT_GT(queue_limit, 0);

  TempDir root;
  Recorder recorder;
  Gate in_handler, release;
  auto handlers = recorder.handlers();
  handlers.on_batch = [&, first = true, record = handlers.on_batch](WatchBatch batch) mutable {
    if (std::exchange(first, false)) {
      in_handler.open();
      release.wait(kDeadline);  // the watcher reads nothing meanwhile, so the kernel's queue fills up
    }
    record(std::move(batch));
  };
  auto watcher = FolderWatcher::create(handlers, kShort).value();
  ASSERT_TRUE(watcher->watch(root.path()).ok());

  write_file(root.path() / "first", "x");
  ASSERT_TRUE(in_handler.wait(kDeadline));
  // Each new empty file queues a create and a close.
  for (int i = 0; i < queue_limit / 2 + 100; ++i)
    close(creat((root.path() / std::to_string(i)).c_str(), 0644));
  release.open();
  EXPECT_TRUE(recorder.await([](const auto&, const auto& errors) {
    return errors == std::vector<std::string>{"inotify event queue overflowed: changes were missed"};
  }));
}

std::size_t entries_in(const fs::path& dir) {
  return std::distance(fs::directory_iterator(dir), fs::directory_iterator());
}

TEST(Watcher, DestructionStopsTheThreadClosesDescriptorsAndDropsPendingEvents) {
  TempDir root;
  const auto fds_before = entries_in("/proc/self/fd");
  const auto threads_before = entries_in("/proc/self/task");
  Recorder recorder;
  {
    auto watcher = start_watching(recorder, root.path(), DebounceTimings{.timeout = 1h, .tick = 10ms});
    write_file(root.path() / "f", "x");
    EXPECT_EQ(entries_in("/proc/self/task"), threads_before + 1);
  }
  EXPECT_EQ(entries_in("/proc/self/fd"), fds_before);
  EXPECT_EQ(entries_in("/proc/self/task"), threads_before);
  EXPECT_TRUE(recorder.delivered().empty());
}

}  // namespace
}  // namespace quelto::sync
