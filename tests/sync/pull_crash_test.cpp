// An engine killed in the middle of a large download: the user's file is never left torn, and the next
// pass completes the download.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "raw_peer.h"
#include "remote_fixture.h"
#include "sync/engine_temp_file.h"
#include "sync/staged_file.h"

extern char** environ;

namespace quelto::sync {
namespace {

using namespace std::chrono_literals;
using testing::entries;
using testing::eventually;
using testing::partial_content_reply;
using testing::RawPeer;
using testing::read_file;

class PullCrash : public testing::RemoteTest {
 protected:
  // Runs a pull pass in a process of its own whose download of `uid` into `local` gets half of `size`
  // bytes and then waits for more that never comes, and kills that process with SIGKILL once the half
  // is on disk.
  void kill_mid_download(const std::string& uid, const std::filesystem::path& local, std::size_t size) {
    RawPeer stalled(partial_content_reply(size, size / 2), /*hold_open=*/true);
    serve_details(uid, stalled.origin() + "/content");
    const std::string data_dir = (dir.path() / "data").string(), folder_text = folder.string(),
                      origin = service->origin();
    const char* args[] = {QUELTO_PULL_DRIVER, data_dir.c_str(), folder_text.c_str(),
                          origin.c_str(),     token.c_str(),    nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, QUELTO_PULL_DRIVER, nullptr, nullptr, const_cast<char**>(args), environ),
              0);
    const auto temp = engine_temp_path(local);
    const bool half_written = eventually([&] {
      std::error_code ec;
      return std::filesystem::file_size(temp, ec) >= size / 2 && !ec;
    });
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(half_written) << "the child never wrote half the content";
    ASSERT_TRUE(WIFSIGNALED(status));
  }
};

TEST_F(PullCrash, KilledMidDownloadLeavesTheOldFileAndTheNextPassCompletesIt) {
  const std::string uid = service->put_file(std::nullopt, "grande.bin", "versione 1");
  ASSERT_TRUE(pass().ok());
  const auto local = folder / "grande.bin";
  ASSERT_EQ(read_file(local), "versione 1");

  constexpr std::size_t kSize = 8 << 20;
  std::string content(kSize, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
  service->put_file(std::nullopt, "grande.bin", content);
  kill_mid_download(uid, local, kSize);

  EXPECT_EQ(read_file(local), "versione 1") << "the user's file is untouched";

  auto next = pass();
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_TRUE(read_file(local) == content) << "the next pass completes the download";
  EXPECT_EQ(entries(folder), (std::vector<std::string>{"grande.bin"}))
      << "no temporary or conflict file is left";
  EXPECT_TRUE(errors().empty());
}

TEST_F(PullCrash, TheNextStartRemovesTheTemporaryFileOfAKilledDownloadButNotOneADownloadHolds) {
  const std::string below = service->add_folder(std::nullopt, "sotto");
  const std::string uid = service->put_file(below, "grande.bin", std::string(1 << 20, 'g'));
  const auto local = folder / "sotto" / "grande.bin";
  kill_mid_download(uid, local, 1 << 20);
  ASSERT_TRUE(std::filesystem::exists(engine_temp_path(local)));
  // The remote file goes away meanwhile: no later download of it will take its temporary file up again.
  service->drive().update(uid, true, std::nullopt);
  // Another download is under way as the engine starts.
  auto held = StagedFile::open(folder / "in corso.bin");
  ASSERT_TRUE(held.ok()) << held.error();
  ASSERT_TRUE((*held)->write("a metà").ok());

  sync_stop(*engine);
  // The scan walks right after the first pass, which comes at once.
  auto next = another_engine("data-next", testing::idle_timings({.scan_delay = 0ms, .pull_first = 0ms}));
  ASSERT_TRUE(sync_start(*next, settings()).ok());
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(engine_temp_path(local)); }));
  EXPECT_TRUE(std::filesystem::exists(engine_temp_path(folder / "in corso.bin"))) << "a held one stays";
  EXPECT_TRUE(uploads_of(engine_temp_path(local).filename()).empty());
  sync_stop(*next);
}

}  // namespace
}  // namespace quelto::sync
