// Drives the real program under the test's X server and session bus: started directly (to
// read its exit status and diagnostics) or through WebKitWebDriver (to run script in its page).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quelto::testing {

using namespace std::chrono_literals;

// Waits for `ready` up to `deadline`, checking every 50 ms.
bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds deadline = 20s);

// A script for the page that defines `callNative(cmd, args)`: a call through the channel as the
// page's bridge makes it, settled with {ok: result} or {err: message}.
extern const char* const kCallNative;

// Runs a shell command and returns its standard output.
std::string shell_output(const std::string& command);

// A private home for one run: data and cache directories live under it.
class Home {
 public:
  Home();
  ~Home();
  const std::filesystem::path& path() const { return path_; }
  // The variables that point the program's per-user directories into this home.
  std::map<std::string, std::string> environment() const;

 private:
  std::filesystem::path path_;
};

// The program started directly, with its standard error captured.
class Process {
 public:
  // `environment` entries are set (an empty value unsets the variable) on top of ours.
  Process(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment);
  ~Process();
  pid_t pid() const { return pid_; }
  // The exit status once the process has ended within the deadline (-1 if it was killed).
  std::optional<int> wait(std::chrono::milliseconds deadline = 20s);
  std::string error_output() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path stderr_file_;
};

// The program's menu entries on the session bus, as a tray host would see them.
class TrayMenu {
 public:
  // Finds the menu exported by process `pid` (waits for it to appear).
  static std::optional<TrayMenu> find(pid_t pid);
  // label -> (entry id, enabled)
  std::map<std::string, std::pair<int, bool>> entries() const;
  // Sends the "clicked" event a tray host sends when the user chooses the entry.
  void choose(const std::string& label) const;

 private:
  std::string bus_name_;
  std::string menu_path_;
};

// X window helpers (by the program's window title).
struct WindowInfo {
  std::string id;
  int width = 0, height = 0;
};
std::optional<WindowInfo> visible_window(const std::string& title);
void request_close(const std::string& window_id);  // WM_DELETE_WINDOW, as a close button sends

// A WebDriver session on the program (or `binary`) started with --automation.
class Session {
 public:
  explicit Session(const std::map<std::string, std::string>& environment,
                   const std::string& binary = QUELTO_DRIVE_BINARY);
  ~Session();
  // Runs `body` in the page as an async script: it calls `done(value)` with its result.
  nlohmann::json run(const std::string& body);
  // Calls the channel as the page's bridge does: {"ok": result} or {"err": message}.
  nlohmann::json invoke(const std::string& cmd, const nlohmann::json& args);
  // Clicks the element as the user would (a real gesture, unlike a scripted click()).
  void click(const std::string& css_selector);
  nlohmann::json request(const std::string& method, const std::string& path,
                         const nlohmann::json& body = nullptr);
  pid_t program_pid() const;

 private:
  pid_t driver_ = -1;
  int port_ = 0;
  std::string session_;
};

}  // namespace quelto::testing
