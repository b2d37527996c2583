// Hostile answers of the service and hostile layouts of the local folder, each run through a real pull
// pass against the stand-in: the pass reports a clear error for what it cannot take and goes on with the
// next file, nothing hangs, and nothing outside the folder changes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>

#include "remote_fixture.h"
#include "sync/engine_temp_file.h"

namespace quelto::sync {
namespace {

namespace fs = std::filesystem;
using stand_in::Fault;
using testing::entries;
using testing::read_file;
using testing::write_file;

// What lies outside the synchronised folder, as (path, kind and content) for every entry, links not
// followed: compared before and after a pass.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> seen;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& path = it->path();
    const auto status = fs::symlink_status(path);
    std::string what = std::to_string(static_cast<int>(status.type()));
    if (fs::is_symlink(status)) what += " -> " + fs::read_symlink(path).string();
    if (fs::is_regular_file(status)) what += " " + read_file(path);
    seen[path.lexically_relative(root).string()] = what;
  }
  return seen;
}

class Hostile : public testing::RemoteTest {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    outside = dir.path() / "fuori";
    write_file(outside / "privato.txt", "non toccare");
    fs::create_directories(outside / "cartella");
  }

  // A pass of the engine with limits short enough for a test; `patience`, when given, is how long an
  // answer has to arrive whole and how long it may stall meanwhile.
  Result<PassEnd> short_pass(std::optional<std::chrono::seconds> patience = std::nullopt) {
    HttpLimits limits = testing::short_limits();
    if (patience) {
      limits.answer_deadline = *patience;
      limits.slow_window = *patience;
    }
    HttpClient impatient(limits);
    return pull_all(engine->ref(), impatient);
  }

  // The service's own listing of the top of the drive, as a body a fault can send.
  std::string top_listing() const {
    nlohmann::json files = nlohmann::json::array();
    const std::vector<stand_in::Item> top = service->drive().children(std::nullopt).value();
    for (const auto& item : top) {
      files.push_back({{"uid", item.uid},
                       {"name", item.name},
                       {"type", item.type},
                       {"size", std::to_string(item.size)},
                       {"version", item.version},
                       {"updatedAt", item.updated_at}});
    }
    return nlohmann::json{{"files", files}}.dump();
  }

  // Moves everything at the top of the drive to the trash, so the next case starts from nothing.
  void empty_drive() {
    const std::vector<stand_in::Item> top = service->drive().children(std::nullopt).value();
    for (const auto& item : top) service->drive().update(item.uid, true, std::nullopt);
  }

  // Engine temporary files anywhere in the folder.
  std::vector<fs::path> temporaries() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (is_engine_temp_file(entry.path())) found.push_back(entry.path());
    }
    return found;
  }

  fs::path outside;
};

