// Two folders kept in step through one account of the stand-in service, each by an engine of its own
// with every loop running: edits on either side reach the other, and both sides end up the same.
#include <gtest/gtest.h>

#include "trees.h"

namespace quelto::sync {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::local_tree;
using testing::Tree;
using testing::write_file;

class TwoWay : public testing::ServiceFixture {
 protected:
  static Timings lively() {
    return testing::fast_timings({.debounce = 200ms, .debounce_tick = 50ms, .echo_window = 1s});
  }

  void SetUp() override {
    SetUpService(lively());
    auto created = SyncEngine::create(dir.path() / "data-b", sink, lively());
    ASSERT_TRUE(created.ok()) << created.error();
    other = std::move(created.value());
    other_folder = dir.path() / "B";
  }
  void TearDown() override {
    ServiceFixture::TearDown();
    if (other) sync_stop(*other);
  }

  bool both_are(const Tree& expected) const {
    return local_tree(folder) == expected && local_tree(other_folder) == expected;
  }

  // Waits until each engine has finished two more passes, so the one after its own uploads has run.
  void await_settled() const {
    for (const SyncEngine* e : {engine.get(), other.get()}) {
      for (int passes = 0; passes < 2; ++passes) {
        const auto before = e->status().last_pull_at;
        ASSERT_TRUE(eventually([&] { return e->status().last_pull_at != before; }, 20s));
      }
    }
  }

  std::unique_ptr<SyncEngine> other;
  std::filesystem::path other_folder;
};

TEST_F(TwoWay, EditsOnBothSidesConverge) {
  write_file(folder / "a.txt", "da A");
  write_file(folder / "sub" / "c.txt", "profondo");
  write_file(other_folder / "b.txt", "da B");
  start();
  SyncSettings b_settings = settings();
  b_settings.folder = other_folder.string();
  ASSERT_TRUE(sync_start(*other, b_settings).ok());

  const Tree first{{"a.txt", "da A"}, {"b.txt", "da B"}, {"sub/c.txt", "profondo"}};
  ASSERT_TRUE(eventually([&] { return both_are(first); }, 20s))
      << "A has " << ::testing::PrintToString(local_tree(folder)) << ", B has "
      << ::testing::PrintToString(local_tree(other_folder));
  await_settled();
  // Edits right after the downloads: they are the users' own, not the engines' echoes.

  write_file(folder / "a.txt", "A modificato");
  write_file(other_folder / "b.txt", "B modificato");
  write_file(other_folder / "sub" / "d.txt", "nuovo in B");
  const Tree second{{"a.txt", "A modificato"},
                    {"b.txt", "B modificato"},
                    {"sub/c.txt", "profondo"},
                    {"sub/d.txt", "nuovo in B"}};
  EXPECT_TRUE(eventually([&] { return both_are(second); }, 20s))
      << "A has " << ::testing::PrintToString(local_tree(folder)) << ", B has "
      << ::testing::PrintToString(local_tree(other_folder));
  EXPECT_EQ(engine->status().error, std::nullopt);
  EXPECT_EQ(other->status().error, std::nullopt);
}

}  // namespace
}  // namespace quelto::sync
