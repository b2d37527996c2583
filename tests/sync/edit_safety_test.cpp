// Users save while engines synchronise: real engines on real folders against the stand-in service, one
// scene a row. After each scene every folder and the remote drive hold exactly the expected tree
// (conflict copies named without their stamp), they keep holding it over further passes, and every
// content a user saved is still somewhere.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "engine_process.h"
#include "raw_db.h"
#include "test_timings.h"
#include "trees.h"

namespace quelto::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::eventually;
using testing::file_mtime_secs;
using testing::RecordingSink;
using testing::scene_timings;
using testing::Tree;

// One installation of the program: its folder, its state database, its engine while it runs.
struct Device {
  fs::path folder;
  fs::path data;
  Timings timings;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::unique_ptr<SyncEngine> engine;
  Clock::time_point started;
};

// While it lives, the calling thread (and every thread it starts meanwhile) reads and writes files by
// their permissions alone: the tests run as root, who may otherwise read a file that forbids it.
class PermissionsApply {
 public:
  PermissionsApply() {
    syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~(CAP_TO_MASK(CAP_DAC_OVERRIDE) | CAP_TO_MASK(CAP_DAC_READ_SEARCH));
    syscall(SYS_capset, &header_, reduced);
  }
  ~PermissionsApply() { syscall(SYS_capset, &header_, saved_); }
  PermissionsApply(const PermissionsApply&) = delete;
  PermissionsApply& operator=(const PermissionsApply&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
};

class EditSafety;
using Places = std::map<std::string, Tree>;  // a device's name or "remote" -> what it holds

struct Scene {
  std::string name;
  std::function<void(EditSafety&)> play;
  Places expected;
  std::function<void(EditSafety&)> also = nullptr;  // further checks once the trees have settled
  bool reports_errors = false;
};

void PrintTo(const Scene& scene, std::ostream* out) { *out << scene.name; }

Places everywhere(std::initializer_list<const char*> places, const Tree& tree) {
  Places all;
  for (const char* place : places) all[place] = tree;
  return all;
}

class EditSafety : public ::testing::TestWithParam<Scene> {
 public:
  void SetUp() override {
    auto started = stand_in::StandIn::start({});
    ASSERT_TRUE(started.ok()) << started.error();
    service = std::move(started.value());
    token = service->issue_token();
  }

  // Every engine's tasks end before the folders and the service go away.
  void TearDown() override {
    lift_file_size_limit();
    for (auto& [name, device] : devices) {
      if (device.engine) shut_down(name);
    }
  }

  // A full disk as the process meets it: no file it writes may grow beyond `bytes` ("File too
  // large"), until lifted. The service's contents of a scene are written before or stay below it.
  void limit_file_size(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
    if (!size_limit_saved) {
      ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_size_limit), 0);
      size_limit_saved = true;
    }
    const rlimit limited{bytes, saved_size_limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  }
  void lift_file_size_limit() {
    if (size_limit_saved) ::setrlimit(RLIMIT_FSIZE, &saved_size_limit);
    size_limit_saved = false;
  }

  // The uid of the service's item at a place of the drive ("docs/report.txt"), the first of its name.
  std::string remote_uid(const std::string& relative) {
    std::optional<std::string> parent;
    std::string uid;
    for (const auto& component : fs::path(relative)) {
      const auto items = service->drive().children(parent).value_or(std::vector<stand_in::Item>{});
      const auto it =
          std::find_if(items.begin(), items.end(), [&](auto& i) { return i.name == component.string(); });
      if (it == items.end()) return {};
      uid = it->uid;
      parent = uid;
    }
    return uid;
  }

  Device& device(const std::string& name, Timings timings = scene_timings()) {
    auto [it, added] = devices.try_emplace(name);
    if (added) {
      it->second.folder = dir.path() / name;
      it->second.data = dir.path() / (name + ".data");
      it->second.timings = timings;
      fs::create_directories(it->second.folder);
    }
    return it->second;
  }

  // Starts the device's engine, creating it on its state database when the program was not running.
  void start(const std::string& name) {
    Device& d = device(name);
    if (!d.engine) {
      auto created = SyncEngine::create(d.data, d.sink, d.timings);
      ASSERT_TRUE(created.ok()) << created.error();
      d.engine = std::move(created.value());
    }
    SyncSettings settings{
        .enabled = true, .folder = d.folder.string(), .api_base = service->origin(), .token = token};
    d.started = Clock::now();
    auto started = sync_start(*d.engine, settings);
    ASSERT_TRUE(started.ok()) << started.error();
  }

  void stop(const std::string& name) { sync_stop(*device(name).engine); }

  // As when the program ends: the engine stops and goes away once its tasks have ended.
  void shut_down(const std::string& name) {
    Device& d = device(name);
    sync_stop(*d.engine);
    d.engine.reset();
    ASSERT_TRUE(eventually([&] { return d.sink.use_count() == 1; }, 20s))
        << name << ": a task is still running";
  }

