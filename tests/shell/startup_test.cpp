// The real program started directly: exit statuses, start-up diagnostics, the tray menu.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <fstream>

#include "program.h"

namespace quelto::testing {
namespace {

TEST(Startup, FailuresEndWithStatus101AndTheirDiagnostic) {
  Home home;
  std::ofstream(home.path() / "not-a-directory") << "x";
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    std::string diagnostic;
  } cases[] = {
      {"no display", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, "Failed to initialize gtk backend!: "},
      {"no tray library",
       {{"LD_PRELOAD", QUELTO_NO_APPINDICATOR}},
       "Failed to load ayatana-appindicator3 or appindicator3 dynamic library"},
      {"data directory cannot be made",
       {{"XDG_DATA_HOME", (home.path() / "not-a-directory").string()}},
       "Failed to setup app: error encountered during setup hook: mkdir data: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto environment = home.environment();
    for (const auto& [name, value] : c.environment) environment[name] = value;
    Process program({QUELTO_DRIVE_BINARY}, environment);
    EXPECT_EQ(program.wait(), 101);
    EXPECT_NE(program.error_output().find(c.diagnostic), std::string::npos) << program.error_output();
  }
}

TEST(Startup, WindowAndTrayMenuThenEsciEndsWithStatus0) {
  Home home;
  // Arguments are not the program's business: these change nothing.
  Process program({QUELTO_DRIVE_BINARY, "--automation-not", "extra", "-x"}, home.environment());
  std::optional<WindowInfo> window;
  ASSERT_TRUE(eventually([&] { return (window = visible_window("Quelto Drive")).has_value(); }));
  EXPECT_EQ(window->width, 1100);
  EXPECT_EQ(window->height, 720);
  // What the program keeps is the user's alone: the state database lists every synchronised path.
  const auto data_dir = home.path() / "data/com.quelto.drive";
  const auto mode = [](const std::filesystem::path& path) {
    return static_cast<unsigned>(std::filesystem::status(path).permissions());
  };
  EXPECT_EQ(mode(data_dir), 0700u);
  EXPECT_EQ(mode(data_dir / "sync_state.db"), 0600u);

  auto menu = TrayMenu::find(program.pid());
  ASSERT_TRUE(menu);
  auto entries = menu->entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_TRUE(entries.at("Apri Quelto Drive").second);
  EXPECT_TRUE(entries.at("Carica file\u2026").second);
  EXPECT_FALSE(entries.at("\u2014").second);
  EXPECT_TRUE(entries.at("Esci").second);

  // The disabled entry cannot be chosen, even when a host sends its event.
  menu->choose("\u2014");
  EXPECT_FALSE(program.wait(1s));
  menu->choose("Esci");
  EXPECT_EQ(program.wait(), 0);
}

// What the tray icon leaves in the temporary directory while the program runs.
std::vector<std::string> tray_files(const std::filesystem::path& tmp) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(tmp))
    if (entry.path().filename().string().starts_with("quelto-drive-tray-")) names.push_back(entry.path());
  return names;
}

// A session that ends, Ctrl+C in a terminal, a terminal closed: the program leaves as "Esci" does.
TEST(Startup, EndingSignalsLeaveAsEsciDoes) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    Home home;
    const auto tmp = home.path() / "tmp";
    std::filesystem::create_directories(tmp);
    auto environment = home.environment();
    environment["TMPDIR"] = tmp.string();
    Process program({QUELTO_DRIVE_BINARY}, environment);
    ASSERT_TRUE(TrayMenu::find(program.pid()));
    ASSERT_FALSE(tray_files(tmp).empty());
    kill(program.pid(), signal);
    // Well within the few seconds a desktop session gives before it kills.
    EXPECT_EQ(program.wait(5s), 0) << program.error_output();
    EXPECT_EQ(tray_files(tmp), std::vector<std::string>{});
  }
}

// Launched again from the menu or a terminal while it runs (its window hidden): the running
// program shows its window, the new start ends, and one engine stays on the data directory.
TEST(Startup, ALaterStartShowsTheRunningWindowAndEnds) {
  Home home;
  Process first({QUELTO_DRIVE_BINARY}, home.environment());
  ASSERT_TRUE(eventually([&] { return visible_window("Quelto Drive").has_value(); }));
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
  } cases[] = {
      {"from the desktop's menu", {}},
      // Another login's terminal: no bus in common with the running program.
      {"from a terminal without the session's bus", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    request_close(visible_window("Quelto Drive")->id);
    ASSERT_TRUE(eventually([&] { return !visible_window("Quelto Drive"); }));
    auto environment = home.environment();
    for (const auto& [name, value] : c.environment) environment[name] = value;
    Process again({QUELTO_DRIVE_BINARY}, environment);
    EXPECT_EQ(again.wait(), 0) << again.error_output();
    EXPECT_TRUE(eventually([&] { return visible_window("Quelto Drive").has_value(); }));
  }
  EXPECT_FALSE(first.wait(0ms));
  TrayMenu::find(first.pid())->choose("Esci");
  EXPECT_EQ(first.wait(), 0);
}

// A data directory whose socket path is longer than a socket address holds (108 bytes), as under
// a deep home, is reached all the same.
TEST(Startup, ALaterStartHandsOverFromADeepDataDirectory) {
  Home home;
  auto environment = home.environment();
  environment["XDG_DATA_HOME"] = (home.path() / std::string(100, 'd')).string();
  Process first({QUELTO_DRIVE_BINARY}, environment);
  auto menu = TrayMenu::find(first.pid());
  ASSERT_TRUE(menu);
  Process again({QUELTO_DRIVE_BINARY}, environment);
  EXPECT_EQ(again.wait(), 0) << again.error_output();
  EXPECT_NE(again.error_output().find("its window is shown"), std::string::npos) << again.error_output();
  menu->choose("Esci");
  EXPECT_EQ(first.wait(), 0);
}

TEST(Startup, TwoStartsAtOnceLeaveOneRunning) {
  Home home;
  Process one({QUELTO_DRIVE_BINARY}, home.environment());
  Process two({QUELTO_DRIVE_BINARY}, home.environment());
  std::optional<int> ended;
  Process* running = nullptr;
  ASSERT_TRUE(eventually([&] {
    if ((ended = one.wait(0ms))) running = &two;
    if (!running && (ended = two.wait(0ms))) running = &one;
    return running != nullptr;
  }));
  EXPECT_EQ(ended, 0);
  auto menu = TrayMenu::find(running->pid());
  ASSERT_TRUE(menu);
  EXPECT_FALSE(running->wait(0ms));
  menu->choose("Esci");
  EXPECT_EQ(running->wait(), 0);
}

}  // namespace
}  // namespace quelto::testing
