// Work handed to the main loop from other threads runs, and is released, on the loop's thread only.
#include "shell/main_loop.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace quelto::shell {
namespace {

TEST(PostToMainLoop, RunsAndReleasesWorkOnlyOnTheLoopsThread) {
  // Nobody runs the loop here, as on the way out after the loop has ended: a worker that
  // posts then must not end up running the work (WebKit and GTK calls) itself.
  std::thread::id ran_on, released_on;
  auto held = std::shared_ptr<int>(new int(0), [&](int* value) {
    released_on = std::this_thread::get_id();
    delete value;
  });
  std::thread([&, held = std::move(held)]() mutable {
    post_to_main_loop([&, held = std::move(held)] { ran_on = std::this_thread::get_id(); });
  }).join();
  EXPECT_EQ(ran_on, std::thread::id());
  EXPECT_EQ(released_on, std::thread::id());

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (released_on == std::thread::id() && std::chrono::steady_clock::now() < deadline)
    g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_EQ(released_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace quelto::shell
