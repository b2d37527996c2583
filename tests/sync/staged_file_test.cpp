// The engine's temporary files: their names, and a staged content that replaces its target only whole.
#include "sync/staged_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "remote_fixture.h"
#include "sync/engine_temp_file.h"

namespace quelto::sync {
namespace {

using testing::entries;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Targets include a relative path, a name with bytes that are not UTF-8 and a 255-character name,
// which the temporary name must stay within 32 characters of.
TEST(EngineTempFile, NamesAreRecognisedHiddenAndBesideTheirTarget) {
  const std::filesystem::path long_name = "/s/" + std::string(255, 'x');
  for (const std::filesystem::path& target :
       std::vector<std::filesystem::path>{"/s/a.txt", "/s/d/b", "rel.txt", "/s/\xff\xfe", long_name}) {
    const auto temp = engine_temp_path(target);
    EXPECT_TRUE(is_engine_temp_file(temp)) << temp;
    EXPECT_EQ(temp.parent_path(), target.parent_path());
    EXPECT_EQ(temp.filename().string().front(), '.');
    EXPECT_LE(temp.filename().string().size(), 32u);
    EXPECT_EQ(engine_temp_path(target), temp) << "one name per target";
  }
  // The temporary name comes from the file name alone: different names give different temporaries,
  // while the same name in another directory gives the same one.
  EXPECT_NE(engine_temp_path("/s/a.txt"), engine_temp_path("/s/b.txt"));
  EXPECT_EQ(engine_temp_path("/s/a.txt").filename(), engine_temp_path("/t/a.txt").filename());

  const auto temp_name = engine_temp_path("/s/a.txt").filename().string();
  // Names close to a real temporary name must not be taken for one: the bare prefix, one character
  // more or less, the last character changed to 'G', and the prefix with sixteen other characters.
  for (const std::string& name : std::vector<std::string>{
           "a.txt", ".quelto-part-", temp_name + "0", temp_name.substr(0, temp_name.size() - 1),
           temp_name.substr(0, temp_name.size() - 1) + "G", ".quelto-part-0123456789ABCDEF"}) {
    EXPECT_FALSE(is_engine_temp_file("/s/" + name)) << name;
  }
}

class Staged : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path target = dir.path() / "file.txt";
};

TEST_F(Staged, ReplacesTheTargetOnlyWhenComplete) {
  write_file(target, "prima");
  // An uncommon mode on the target, so the replaced file can be checked to keep it.
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  {
    auto staged = StagedFile::open(target);
    ASSERT_TRUE(staged.ok()) << staged.error();
    ASSERT_TRUE((*staged)->write("dopo").ok());
    EXPECT_EQ(read_file(target), "prima") << "the target keeps its content while the new one is written";
    ASSERT_TRUE((*staged)->flush().ok());
    ASSERT_TRUE((*staged)->replace().ok());
  }
  EXPECT_EQ(read_file(target), "dopo");
  EXPECT_EQ(std::filesystem::status(target).permissions(), static_cast<std::filesystem::perms>(0640));
  // Only the target is left in the directory, so the temporary was renamed onto it rather than
  // left beside it.
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"file.txt"}));

  {
    // Dropped after a write but without flush or replace: the target keeps the content it had
    // before.
    auto abandoned = StagedFile::open(target);
    ASSERT_TRUE(abandoned.ok());
    ASSERT_TRUE((*abandoned)->write("mai").ok());
  }
  EXPECT_EQ(read_file(target), "dopo");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"file.txt"})) << "the temporary file is removed";
}

TEST_F(Staged, ASecondWriterOfTheSameTargetIsRefusedAndALeftoverIsReused) {
  auto first = StagedFile::open(target);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(StagedFile::open(target).error(), "write: another download of this file is under way");
  ASSERT_TRUE((*first)->write("uno").ok());
  // Destroying the first writer releases the target, so the open below can succeed.
  first.value().reset();

  // What a download killed half way leaves behind.
  write_file(engine_temp_path(target), "resto di un download interrotto, più lungo");
  auto next = StagedFile::open(target);
  ASSERT_TRUE(next.ok()) << next.error();
  ASSERT_TRUE((*next)->write("due").ok());
  ASSERT_TRUE((*next)->flush().ok());
  ASSERT_TRUE((*next)->replace().ok());
  EXPECT_EQ(read_file(target), "due");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"file.txt"}));

  // A target whose directory does not exist fails with the system's error text after the "write: "
  // prefix.
  EXPECT_EQ(StagedFile::open(dir.path() / "manca" / "x").error(), "write: No such file or directory");
}

}  // namespace
}  // namespace quelto::sync