TEST_F(Hostile, AnswersThatCannotBeTakenAreReportedAndThePassGoesOn) {
  const std::string a = service->put_file(std::nullopt, "a.txt", "primo");
  service->put_file(std::nullopt, "b.txt", "secondo");
  const std::string listing = service->origin() + "/api/drive/files";
  const std::string deep(500000, '[');
  struct Case {
    std::string label, path;
    Fault fault;
    std::string pass_error;                    // empty: the pass goes through the whole drive
    std::vector<std::string> download_errors;  // what the pass reports, in order
    // Answers that are refused for their size have time to arrive whole, and to stall meanwhile, on a
    // loaded machine (a stand-in under the sanitizers beside other tests); the cases about time keep
    // the short limits.
    std::optional<std::chrono::seconds> patience{};
  };
  const std::vector<Case> cases = {
      {"a listing nested half a million levels",
       "/api/drive/files",
       {.status = 200, .body = deep},
       "list json: error decoding response body",
       {}},
      {"details nested as deep",
       "/api/drive/files/" + a,
       {.status = 200, .body = R"({"uid":)" + deep},
       "",
       {"download a.txt: detail json: error decoding response body"}},
      {"a listing that never answers",
       "/api/drive/files",
       {.delay = std::chrono::seconds(3)},
       "list http: error sending request for url (" + listing + "): not complete within 1 s",
       {}},
      {"a listing that trickles past its deadline",
       "/api/drive/files",
       {.status = 200,
        .body = R"({"files":[],"x":")" + std::string(4000, 'x') + R"("})",
        .trickle_bytes = 200,
        .trickle_pause = std::chrono::milliseconds(100)},
       "list json: error reading response body: not complete within 1 s",
       {}},
      {"content that trickles two bytes at a time",
       "/content/*",
       {.status = 200,
        .body = std::string(400, 't'),
        .trickle_bytes = 2,
        .trickle_pause = std::chrono::milliseconds(200)},
       "",
       {"download a.txt: dl body: error reading response body: slower than 64 bytes a second for 2 s"}},
      {"a listing beyond any real one",
       "/api/drive/files",
       {.status = 200, .body = R"({"files":[],"x":")" + std::string(65 << 20, 'x') + R"("})"},
       "list json: error reading response body: larger than 64 MiB",
       {},
       std::chrono::seconds(60)},
      {"details beyond any real ones",
       "/api/drive/files/" + a,
       {.status = 200, .body = R"({"x":")" + std::string(1 << 20, 'x') + R"("})"},
       "",
       {"download a.txt: detail json: error reading response body: larger than 1 MiB"},
       std::chrono::seconds(60)},
      {"a failure with a body of fifty megabytes",
       "/api/drive/files/" + a,
       {.status = 500, .body = std::string(50 << 20, 'e')},
       "",
       {"download a.txt: detail 500 Internal Server Error: " + std::string(kQuotedBodyBytes, 'e') + "…"},
       std::chrono::seconds(60)},
      {"a listing longer than its length",
       "/api/drive/files",
       {.status = 200,
        .body = top_listing(),
        .overlong = "bytes beyond the answer",
        .overlong_delay = std::chrono::milliseconds(100)},
       "",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(folder);
    fs::create_directories(folder);
    const auto before = snapshot(outside);
    const std::size_t reported = errors().size();
    service->fail_next("GET", c.path, c.fault);

    auto pass = short_pass(c.patience);
    const std::vector<std::string> all = errors();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(reported), all.end()),
              c.download_errors);
    if (!c.pass_error.empty()) {
      ASSERT_FALSE(pass.ok());
      EXPECT_EQ(pass.error(), c.pass_error);
      EXPECT_TRUE(entries(folder).empty());
      ASSERT_TRUE(short_pass().ok()) << "the next pass is whole again";
    } else {
      ASSERT_TRUE(pass.ok()) << pass.error();
    }
    EXPECT_EQ(fs::exists(folder / "a.txt"), c.download_errors.empty());
    EXPECT_EQ(read_file(folder / "b.txt"), "secondo") << "the pass went on";
    EXPECT_TRUE(temporaries().empty());
    EXPECT_EQ(snapshot(outside), before);
  }
}

// A socket bound at a path, as a program of the user might leave one.
void bind_socket(const fs::path& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.native().size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
}

