/*
 * Tests the file facility's read_file command through its call entry point. add_path records what
 * the user picked, and each read is expected to succeed only when the requested path lands on a
 * picked file or inside a picked folder. Answers carry the bytes as base64 text under "data",
 * which from_base64 turns back into bytes for comparison. The cases cover ".." tricks, symlinks
 * into and out of picked places, a relative name, the size bound kMaxRead, paths that are not
 * regular files, and a race that swaps a picked folder for a link while reads run.
 */
#include "shell/fs_facility.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "from_base64.h"
#include "temp_dir.h"

namespace quelto::shell {
namespace {

using nlohmann::json;
using testing::TempDir;
using testing::write_file;

// Shorthand for one read_file call. The Result is truthy with a JSON object on success and carries
// error() text on refusal.
Result<json> read(FsFacility& fs, const std::filesystem::path& path) {
  return fs.call("read_file", {{"path", path.string()}});
}

TEST(FsFacility, ReadsOnlyWhatTheUserPicked) {
  TempDir temp;
  const auto& root = temp.path();
  const std::string bytes("\0\x01\xff picked\n", 11);
  write_file(root / "picked.bin", bytes);
  write_file(root / "secret.txt", "secret");
  std::filesystem::create_directories(root / "folder" / "sub");
  write_file(root / "folder" / "sub" / "inner.txt", "inner");
  // A link inside the picked folder that points out of it. It must be refused even though its own
  // path sits under a picked folder.
  std::filesystem::create_symlink(root / "secret.txt", root / "folder" / "escape");
  // A link outside every picked place that points at a picked file. It must be readable, so
  // admission goes by where a path finally leads, not by where the link itself lies.
  std::filesystem::create_symlink(root / "picked.bin", root / "picked-link");

  FsFacility fs;
  // Checked before any add_path, so an empty set of picks is known to refuse.
  ASSERT_FALSE(read(fs, root / "picked.bin")) << "nothing is readable before a pick";
  fs.add_path(root / "picked.bin");
  fs.add_path(root / "folder");

  // The ".." entry climbs out of sub and back into it. It never leaves folder, so it reads.
  const std::vector<std::pair<std::filesystem::path, std::string>> readable = {
      {root / "picked.bin", bytes},
      {root / "picked-link", bytes},
      {root / "folder" / "sub" / "inner.txt", "inner"},
      {root / "folder" / "sub" / ".." / "sub" / "inner.txt", "inner"},
  };
  for (const auto& [path, content] : readable) {
    auto data = read(fs, path);
    ASSERT_TRUE(data) << data.error();
    EXPECT_EQ(testing::from_base64((*data)["data"].get<std::string>()), content) << path;
  }

  // Each is refused by its own route: ".." leaving folder, ".." after a file name, the escaping
  // link, a sibling whose name only starts with folder, the parent of every pick, and a relative
  // name.
  const std::vector<std::string> refused = {
      (root / "secret.txt").string(),
      (root / "folder" / ".." / "secret.txt").string(),
      (root / "picked.bin").string() + "/../secret.txt",
      (root / "folder" / "escape").string(),
      (root / "folder-other").string(),
      root.string(),
      "picked.bin",
  };
  for (const auto& path : refused) {
    auto data = fs.call("read_file", {{"path", path}});
    ASSERT_FALSE(data) << path;
    // The message repeats the path exactly as the caller wrote it, not a resolved form.
    EXPECT_EQ(data.error(), "fs read_file: path not picked by the user: " + path);
  }
}

// A whole file crosses the channel as text: one too large for that is refused, not read into memory.
TEST(FsFacility, RefusesToReadAPickedFileLargerThanItsBound) {
  TempDir temp;
  FsFacility fs;
  // Tries exactly the bound and one byte past it, so an off-by-one in the comparison shows. The
  // message spells the bound as a literal, which pins kMaxRead's value as well.
  for (const size_t size : {FsFacility::kMaxRead, FsFacility::kMaxRead + 1}) {
    const auto file = temp.path() / ("picked-" + std::to_string(size));
    write_file(file, std::string(size, 'b'));
    // Picked first, so the refusal seen is the size one and not the pick one.
    fs.add_path(file);
    auto data = read(fs, file);
    if (size == FsFacility::kMaxRead) {
      ASSERT_TRUE(data) << data.error();
      EXPECT_EQ(testing::from_base64((*data)["data"].get<std::string>()).size(), size);
    } else {
      ASSERT_FALSE(data);
      EXPECT_EQ(data.error(), "fs read_file: " + file.string() + ": larger than 16777216 bytes");
    }
  }
}

TEST(FsFacility, ReportsAPickedPathThatIsNoFileToReadWithoutWaiting) {
  TempDir temp;
  FsFacility fs;
  std::filesystem::create_directories(temp.path() / "folder");
  // Opening a FIFO with no writer would wait for one for ever.
  ASSERT_EQ(::mkfifo((temp.path() / "pipe").c_str(), 0600), 0);
  // Each path is picked yet fails at read time. A missing file fails with the system's error text;
  // a directory and a FIFO fail as not regular files.
  const std::vector<std::pair<std::filesystem::path, std::string>> cases = {
      {temp.path() / "gone.txt", "No such file or directory"},
      {temp.path() / "folder", "not a regular file"},
      {temp.path() / "pipe", "not a regular file"},
  };
  for (const auto& [path, why] : cases) {
    // Picking a path that does not exist is accepted; the failure comes only when it is read.
    fs.add_path(path);
    auto data = read(fs, path);
    ASSERT_FALSE(data) << path;
    EXPECT_EQ(data.error(), "fs read_file: " + path.string() + ": " + why);
  }
  // Only a failure is expected here, whatever its reason.
  EXPECT_FALSE(fs.call("write_file", {{"path", (temp.path() / "gone.txt").string()}}));
}

// A folder the user picked holds a folder that another program keeps swapping for a link to
// somewhere else. Whatever the timing, a read gives the picked file or fails; it never gives
// the file behind the link.
TEST(FsFacility, FollowsNoLinkThatAppearsAfterTheCheck) {
  TempDir temp;
  const auto& root = temp.path();
  std::filesystem::create_directories(root / "picked" / "sub");
  std::filesystem::create_directories(root / "elsewhere");
  write_file(root / "picked" / "sub" / "file.txt", "picked");
  write_file(root / "elsewhere" / "file.txt", "secret");
  FsFacility fs;
  fs.add_path(root / "picked");

  std::atomic<bool> done = false;
  // Moves sub aside, puts a directory link to elsewhere in its place, removes the link and puts
  // sub back. Errors are ignored because a step can meet a state the previous round left half
  // done.
  std::thread swapper([&] {
    std::error_code ignored;
    while (!done) {
      std::filesystem::rename(root / "picked" / "sub", root / "picked" / "sub.real", ignored);
      std::filesystem::create_directory_symlink(root / "elsewhere", root / "picked" / "sub", ignored);
      std::filesystem::remove(root / "picked" / "sub", ignored);
      std::filesystem::rename(root / "picked" / "sub.real", root / "picked" / "sub", ignored);
    }
  });
  int picked = 0, leaked = 0;
  // Stops after 300 good reads or 5000 tries, whichever comes first. Failed reads are skipped,
  // since failing is an allowed outcome.
  for (int i = 0; i < 5000 && picked < 300; ++i) {
    auto data = read(fs, root / "picked" / "sub" / "file.txt");
    if (!data) continue;
    const auto content = testing::from_base64((*data)["data"].get<std::string>());
    // Any content other than the picked text means the file behind the link was read.
    content == "picked" ? ++picked : ++leaked;
  }
  done = true;
  swapper.join();
  EXPECT_EQ(leaked, 0);
  // Guards against a run where every read failed, which would pass the leak check without proving
  // anything.
  EXPECT_GT(picked, 0) << "the race never let a read through; the test proves nothing";
}

}  // namespace
}  // namespace quelto::shell