  // The user writes a file. What it held before was on the user's screen and is replaced on purpose: it
  // no longer has to survive.
  void save(const std::string& name, const std::string& relative, const std::string& content) {
    const fs::path path = device(name).folder / relative;
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) forget(testing::read_file(path));
    testing::write_file(path, content);
    saved.push_back(content);
  }
  void forget(const std::string& replaced) {
    if (auto it = std::find(saved.begin(), saved.end(), replaced); it != saved.end()) saved.erase(it);
  }

  // A new version sent by the web page (or another client) straight to the service; like a save, it
  // replaces what the service held on purpose.
  void web_upload(const std::string& name, const std::string& content) {
    const Tree remote = testing::remote_tree(*service);
    if (auto held = remote.find(name); held != remote.end()) forget(held->second);
    ASSERT_FALSE(service->put_file(std::nullopt, name, content).empty());
    saved.push_back(content);
  }

  // Waits until the device's engine has completed a pull pass that began after this call.
  void await_pass(const std::string& name) {
    Device& d = device(name);
    const auto before = d.engine->status().last_pull_at;
    ASSERT_TRUE(eventually([&] { return d.engine->status().last_pull_at != before; }, 20s))
        << name << ": no pull pass completed";
  }

  // Waits until the file holds `content` on the device and on the service and a pass has followed.
  void await_synced(const std::string& name, const std::string& relative, const std::string& content) {
    ASSERT_TRUE(eventually([&] {
      std::error_code ec;
      return fs::exists(device(name).folder / relative, ec) &&
             testing::read_file(device(name).folder / relative) == content &&
             testing::remote_tree(*service)[relative] == content;
    })) << name
        << ": " << relative << " never held " << content;
    await_pass(name);
  }

  // The next content request waits before it is answered; returns once it has reached the service.
  void hold_next_download(std::chrono::milliseconds hold) {
    const std::size_t before = testing::content_requests(*service);
    service->fail_next("GET", "/content/*", {.delay = hold});
    held_after = before;
  }
  void await_held_download() {
    ASSERT_TRUE(eventually([&] { return testing::content_requests(*service) > held_after; }))
        << "the held download never began";
  }

  Places trees(const Places& wanted) {
    Places now;
    for (const auto& [place, _] : wanted)
      now[place] =
          place == "remote" ? testing::remote_tree(*service) : testing::local_tree(device(place).folder);
    return now;
  }

  std::vector<std::string> errors(const std::string& name) {
    std::vector<std::string> texts;
    for (const auto& [event, payload] : device(name).sink->records())
      if (event == "sync:error") texts.push_back(nlohmann::json::parse(payload).get<std::string>());
    return texts;
  }

  // Lets every running engine make two more passes, and run long enough for its scan and a watcher
  // delivery to have come; waits for a stopped engine's tasks to end.
  void settle() {
    for (auto& [name, d] : devices) {
      if (!d.engine) continue;
      if (!d.engine->status().running) {
        ASSERT_TRUE(eventually([&] { return d.sink.use_count() == 2; }, 20s)) << name << " never went idle";
        continue;
      }
      const auto long_enough =
          d.timings.scan_delay + d.timings.debounce + d.timings.debounce_tick + 2 * d.timings.watch_quiet;
      for (int passes = 0; passes < 2 || Clock::now() - d.started < long_enough; ++passes) await_pass(name);
    }
  }

  bool held_anywhere(const std::string& content) {
    for (auto& [name, d] : devices) {
      for (const auto& [path, held] : testing::local_tree(d.folder))
        if (held == content) return true;
    }
    for (const auto& [path, held] : testing::remote_tree(*service))
      if (held == content) return true;
    return false;
  }

  testing::TempDir dir;
  std::unique_ptr<stand_in::StandIn> service;
  std::string token;
  std::map<std::string, Device> devices;
  std::vector<std::string> saved;  // every content a user saved, here or through the service
  std::size_t held_after = 0;
  std::map<std::string, ino_t> inodes;  // what a scene noted about local files before the engine ran
  rlimit saved_size_limit{};
  bool size_limit_saved = false;
  std::unique_ptr<testing::EngineProcess> process;  // a device's engine run in a process of its own
};

TEST_P(EditSafety, NoSavedContentIsLostOrReverted) {
  const Scene& scene = GetParam();
  scene.play(*this);
  if (HasFatalFailure() || IsSkipped()) return;

  EXPECT_TRUE(eventually([&] { return trees(scene.expected) == scene.expected; }, 15s))
      << "holds " << ::testing::PrintToString(trees(scene.expected));
  settle();
  EXPECT_EQ(trees(scene.expected), scene.expected) << "after further passes";
  for (const auto& content : saved) EXPECT_TRUE(held_anywhere(content)) << "lost: " << content;
  if (!scene.reports_errors) {
    for (const auto& [name, _] : devices) EXPECT_EQ(errors(name), std::vector<std::string>{}) << name;
  }
  if (scene.also) scene.also(*this);
}

