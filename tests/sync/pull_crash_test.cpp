// An engine killed in the middle of a large download: the user's file is never left torn, and the next
// pass completes the download.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "raw_peer.h"
#include "remote_fixture.h"
#include "sync/engine_temp_file.h"

extern char** environ;

namespace quelto::sync {
namespace {

using testing::entries;
using testing::eventually;
using testing::partial_content_reply;
using testing::RawPeer;
using testing::read_file;

class PullCrash : public testing::RemoteTest {};

TEST_F(PullCrash, KilledMidDownloadLeavesTheOldFileAndTheNextPassCompletesIt) {
  const std::string uid = service->put_file(std::nullopt, "grande.bin", "versione 1");
  ASSERT_TRUE(pass().ok());
  const auto local = folder / "grande.bin";
  ASSERT_EQ(read_file(local), "versione 1");

  constexpr std::size_t kSize = 8 << 20;
  std::string content(kSize, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
  service->put_file(std::nullopt, "grande.bin", content);

  // The child's download gets half the content and then waits for more that never comes.
  RawPeer stalled(partial_content_reply(kSize, kSize / 2), /*hold_open=*/true);
  serve_details(uid, stalled.origin() + "/content");
  const std::string data_dir = (dir.path() / "data").string(), folder_text = folder.string(),
                    origin = service->origin();
  const char* args[] = {QUELTO_PULL_DRIVER, data_dir.c_str(), folder_text.c_str(),
                        origin.c_str(),     token.c_str(),    nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, QUELTO_PULL_DRIVER, nullptr, nullptr, const_cast<char**>(args), environ), 0);
  const auto temp = engine_temp_path(local);
  const bool half_written = eventually([&] {
    std::error_code ec;
    return std::filesystem::file_size(temp, ec) >= kSize / 2 && !ec;
  });
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(half_written) << "the child never wrote half the content";
  ASSERT_TRUE(WIFSIGNALED(status));

  EXPECT_EQ(read_file(local), "versione 1") << "the user's file is untouched";

  auto next = pass();
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_TRUE(read_file(local) == content) << "the next pass completes the download";
  EXPECT_EQ(entries(folder), (std::vector<std::string>{"grande.bin"}))
      << "no temporary or conflict file is left";
  EXPECT_TRUE(errors().empty());
}

}  // namespace
}  // namespace quelto::sync