TEST_F(Hostile, LocalPathsThatMustNotBeWrittenAreRefusedBeforeTheContentComes) {
  struct Case {
    std::string label;
    std::string name;    // of the remote file, at the top of the drive unless `inside`
    std::string inside;  // a remote folder holding the file
    std::function<void(const fs::path&)> arrange;       // given the file's local path
    std::function<std::string(const fs::path&)> error;  // after "download <name>: "
    std::function<void(const fs::path&)> still;         // what must still stand at the path
  };
  const auto is = [](std::string what) {
    return [what](const fs::path& path) { return "write: " + path.string() + " is " + what; };
  };
  const auto text = [](std::string error) { return [error](const fs::path&) { return error; }; };
  const auto link_to = [](fs::path target) {
    return [target](const fs::path& path) { fs::create_symlink(target, path); };
  };
  const auto still_link_to = [](fs::path target) {
    return [target](const fs::path& path) {
      ASSERT_TRUE(fs::is_symlink(fs::symlink_status(path)));
      EXPECT_EQ(fs::read_symlink(path), target);
    };
  };
  const std::string long_name(300, 'n');
  const std::vector<Case> cases = {
      {"a FIFO", "tubo", "", [](const fs::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
       is("a FIFO"), [](const fs::path& path) { EXPECT_TRUE(fs::is_fifo(path)); }},
      {"a socket", "presa", "", bind_socket, is("a socket"),
       [](const fs::path& path) { EXPECT_TRUE(fs::is_socket(path)); }},
      {"a link to a device", "nulla", "", link_to("/dev/null"), is("a symbolic link"),
       still_link_to("/dev/null")},
      {"a link to a file outside", "privato.txt", "", link_to(outside / "privato.txt"), is("a symbolic link"),
       still_link_to(outside / "privato.txt")},
      {"a link to a file inside", "copia.txt", "",
       [&](const fs::path& path) {
         write_file(folder / "vero.txt", "mio");
         fs::create_symlink("vero.txt", path);
       },
       is("a symbolic link"),
       [&](const fs::path& path) {
         still_link_to("vero.txt")(path);
         EXPECT_EQ(read_file(folder / "vero.txt"), "mio");
       }},
      {"a dangling link", "sparito.txt", "", link_to(outside / "manca.txt"), is("a symbolic link"),
       [&](const fs::path&) { EXPECT_FALSE(fs::exists(outside / "manca.txt")); }},
      {"a folder that is a link to a folder outside", "dentro.txt", "cartella",
       [&](const fs::path& path) { fs::create_directory_symlink(outside / "cartella", path.parent_path()); },
       [&](const fs::path& path) { return "write: " + path.parent_path().string() + " is a symbolic link"; },
       [&](const fs::path&) { EXPECT_TRUE(fs::is_empty(outside / "cartella")); }},
      {"a directory", "cartella.bin", "",
       [](const fs::path& path) { write_file(path / "resta.txt", "resta"); }, text("write: Is a directory"),
       [](const fs::path& path) { EXPECT_EQ(read_file(path / "resta.txt"), "resta"); }},
      {"a name too long for the file system", long_name, "", [](const fs::path&) {},
       text("write: File name too long"), [](const fs::path&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(folder);
    fs::create_directories(folder);
    empty_drive();
    const std::optional<std::string> parent =
        c.inside.empty() ? std::nullopt : std::optional(service->add_folder(std::nullopt, c.inside));
    service->put_file(parent, c.name, "remoto");
    service->put_file(std::nullopt, "dopo.txt", "dopo");
    const fs::path local = c.inside.empty() ? folder / c.name : folder / c.inside / c.name;
    c.arrange(local);
    const auto before = snapshot(outside);
    const std::size_t reported = errors().size();
    service->clear_log();

    ASSERT_TRUE(short_pass().ok());
    const std::vector<std::string> all = errors();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(reported), all.end()),
              std::vector<std::string>{"download " + c.name + ": " + c.error(local)});
    EXPECT_EQ(content_requests(), 1u) << "only the file that could be written was fetched";
    c.still(local);
    EXPECT_EQ(read_file(folder / "dopo.txt"), "dopo") << "the pass went on";
    EXPECT_TRUE(temporaries().empty());
    EXPECT_EQ(snapshot(outside), before);
  }
}

TEST_F(Hostile, AFolderThatIsALinkGetsNothingWrittenBelowIt) {
  // The remote tree goes on below the linked folder: nothing of it may appear at the link's target.
  const std::string top = service->add_folder(std::nullopt, "su");
  const std::string below = service->add_folder(top, "giù");
  service->put_file(below, "fondo.txt", "fondo");
  fs::create_directory_symlink(outside / "cartella", folder / "su");
  const auto before = snapshot(outside);

  ASSERT_TRUE(short_pass().ok());
  EXPECT_EQ(errors(), std::vector<std::string>{"download fondo.txt: write: " + (folder / "su").string() +
                                               " is a symbolic link"});
  EXPECT_EQ(snapshot(outside), before);
  EXPECT_EQ(content_requests(), 0u);
}

}  // namespace
}  // namespace quelto::sync