ino_t inode_of(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// notes.txt holds "base" on the service and on device A, recorded on both sides.
void base_in_step(EditSafety& s) {
  s.web_upload("notes.txt", "base");
  s.start("A");
  s.await_synced("A", "notes.txt", "base");
}

// Two synchronised files whose names are swapped on the service, the versions left alone.
void swap_names_on_the_service(EditSafety& s, bool new_times) {
  s.web_upload("a.txt", "was a");
  s.web_upload("b.txt", "was b");
  s.start("A");
  s.await_synced("A", "a.txt", "was a");
  s.await_synced("A", "b.txt", "was b");
  s.settle();
  s.service->clear_log();
  const std::string a = s.remote_uid("a.txt"), b = s.remote_uid("b.txt");
  ASSERT_TRUE(s.service->drive().rename(a, "swapping", new_times));
  ASSERT_TRUE(s.service->drive().rename(b, "a.txt", new_times));
  ASSERT_TRUE(s.service->drive().rename(a, "b.txt", new_times));
}

void no_uploads_of_the_swapped(EditSafety& s) {
  EXPECT_TRUE(testing::uploads_of(*s.service, "a.txt").empty());
  EXPECT_TRUE(testing::uploads_of(*s.service, "b.txt").empty());
}

// A stored value the lookups cannot read: they answer as if there were no row.
void corrupt_stored_hash(const fs::path& database, const fs::path& local_path) {
  testing::RawDb db(database);
  db.exec("UPDATE sync_state SET hash_sha256 = CAST(x'ff' AS TEXT) WHERE local_path = '" +
          local_path.string() + "'");
  EXPECT_EQ(db.column("SELECT changes()"), std::vector<std::string>{"1"});
}

// Remote files that a pass fetches before it reaches docs/report.txt.
Tree listed_before_report() {
  Tree files;
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt"})
    files[std::string("docs/") + name] = name;
  return files;
}

// docs/ on the service: the files of listed_before_report(), then report.txt holding "REMOTE".
void remote_docs_with_report(EditSafety& s) {
  const std::string docs = s.service->add_folder(std::nullopt, "docs");
  for (const auto& [path, content] : listed_before_report())
    s.service->put_file(docs, fs::path(path).filename(), content);
  s.service->put_file(docs, "report.txt", "REMOTE");
  s.saved.push_back("REMOTE");
}

Tree with_files(Tree tree, const Tree& more) {
  tree.insert(more.begin(), more.end());
  return tree;
}

void no_upload_of_notes(EditSafety& s) { EXPECT_TRUE(testing::uploads_of(*s.service, "notes.txt").empty()); }

const Scene kScenes[] = {
    {"FirstSyncOverADifferentLocalFile",
     [](EditSafety& s) {
       s.web_upload("report.txt", "REMOTE");
       s.save("A", "report.txt", "MY LOCAL WORK");
       s.start("A");
     },
     everywhere({"A", "remote"}, {{"report.txt", "REMOTE"}, {"report (conflitto).txt", "MY LOCAL WORK"}})},

    {"FirstSyncWhileTheFirstListingIsSlow",
     [](EditSafety& s) {
       // The drive's first listing answers well after the scan has walked the folder.
       s.web_upload("report.txt", "REMOTE");
       s.save("A", "report.txt", "MY LOCAL WORK");
       s.service->fail_next("GET", "/api/drive/files", {.delay = 1500ms});
       s.start("A");
     },
     everywhere({"A", "remote"}, {{"report.txt", "REMOTE"}, {"report (conflitto).txt", "MY LOCAL WORK"}})},

    {"FirstSyncOverALargeRemoteTree",
     [](EditSafety& s) {
       // The pass fetches the files listed before docs/report.txt first, each slowly: it reaches that
       // file well after the scan has walked the folder.
       remote_docs_with_report(s);
       s.save("A", "docs/report.txt", "MY LOCAL WORK");
       s.service->fail_next("GET", "/content/*", {.delay = 250ms},
                            static_cast<int>(listed_before_report().size()));
       s.start("A");
     },
     everywhere({"A", "remote"},
                with_files(listed_before_report(), {{"docs/report.txt", "REMOTE"},
                                                    {"docs/report (conflitto).txt", "MY LOCAL WORK"}}))},

    {"FirstSyncOverTheSameContent",
     [](EditSafety& s) {
       s.web_upload("report.txt", "SAME");
       s.save("A", "report.txt", "SAME");
       s.inodes["report.txt"] = inode_of(s.device("A").folder / "report.txt");
       s.start("A");
     },
     everywhere({"A", "remote"}, {{"report.txt", "SAME"}}),
     [](EditSafety& s) {
       EXPECT_TRUE(testing::uploads_of(*s.service, "report.txt").empty());
       EXPECT_EQ(inode_of(s.device("A").folder / "report.txt"), s.inodes["report.txt"])
           << "the local file was written again";
       EXPECT_LE(testing::content_requests(*s.service), 1u) << "fetched more than once to compare";
     }},

    {"StoredHashThatCannotBeRead",
     [](EditSafety& s) {
       base_in_step(s);
       s.shut_down("A");
       corrupt_stored_hash(s.device("A").data / "sync_state.db", s.device("A").folder / "notes.txt");
       s.save("A", "notes.txt", "edited while the record cannot be read");
       s.web_upload("notes.txt", "remote v2");
       s.start("A");
     },
     everywhere({"A", "remote"}, {{"notes.txt", "remote v2"},
                                  {"notes (conflitto).txt", "edited while the record cannot be read"}})},

    {"UnreadableLocalFile",
     [](EditSafety& s) {
       base_in_step(s);
       s.shut_down("A");
       const fs::path notes = s.device("A").folder / "notes.txt";
       s.save("A", "notes.txt", "edited, then made unreadable");
       ASSERT_EQ(::chmod(notes.c_str(), 0), 0);
       s.web_upload("notes.txt", "remote v2");
       PermissionsApply apply;
       if (std::ifstream(notes).good()) GTEST_SKIP() << "a file without read permission stays readable here";
       s.start("A");
     },
     {{"A", {{"notes.txt", "edited, then made unreadable"}}}, {"remote", {{"notes.txt", "remote v2"}}}},
     [](EditSafety& s) {
       const auto reported = s.errors("A");
       EXPECT_NE(std::find(reported.begin(), reported.end(), "download notes.txt: read: Permission denied"),
                 reported.end())
           << ::testing::PrintToString(reported);
     },
     /*reports_errors=*/true},

    {"EditWhileADownloadIsUnderWay",
     [](EditSafety& s) {
       // The edit reaches the watch loop only after the download has ended.
       s.device("A", scene_timings({.debounce = 600ms}));
       base_in_step(s);
       s.hold_next_download(400ms);
       s.web_upload("notes.txt", "remote v2");
       s.await_held_download();
       s.save("A", "notes.txt", "edited during the download");
     },
     everywhere({"A", "remote"},
                {{"notes.txt", "remote v2"}, {"notes (conflitto).txt", "edited during the download"}})},

    {"PushAndDownloadOfOnePathAtOnce",
     [](EditSafety& s) {
       base_in_step(s);
       s.hold_next_download(600ms);
       s.web_upload("notes.txt", "remote v2");
       s.await_held_download();
       s.save("A", "notes.txt", "edited and pushed while the download runs");
     },
     everywhere({"A", "remote"}, {{"notes.txt", "remote v2"},
                                  {"notes (conflitto).txt", "edited and pushed while the download runs"}}),
     no_upload_of_notes},

    {"EditWhileTheProgramIsNotRunning",
     [](EditSafety& s) {
       s.save("A", "notes.txt", "v1, pushed by the engine");
       s.start("A");
       s.await_synced("A", "notes.txt", "v1, pushed by the engine");
       s.shut_down("A");
       s.save("A", "notes.txt", "v2, saved while the program was not running");
       s.start("A");
     },
     everywhere({"A", "remote"}, {{"notes.txt", "v2, saved while the program was not running"}}),
     [](EditSafety& s) {
       EXPECT_EQ(testing::content_requests(*s.service), 0u) << "a pushed file was downloaded back";
     }},

    {"EditRightAfterADownload",
     [](EditSafety& s) {
       s.start("A");
       s.web_upload("notes.txt", "remote v1");
       const fs::path notes = s.device("A").folder / "notes.txt";
       ASSERT_TRUE(eventually([&] { return testing::read_file(notes) == "remote v1"; }));
       s.save("A", "notes.txt", "edited right after the download");
     },
     everywhere({"A", "remote"}, {{"notes.txt", "edited right after the download"}})},

    {"EditJustBeforeARestart",
     [](EditSafety& s) {
       base_in_step(s);
       s.save("A", "notes.txt", "edited just before a restart");
       s.stop("A");
       s.start("A");
     },
     everywhere({"A", "remote"}, {{"notes.txt", "edited just before a restart"}})},

    {"EditJustBeforeAStop",
     [](EditSafety& s) {
       base_in_step(s);
       s.save("A", "notes.txt", "edited just before a stop");
       s.shut_down("A");
       s.start("A");
     },
     everywhere({"A", "remote"}, {{"notes.txt", "edited just before a stop"}})},

    {"TwoDevicesEditTheSameFile",
     [](EditSafety& s) {
       // B's passes are a second apart, so B edits before it could have seen A's version; and B's edit
       // comes well after B's last download.
       s.device("B", scene_timings({.pull_interval = 1s, .echo_window = 100ms}));
       base_in_step(s);
       s.start("B");
       s.await_synced("B", "notes.txt", "base");
       s.await_pass("B");
       s.save("A", "notes.txt", "A's edit");
       ASSERT_TRUE(eventually([&] { return !testing::uploads_of(*s.service, "notes.txt").empty(); }));
       s.save("B", "notes.txt", "B's edit, made before B saw A's");
     },
     everywhere({"A", "B", "remote"},
                {{"notes.txt", "A's edit"}, {"notes (conflitto).txt", "B's edit, made before B saw A's"}})},

    {"WebPageVersionMeetsALocalEdit",
     [](EditSafety& s) {
       s.device("A", scene_timings({.pull_interval = 1s, .echo_window = 100ms}));
       base_in_step(s);
       s.await_pass("A");
       s.web_upload("notes.txt", "v2 from the web page");
       s.save("A", "notes.txt", "A's edit, made before A saw v2");
     },
     everywhere({"A", "remote"}, {{"notes.txt", "v2 from the web page"},
                                  {"notes (conflitto).txt", "A's edit, made before A saw v2"}})},

    {"KilledBetweenADownloadsRenameAndItsRecord",
     [](EditSafety& s) {
       base_in_step(s);
       s.shut_down("A");
       s.web_upload("notes.txt", "remote v2");
       testing::write_file(s.device("A").folder / "notes.txt", "remote v2");
       s.start("A");
     },
     everywhere({"A", "remote"}, {{"notes.txt", "remote v2"}}), no_upload_of_notes},

    {"KilledBetweenAnUploadAndItsRecord",
     [](EditSafety& s) {
       base_in_step(s);
       s.shut_down("A");
       s.save("A", "notes.txt", "v2, uploaded just before the kill");
       s.service->put_file(std::nullopt, "notes.txt", "v2, uploaded just before the kill");
       s.start("A");
     },
     everywhere({"A", "remote"}, {{"notes.txt", "v2, uploaded just before the kill"}}), no_upload_of_notes},

    {"StopStartStop",
     [](EditSafety& s) {
       // The scans queue at once, and each loop stays a while: a loop that took its run for current
       // again would push beside the other. Held uploads make both pushes of a file visible.
       s.device("A", scene_timings({.watch_quiet = 500ms, .scan_delay = 0ms}));
       s.save("A", "a.txt", "a");
       s.save("A", "b.txt", "b");
       s.service->fail_next("POST", "/api/drive/files", {.delay = 200ms}, 4);
       s.start("A");
       s.stop("A");
       s.start("A");
       s.stop("A");
     },
     everywhere({"A", "remote"}, {{"a.txt", "a"}, {"b.txt", "b"}}),
     [](EditSafety& s) {
       EXPECT_EQ(testing::uploads_of(*s.service, "a.txt").size(), 1u);
       EXPECT_EQ(testing::uploads_of(*s.service, "b.txt").size(), 1u);
     }},
};

INSTANTIATE_TEST_SUITE_P(Scenes, EditSafety, ::testing::ValuesIn(kScenes),
                         [](const auto& info) { return info.param.name; });

// The watcher sees every change or says why not, and the scan catches same-second edits.

// Device A's engine in a process of its own, on its folder and state; returns once it is watching: a
// file there before the start has gone up (the scan queues it after the watch is registered).
void start_process(EditSafety& s, std::optional<int> watch_limit = std::nullopt) {
  s.save("A", "pronto.txt", "pronto");
  const Device& a = s.device("A");
  s.process = testing::EngineProcess::start(a.data, a.folder, s.service->origin(), s.token,
                                            s.dir.path() / "A.events", watch_limit);
  ASSERT_TRUE(s.process);
  ASSERT_TRUE(eventually([&] { return testing::remote_tree(*s.service).contains("pronto.txt"); }))
      << ::testing::PrintToString(s.process->errors());
}

bool on_the_service(EditSafety& s, const std::string& relative) {
  return eventually([&] { return testing::remote_tree(*s.service).contains(relative); }, 20s);
}

// A file made and removed again and again: three events each time (made, closed, removed), none folded
// into the one before it.
void make_and_remove(const fs::path& path, int events) {
  for (int i = 0; i < events / 3 + 1; ++i) {
    ::close(::creat(path.c_str(), 0644));
    ::unlink(path.c_str());
  }
}

// A save of the same size within the same second as the file's last write. The file system stamps it with
// that second; the scene sets it so, rather than hoping the clock agrees.
void save_in_the_same_second(EditSafety& s, const std::string& name, const std::string& relative,
                             const std::string& content) {
  const fs::path path = s.device(name).folder / relative;
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  ASSERT_EQ(static_cast<std::size_t>(before.st_size), content.size());
  s.save(name, relative, content);
  timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
  times[1].tv_nsec += times[1].tv_nsec < 999'999'999 ? 1 : -1;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Waits until a new second of the wall clock has begun.
void at_the_start_of_a_second() {
  const auto now = std::chrono::system_clock::now();
  std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(now) + 10ms);
}

// The row of the file records the second the file has now: the next start passes it by unread.
void row_holds_the_files_time(EditSafety& s, const std::string& name, const std::string& relative) {
  const fs::path path = s.device(name).folder / relative;
  testing::RawDb db(s.device(name).data / "sync_state.db");
  EXPECT_EQ(db.column("SELECT mtime_local FROM sync_state WHERE local_path = '" + path.string() + "'"),
            std::vector<std::string>{std::to_string(file_mtime_secs(path))});
}

void reports_nothing(EditSafety& s) { EXPECT_EQ(s.process->errors(), std::vector<std::string>{}); }

// The one report of the watch limit, naming the setting to raise; nothing else.
void reports_the_watch_limit_once(EditSafety& s) {
  const auto reported = s.process->errors();
  ASSERT_EQ(reported.size(), 1u) << ::testing::PrintToString(reported);
  EXPECT_TRUE(reported[0].starts_with("watch: " + s.device("A").folder.string() + "/")) << reported[0];
  EXPECT_TRUE(
      reported[0].ends_with(": inotify watch limit reached (fs.inotify.max_user_watches); changes below "
                            "it are seen at the next start"))
      << reported[0];
}

Tree numbered(const std::string& directory, int count) {
  Tree files;
  for (int i = 1; i <= count; ++i)
    files[directory + "/foto-" + std::to_string(i) + ".jpg"] = "foto " + std::to_string(i);
  return files;
}

const Scene kWatcherScenes[] = {
    {"DirectoryRenamedBeforeItsFilesWentUp",
     [](EditSafety& s) {
       // Nothing in the new directory is delivered before it is renamed.
       s.device("A", scene_timings({.debounce = 1s}));
       s.save("A", "pronto.txt", "pronto");
       s.start("A");
       s.await_synced("A", "pronto.txt", "pronto");
       fs::create_directory(s.device("A").folder / "Nuova");
       for (const auto& [path, content] : numbered("Nuova", 5)) s.save("A", path, content);
       fs::rename(s.device("A").folder / "Nuova", s.device("A").folder / "Foto");
       s.save("A", "Foto/foto-6.jpg", "foto 6");
     },
     everywhere({"A", "remote"}, with_files(numbered("Foto", 6), {{"pronto.txt", "pronto"}}))},

    {"FolderDeletedAndBroughtBackByThePull",
     [](EditSafety& s) {
       // Once this has gone up, the scan has walked: only a watch can see what comes later.
       s.save("A", "pronto.txt", "pronto");
       base_in_step(s);
       s.await_synced("A", "pronto.txt", "pronto");
       fs::remove_all(s.device("A").folder);
       ASSERT_TRUE(eventually([&] {
         std::error_code ec;
         return fs::exists(s.device("A").folder / "notes.txt", ec);
       })) << "the pull never brought the folder back";
       s.save("A", "nuovo.txt", "saved in the folder that came back");
     },
     everywhere({"A", "remote"}, {{"pronto.txt", "pronto"},
                                  {"notes.txt", "base"},
                                  {"nuovo.txt", "saved in the folder that came back"}})},

    {"EventsLostWhileTheProgramIsBusy",
     [](EditSafety& s) {
       int queue_limit = 0;
       std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue_limit;
       ASSERT_GT(queue_limit, 0);
       if (queue_limit > (1 << 22)) GTEST_SKIP() << "the kernel queues " << queue_limit << " events";
       start_process(s);
       ASSERT_TRUE(s.process->pause());
       // More events than the kernel queues for the paused engine: those after them are lost, among them
       // a new directory's.
       make_and_remove(s.device("A").folder / "appunti.tmp", queue_limit + 1000);
       s.save("A", "scritto-intanto.txt", "saved while the program was busy");
       s.save("A", "Nuova/dentro.txt", "in a directory made while the program was busy");
       s.process->resume();
       // The new directory is watched again: a file written there now goes up by its own event.
       EXPECT_TRUE(on_the_service(s, "Nuova/dentro.txt"));
       s.save("A", "Nuova/dopo.txt", "saved once the program was back");
     },
     everywhere({"A", "remote"}, {{"pronto.txt", "pronto"},
                                  {"scritto-intanto.txt", "saved while the program was busy"},
                                  {"Nuova/dentro.txt", "in a directory made while the program was busy"},
                                  {"Nuova/dopo.txt", "saved once the program was back"}}),
     reports_nothing,
     /*reports_errors=*/true},

    {"WatchLimitReachedAtTheStart",
     [](EditSafety& s) {
       for (const char* dir : {"uno", "due", "tre", "quattro"})
         s.save("A", std::string(dir) + "/file.txt", dir);
       start_process(s, /*watch_limit=*/2);  // the folder and one directory
       s.save("A", "dopo.txt", "saved after the start");
     },
     everywhere({"A", "remote"}, {{"pronto.txt", "pronto"},
                                  {"uno/file.txt", "uno"},
                                  {"due/file.txt", "due"},
                                  {"tre/file.txt", "tre"},
                                  {"quattro/file.txt", "quattro"},
                                  {"dopo.txt", "saved after the start"}}),
     reports_the_watch_limit_once,
     /*reports_errors=*/true},

    {"WatchLimitReachedByDirectoriesMovedIn",
     [](EditSafety& s) {
       start_process(s, /*watch_limit=*/2);  // the folder and one more directory
       for (const char* dir : {"uno", "due", "tre"}) {
         const fs::path outside = s.dir.path() / "fuori" / dir;
         for (const char* name : {"a.txt", "b.txt"}) {
           testing::write_file(outside / name, std::string(dir) + " " + name);
           s.saved.push_back(std::string(dir) + " " + name);
         }
         fs::rename(outside, s.device("A").folder / dir);
       }
       EXPECT_TRUE(on_the_service(s, "tre/b.txt"));
       s.save("A", "dopo.txt", "saved after the directories came");
     },
     everywhere({"A", "remote"}, {{"pronto.txt", "pronto"},
                                  {"uno/a.txt", "uno a.txt"},
                                  {"uno/b.txt", "uno b.txt"},
                                  {"due/a.txt", "due a.txt"},
                                  {"due/b.txt", "due b.txt"},
                                  {"tre/a.txt", "tre a.txt"},
                                  {"tre/b.txt", "tre b.txt"},
                                  {"dopo.txt", "saved after the directories came"}}),
     reports_the_watch_limit_once,
     /*reports_errors=*/true},

    {"SameSecondEditAfterADownloadThenQuit",
     [](EditSafety& s) {
       // The edit is still waiting in the watcher when the program ends.
       s.device("A", scene_timings({.debounce = 5s}));
       s.web_upload("notes.txt", "remote v1");
       s.start("A");
       ASSERT_TRUE(
           eventually([&] { return testing::read_file(s.device("A").folder / "notes.txt") == "remote v1"; }));
       save_in_the_same_second(s, "A", "notes.txt", "edited v1");
       s.shut_down("A");
       s.start("A");
     },
     everywhere({"A", "remote"}, {{"notes.txt", "edited v1"}}),
     [](EditSafety& s) { row_holds_the_files_time(s, "A", "notes.txt"); }},

    {"SameSecondEditAfterAnUploadThenQuit",
     [](EditSafety& s) {
       // The upload comes at once, within the second in which the file was saved; the edit is still
       // waiting in the watcher when the program ends.
       s.device("A", scene_timings({.debounce = 5s, .scan_delay = 0ms}));
       at_the_start_of_a_second();
       s.save("A", "notes.txt", "local v1");
       s.start("A");
       ASSERT_TRUE(eventually([&] { return testing::remote_tree(*s.service)["notes.txt"] == "local v1"; }));
       save_in_the_same_second(s, "A", "notes.txt", "local v2");
       s.shut_down("A");
       s.start("A");
     },
     everywhere({"A", "remote"}, {{"notes.txt", "local v2"}}),
     [](EditSafety& s) { row_holds_the_files_time(s, "A", "notes.txt"); }},
};

INSTANTIATE_TEST_SUITE_P(WatcherScenes, EditSafety, ::testing::ValuesIn(kWatcherScenes),
                         [](const auto& info) { return info.param.name; });

// A push never goes up blind over a remote file it has not seen, an item's record follows it to its
// path, and names and times are read as what they are. Each scene here lost content, fetched or sent
// for ever, or mangled a name before.

// report.txt on the service (in `directory`, made there) and a different one in A's folder, never
// synchronised.
void namesakes(EditSafety& s, const std::string& directory = "", const std::string& name = "report.txt") {
  const std::optional<std::string> parent =
      directory.empty() ? std::nullopt : std::optional(s.service->add_folder(std::nullopt, directory));
  ASSERT_FALSE(s.service->put_file(parent, name, "REMOTE").empty());
  s.saved.push_back("REMOTE");
  s.save("A", (fs::path(directory) / name).string(), "MY LOCAL WORK");
}

// Both contents kept: the service's under the name, the local one as its conflict copy beside it.
Tree both_kept(const std::string& directory = "") {
  return {{directory + "report.txt", "REMOTE"}, {directory + "report (conflitto).txt", "MY LOCAL WORK"}};
}

void no_upload_of_report(EditSafety& s) {
  EXPECT_TRUE(testing::uploads_of(*s.service, "report.txt").empty());
}

bool reported(EditSafety& s, const std::string& device, const std::string& text) {
  const auto texts = s.errors(device);
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Notes.txt synchronised on A; then A's folder is moved (or reached through a link) while the program
// is not running, and started there: after a first look, a version sent from elsewhere meets an edit
// that A makes before its next pass.
void folder_moved(EditSafety& s, bool through_link) {
  s.device("A", scene_timings({.pull_interval = 1s, .echo_window = 100ms}));
  base_in_step(s);
  s.shut_down("A");
  Device& a = s.device("A");
  const fs::path moved = s.dir.path() / (through_link ? "A through a link" : "A moved");
  if (through_link) {
    fs::create_directory_symlink(a.folder, moved);
  } else {
    fs::rename(a.folder, moved);
  }
  a.folder = moved;
  s.start("A");
  s.settle();
  s.await_pass("A");
  s.web_upload("notes.txt", "v2 sent from elsewhere");
  s.save("A", "notes.txt", "A's edit, made before A saw v2");
}

Tree moved_and_both_kept() {
  return {{"notes.txt", "v2 sent from elsewhere"},
          {"notes (conflitto).txt", "A's edit, made before A saw v2"}};
}

// After the scene has settled, two further passes fetch nothing.
void fetches_nothing_more(EditSafety& s) {
  const std::size_t before = testing::content_requests(*s.service);
  s.await_pass("A");
  s.await_pass("A");
  EXPECT_EQ(testing::content_requests(*s.service), before) << "fetched again at a pass";
}

std::size_t errors_containing(EditSafety& s, const std::string& device, const std::string& part) {
  const auto texts = s.errors(device);
  return std::count_if(texts.begin(), texts.end(),
                       [&](const std::string& text) { return text.find(part) != std::string::npos; });
}

const std::string kLongStem(240, 'r');  // with ".txt", a name of 244 bytes

const Scene kRemoteScenes[] = {
    {"FirstListingFails",
     [](EditSafety& s) {
       // The next pass comes well after the scan, as at the program's timings.
       s.device("A", scene_timings({.pull_interval = 2s}));
       namesakes(s);
       s.service->fail_next("GET", "/api/drive/files", {.status = 500, .body = "guasto"});
       s.start("A");
     },
     everywhere({"A", "remote"}, both_kept()), nullptr, /*reports_errors=*/true},

    {"ContentRequestOfTheRemoteFileFails",
     [](EditSafety& s) {
       namesakes(s);
       s.service->fail_next("GET", s.service->content_path(s.remote_uid("report.txt")),
                            {.status = 500, .body = "guasto"}, 1000);
       s.start("A");
     },
     {{"A", {{"report.txt", "MY LOCAL WORK"}}}, {"remote", {{"report.txt", "REMOTE"}}}},
     [](EditSafety& s) {
       no_upload_of_report(s);
       const std::string push_error = "push " + (s.device("A").folder / "report.txt").string() +
                                      ": remote file of this name: dl 500 Internal Server Error";
       EXPECT_TRUE(reported(s, "A", push_error)) << ::testing::PrintToString(s.errors("A"));
     },
     /*reports_errors=*/true},

    {"SubFolderListingFailsInTheFirstPass",
     [](EditSafety& s) {
       s.device("A", scene_timings({.pull_interval = 2s}));
       namesakes(s, "docs");
       s.service->fail_next("GET", "/api/drive/files", {});  // the top of the drive answers
       s.service->fail_next("GET", "/api/drive/files", {.status = 500, .body = "guasto"});
       s.start("A");
     },
     everywhere({"A", "remote"}, both_kept("docs/")), nullptr, /*reports_errors=*/true},

    {"ConflictCopyOfALongName",
     [](EditSafety& s) {
       namesakes(s, "", kLongStem + ".txt");
       s.start("A");
     },
     // The copy's name keeps its extension and stamp and is cut to 255 bytes.
     everywhere({"A", "remote"}, {{kLongStem + ".txt", "REMOTE"},
                                  {kLongStem.substr(0, 223) + " (conflitto).txt", "MY LOCAL WORK"}})},

    {"DiskFullDuringTheFirstDownload",
     [](EditSafety& s) {
       s.web_upload("presentazione.pptx", std::string(128 << 10, 'R'));
       s.save("A", "presentazione.pptx", std::string(16 << 10, 'L'));
       s.limit_file_size(64 << 10);
       s.start("A");
     },
     {{"A", {{"presentazione.pptx", std::string(16 << 10, 'L')}}},
      {"remote", {{"presentazione.pptx", std::string(128 << 10, 'R')}}}},
     [](EditSafety& s) {
       EXPECT_TRUE(testing::uploads_of(*s.service, "presentazione.pptx").empty());
       EXPECT_GE(errors_containing(s, "A", "remote file of this name: write: File too large"), 1u);
     },
     /*reports_errors=*/true},

    {"SavedWhileTheFirstPassRuns",
     [](EditSafety& s) {
       // The first pass fetches the files listed before docs/report.txt slowly; the user saves that
       // file meanwhile, and the watcher's push comes before the pass reaches it.
       remote_docs_with_report(s);
       s.service->fail_next("GET", "/content/*", {.delay = 300ms},
                            static_cast<int>(listed_before_report().size()));
       s.start("A");
       ASSERT_TRUE(eventually([&] { return testing::content_requests(*s.service) > 0; }));
       s.save("A", "docs/report.txt", "MY LOCAL WORK");
     },
     everywhere({"A", "remote"}, with_files(listed_before_report(), both_kept("docs/")))},

    {"TwoDevicesMakeANewFileOfOneName",
     [](EditSafety& s) {
       // B's passes are three seconds apart: B makes its file before it could have seen A's.
       s.device("B", scene_timings({.pull_interval = 3s}));
       s.start("A");
       s.start("B");
       s.await_pass("A");
       s.await_pass("B");
       s.save("A", "notes.txt", "A's new file");
       ASSERT_TRUE(eventually([&] { return !testing::uploads_of(*s.service, "notes.txt").empty(); }));
       s.save("B", "notes.txt", "B's new file, made before B saw A's");
     },
     everywhere({"A", "B", "remote"}, {{"notes.txt", "A's new file"},
                                       {"notes (conflitto).txt", "B's new file, made before B saw A's"}})},

    {"FolderMovedWhileNotRunning", [](EditSafety& s) { folder_moved(s, /*through_link=*/false); },
     everywhere({"A", "remote"}, moved_and_both_kept())},

    {"FolderReachedThroughALink", [](EditSafety& s) { folder_moved(s, /*through_link=*/true); },
     everywhere({"A", "remote"}, moved_and_both_kept())},

    {"TwoRemoteFoldersOfOneName",
     [](EditSafety& s) {
       const std::string first = s.service->add_folder(std::nullopt, "Foto");
       s.service->put_file(first, "x.jpg", "in the first Foto");
       const std::string second = s.service->add_folder(std::nullopt, "Foto");
       s.service->put_file(second, "x.jpg", "in the second Foto");
       s.service->put_file(second, "y.jpg", "only in the second Foto");
       s.saved.push_back("only in the second Foto");  // the second Foto's x.jpg is looked at below
       s.start("A");
       ASSERT_TRUE(eventually([&] { return testing::read_file(s.device("A").folder / "Foto/x.jpg") != ""; }));
       s.await_pass("A");
       s.save("A", "Foto/x.jpg", "A's edit");
     },
     // The remote tree is read folder by folder, the first of two paths kept: the first Foto's x.jpg.
     {{"A", {{"Foto/x.jpg", "A's edit"}}},
      {"remote", {{"Foto/x.jpg", "A's edit"}, {"Foto/y.jpg", "only in the second Foto"}}}},
     [](EditSafety& s) {
       const auto top = s.service->drive().children(std::nullopt).value();
       ASSERT_EQ(top.size(), 2u);
       const auto second = s.service->drive().children(top[1].uid).value();
       ASSERT_EQ(second.size(), 2u);
       EXPECT_EQ(s.service->content(second[0].uid), "in the second Foto")
           << "an upload into the wrong folder";
       EXPECT_EQ(errors_containing(s, "A", "duplicate name"), 1u) << ::testing::PrintToString(s.errors("A"));
       fetches_nothing_more(s);
     },
     /*reports_errors=*/true},

    {"TwoRemoteFilesOfOneName",
     [](EditSafety& s) {
       const std::string older = s.service->put_file(std::nullopt, "notes.txt", "the older notes");
       s.service->put_file_beside(std::nullopt, "notes.txt", "the newer notes of the same name");
       s.saved.push_back("the newer notes of the same name");
       s.start("A");
       const fs::path notes = s.device("A").folder / "notes.txt";
       ASSERT_TRUE(eventually([&] { return testing::read_file(notes) != ""; }));
       s.await_pass("A");
       s.save("A", "notes.txt", "A's edit");
     },
     {{"A", {{"notes.txt", "A's edit"}}}},
     [](EditSafety& s) {
       const auto top = s.service->drive().children(std::nullopt).value();
       ASSERT_EQ(top.size(), 2u);
       EXPECT_EQ(s.service->content(top[0].uid), "A's edit") << "the older item is the one synchronised";
       EXPECT_EQ(s.service->content(top[1].uid), "the newer notes of the same name");
       EXPECT_EQ(errors_containing(s, "A", "duplicate name"), 1u) << ::testing::PrintToString(s.errors("A"));
       fetches_nothing_more(s);
     },
     /*reports_errors=*/true},

    {"AnotherFolderChosen",
     [](EditSafety& s) {
       s.web_upload("notes.txt", "base");
       s.web_upload("other.txt", "other");
       s.start("A");
       s.await_synced("A", "other.txt", "other");
       s.await_synced("A", "notes.txt", "base");
       s.stop("A");
       s.settle();
       Device& a = s.device("A");
       a.folder = s.dir.path() / "A, another folder";
       fs::create_directories(a.folder);
       s.service->clear_log();
       s.start("A");
     },
     everywhere({"A", "remote"}, {{"notes.txt", "base"}, {"other.txt", "other"}}),
     [](EditSafety& s) {
       EXPECT_EQ(testing::content_requests(*s.service), 2u) << "each file is fetched once";
       EXPECT_TRUE(testing::uploads_of(*s.service, "notes.txt").empty());
       EXPECT_TRUE(testing::uploads_of(*s.service, "other.txt").empty());
     }},

    {"AnotherFolderHoldingAnOlderCopy",
     [](EditSafety& s) {
       s.web_upload("notes.txt", "v2, the drive's");
       s.start("A");
       s.await_synced("A", "notes.txt", "v2, the drive's");
       s.stop("A");
       s.settle();
       // The folder chosen next holds an older copy of the file, as a backup would.
       Device& a = s.device("A");
       a.folder = s.dir.path() / "A, a backup";
       s.save("A", "notes.txt", "v1, an older copy");
       s.start("A");
     },
     everywhere({"A", "remote"},
                {{"notes.txt", "v2, the drive's"}, {"notes (conflitto).txt", "v1, an older copy"}})},

    {"RenamedOnTheService",
     [](EditSafety& s) {
       base_in_step(s);
       s.settle();  // the scan has walked
       s.service->clear_log();
       ASSERT_TRUE(s.service->drive().rename(s.remote_uid("notes.txt"), "renamed.txt"));
     },
     // The local file follows the rename: moved, not fetched, and not sent back under its old name.
     everywhere({"A", "remote"}, {{"renamed.txt", "base"}}),
     [](EditSafety& s) {
       EXPECT_EQ(testing::content_requests(*s.service), 0u) << "moved, not fetched";
       EXPECT_TRUE(testing::uploads_of(*s.service, "notes.txt").empty());
     }},

    {"NamesSwappedOnTheServiceKeepingTheirTimes",
     [](EditSafety& s) { swap_names_on_the_service(s, /*new_times=*/false); },
     everywhere({"A", "remote"}, {{"a.txt", "was b"}, {"b.txt", "was a"}}), no_uploads_of_the_swapped},

    {"NamesSwappedOnTheServiceWithNewTimes",
     [](EditSafety& s) { swap_names_on_the_service(s, /*new_times=*/true); },
     everywhere({"A", "remote"}, {{"a.txt", "was b"}, {"b.txt", "was a"}}), no_uploads_of_the_swapped},

    {"NamesThatAreNotUtf8",
     [](EditSafety& s) {
       s.save("A", "caf\xE9.txt", "named in Latin-1, e acute");
       s.save("A", "caf\xE8.txt", "named in Latin-1, e grave");
       s.start("A");
     },
     {{"A", {{"caf\xE9.txt", "named in Latin-1, e acute"}, {"caf\xE8.txt", "named in Latin-1, e grave"}}},
      {"remote", {}}},
     [](EditSafety& s) {
       const std::string shown =
           "push " + (s.device("A").folder / "caf\xEF\xBF\xBD.txt").string() + ": name: not UTF-8, not sent";
       EXPECT_EQ(errors_containing(s, "A", shown), 2u) << ::testing::PrintToString(s.errors("A"));
     },
     /*reports_errors=*/true},

    {"ChangeTimesSpelledAnotherWay",
     [](EditSafety& s) {
       s.service->spell_item_times_with_offset(true);
       base_in_step(s);
       s.save("A", "notes.txt", "first edit");
       s.await_synced("A", "notes.txt", "first edit");
       s.save("A", "notes.txt", "second edit");
     },
     everywhere({"A", "remote"}, {{"notes.txt", "second edit"}}),
     [](EditSafety& s) {
       EXPECT_EQ(testing::content_requests(*s.service), 1u) << "an upload was fetched back";
     }},

    {"DatabaseCannotBeWrittenAfterAnUpload",
     [](EditSafety& s) {
       base_in_step(s);
       s.limit_file_size(1024);  // the contents fit, the database's journal does not
       s.save("A", "notes.txt", "v2, its row could not be written");
       ASSERT_TRUE(eventually([&] {
         return testing::remote_tree(*s.service)["notes.txt"] == "v2, its row could not be written";
       }));
       s.save("A", "notes.txt", "v3, the next edit");
       // Either the edit goes up, or (as before) the pull brings v2 back and keeps the edit aside.
       ASSERT_TRUE(eventually([&] {
         return testing::remote_tree(*s.service)["notes.txt"] == "v3, the next edit" ||
                testing::local_tree(s.device("A").folder).contains("notes (conflitto).txt");
       }));
       s.lift_file_size_limit();
     },
     everywhere({"A", "remote"}, {{"notes.txt", "v3, the next edit"}}),
     [](EditSafety& s) {
       EXPECT_GE(errors_containing(s, "A", "sqlite upsert: "), 1u) << "the row could be written after all";
     },
     /*reports_errors=*/true},
};

INSTANTIATE_TEST_SUITE_P(RemoteScenes, EditSafety, ::testing::ValuesIn(kRemoteScenes),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quelto::sync
