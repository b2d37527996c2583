/*
 * Tests that PathClaims makes claims on an equal path wait for one another. A second claim on a
 * path equal to the held one waits until the first claim's handle is destroyed, and the two paths
 * still match once /f//./a.txt is normalized. A different file, a path below the held one, or one
 * that differs only in letter case goes through at once.
 */
#include "sync/path_claims.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "test_support.h"

namespace quelto::sync {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

TEST(PathClaims, AnEqualPathWaitsForTheClaimAndAnotherDoesNot) {
  struct Case {
    const char* held;
    const char* wanted;
    bool waits;
  };
  const Case cases[] = {
      {"/f/a.txt", "/f/a.txt", true},    {"/f/a.txt", "/f//./a.txt", true}, {"/f/a.txt", "/f/b.txt", false},
      {"/f/a.txt", "/f/a.txt/b", false}, {"/f/a", "/f/A", false},
  };
  PathClaims claims;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.held) + " then " + c.wanted);
    std::atomic<bool> got{false};
    std::future<void> second;
    {
      // The held claim lives only in this block, so leaving it (or continuing the loop) releases
      // the claim.
      const auto held = claims.claim(c.held);
      second = std::async(std::launch::async, [&] {
        const auto claim = claims.claim(c.wanted);
        got = true;
      });
      if (!c.waits) {
        EXPECT_TRUE(eventually([&] { return got.load(); }));
        continue;
      }
      // Nothing but the release can let it through; give it the time it would need to get past.
      EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
      EXPECT_FALSE(got);
    }
    EXPECT_TRUE(eventually([&] { return got.load(); })) << "the release lets the waiting claim through";
    // Rethrows anything the claiming thread threw, and ends that thread before the next case
    // reuses `second`.
    second.get();
  }
}

}  // namespace
}  // namespace quelto::sync
