/*
 * Test helpers that run the program and its surroundings as child processes and inspect them from
 * outside. spawn forks and execs with a chosen environment, stderr going to a file. Home supplies
 * a throwaway HOME with XDG directories under it, and Process owns a child, killing and reaping it
 * unless wait() already saw it exit. TrayMenu finds and clicks the tray menu over the session bus
 * with gdbus, and the window helpers call xdotool and a close command. Session starts
 * WebKitWebDriver, opens a session whose browser is the program with --automation, and runs page
 * scripts; invoke reaches the native side through quelto:call and quelto:answer events.
 */
#include "program.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace quelto::testing {

using nlohmann::json;

namespace {

// In the parent this returns the child's pid, or -1 if fork failed. The child sets its environment
// (an empty value unsets the name), sends stderr to the file and stdout to /dev/null, then execvp
// searches PATH.
pid_t spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment,
            const std::filesystem::path& stderr_file) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  for (const auto& [name, value] : environment)
    value.empty() ? unsetenv(name.c_str()) : setenv(name.c_str(), value.c_str(), 1);
  int err = open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(err, STDERR_FILENO);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  // Reached only if exec failed. _exit skips the atexit handlers and stdio buffers copied from the
  // parent.
  _exit(127);
}

// Binding port 0 makes the kernel pick a free loopback port, which is read back and released.
// Another process may take it before it is used, which Session retries.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// libcurl write callback: returning size * count says every byte was taken, and any other value
// aborts the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Returns the body of any completed transfer, whatever its HTTP status. Returns nullopt on a
// connection error or timeout. For methods other than GET the body is sent too, so Session's
// DELETE carries "{}".
std::optional<std::string> http(const std::string& method, const std::string& url, const std::string& body,
                                long timeout_seconds) {
  CURL* curl = curl_easy_init();
  std::string answer;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method != "GET") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  // A session request that WebKit cannot satisfy never answers.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_seconds);
  CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) return std::nullopt;
  return answer;
}

// Quotes for a POSIX shell: each ' becomes '\'' (close, escaped quote, reopen), so it's becomes
// 'it'\''s'.
std::string quoted(const std::string& text) {
  // Appended rather than `"'" + ...`, which GCC 12 at -O3 misreads as an overlapping copy.
  std::string out = "'";
  out += std::regex_replace(text, std::regex("'"), "'\\''");
  out += '\'';
  return out;
}

}  // namespace

// Polls every 50 ms until ready() holds or the deadline passes. A last check after the loop counts
// a condition that came true at the end, and a zero deadline still checks once.
bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return ready();
}

// Runs the command through the shell and returns only its standard output; the exit status is
// dropped.
std::string shell_output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// mkdtemp replaces the X's in place and creates the directory readable only by its owner.
Home::Home() {
  char pattern[] = "/tmp/quelto-home-XXXXXX";
  path_ = mkdtemp(pattern);
}

Home::~Home() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ignored);
}

// Merged into spawn's environment, these put the program's data, cache and config under the
// throwaway home.
std::map<std::string, std::string> Home::environment() const {
  return {{"HOME", path_.string()},
          {"XDG_DATA_HOME", (path_ / "data").string()},
          {"XDG_CACHE_HOME", (path_ / "cache").string()},
          {"XDG_CONFIG_HOME", (path_ / "config").string()}};
}

Process::Process(const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& environment) {
  char pattern[] = "/tmp/quelto-stderr-XXXXXX";
  // The file is created to reserve its name and closed at once; the child reopens it by path,
  // truncating it.
  int fd = mkstemp(pattern);
  close(fd);
  stderr_file_ = pattern;
  pid_ = spawn(args, environment, stderr_file_);
}

Process::~Process() {
  // status_ is set only once wait() has reaped the child. Otherwise it is killed and reaped here
  // so no zombie remains.
  if (!status_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::filesystem::remove(stderr_file_);
}

// Returns the exit code, -1 if a signal ended the child, or nullopt if it still runs at the
// deadline. Once reaped, later calls return the stored status.
std::optional<int> Process::wait(std::chrono::milliseconds deadline) {
  eventually(
      [&] {
        int raw = 0;
        if (waitpid(pid_, &raw, WNOHANG) == pid_) status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return status_.has_value();
      },
      deadline);
  return status_;
}

std::string Process::error_output() const {
  std::ifstream in(stderr_file_);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Polls the session bus: lists every unique name, asks each for its process id, and for the one
// owned by pid introspects /org/ayatana/NotificationItem for a Menu node. Returns nullopt if none
// turns up by the deadline.
std::optional<TrayMenu> TrayMenu::find(pid_t pid) {
  TrayMenu menu;
  bool found = eventually([&] {
    std::string names = shell_output(
        "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
        "--method org.freedesktop.DBus.ListNames");
    std::smatch match;
    for (std::string rest = names; std::regex_search(rest, match, std::regex("':[0-9.]+'"));
         rest = match.suffix()) {
      std::string name = match.str().substr(1, match.str().size() - 2);
      std::string owner = shell_output(
          "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
          "--method org.freedesktop.DBus.GetConnectionUnixProcessID " +
          name + " 2>/dev/null");
      // gdbus prints the id as "(uint32 1234,)". The trailing comma keeps pid 123 from matching
      // 1234.
      if (owner.find("uint32 " + std::to_string(pid) + ",") == std::string::npos) continue;
      std::string tree = shell_output("gdbus introspect --session --dest " + name +
                                      " --object-path /org/ayatana/NotificationItem --recurse 2>/dev/null");
      std::smatch node;
      if (std::regex_search(tree, node,
                            std::regex("node (/org/ayatana/NotificationItem/[A-Za-z0-9_]+/Menu)"))) {
        menu.bus_name_ = name;
        menu.menu_path_ = node[1];
        return true;
      }
    }
    return false;
  });
  if (!found) return std::nullopt;
  return menu;
}

// Asks for the whole tree (parent 0, depth -1) with only label and enabled. Each item maps its
// label to its id and enabled flag, and a repeated label keeps the last one.
std::map<std::string, std::pair<int, bool>> TrayMenu::entries() const {
  std::string layout =
      shell_output("gdbus call --session --dest " + bus_name_ + " --object-path " + menu_path_ +
                   " --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[\"label\", \"enabled\"]'");
  std::map<std::string, std::pair<int, bool>> entries;
  std::regex entry(R"(<\((\d+), \{'label': <'([^']*)'>, 'enabled': <(true|false)>\})");
  for (std::smatch match; std::regex_search(layout, match, entry); layout = match.suffix())
    entries[match[2]] = {std::stoi(match[1]), match[3] == "true"};
  return entries;
}

void TrayMenu::choose(const std::string& label) const {
  // at() throws std::out_of_range when no entry has this label.
  int id = entries().at(label).first;
  shell_output("gdbus call --session --dest " + bus_name_ + " --object-path " + menu_path_ +
               " --method com.canonical.dbusmenu.Event -- " + std::to_string(id) + " clicked '<\"\">' 0");
}

// The title is anchored with ^ and $ for xdotool's name regex. Returns the window id with width
// and height, or nullopt when no visible window matches.
std::optional<WindowInfo> visible_window(const std::string& title) {
  std::string out = shell_output("xdotool search --onlyvisible --name " + quoted("^" + title + "$") +
                                 " getwindowgeometry %@ 2>/dev/null");
  std::smatch match;
  if (!std::regex_search(out, match, std::regex(R"(Window (\d+)[\s\S]*Geometry: (\d+)x(\d+))")))
    return std::nullopt;
  return WindowInfo{match[1], std::stoi(match[2]), std::stoi(match[3])};
}

void request_close(const std::string& window_id) {
  shell_output(std::string(QUELTO_CLOSE_WINDOW) + " " + window_id);
}

// Script put before each invoke: it dispatches quelto:call with a random id and resolves with {ok}
// or {err} from the quelto:answer whose id matches. Answers for other ids are ignored, and its
// listener is removed once answered.
const char* const kCallNative = R"js(
  const callNative = (cmd, args) => new Promise((settle) => {
    const id = 'test-' + Math.random();
    const answered = (event) => {
      if (!event.detail || event.detail.id !== id) return;
      document.removeEventListener('quelto:answer', answered);
      settle('ok' in event.detail ? { ok: event.detail.ok } : { err: event.detail.err });
    };
    document.addEventListener('quelto:answer', answered);
    document.dispatchEvent(new CustomEvent('quelto:call', { detail: { id, cmd, args } }));
  });
)js";

Session::Session(const std::map<std::string, std::string>& environment, const std::string& binary) {
  // WebKitWebDriver takes no port 0, so it gets one that was free a moment ago; when another process
  // has taken that port in between, the driver ends at once and another port is tried.
  bool listening = false;
  // At most three tries. A driver that neither ends nor answers by the deadline is killed and no
  // further port is tried.
  for (int attempt = 0; attempt < 3 && !listening; ++attempt) {
    port_ = free_port();
    char pattern[] = "/tmp/quelto-driver-XXXXXX";
    int fd = mkstemp(pattern);
    close(fd);
    driver_ = spawn({"WebKitWebDriver", "--port=" + std::to_string(port_)}, environment, pattern);
    std::filesystem::remove(pattern);
    bool ended = false;
    eventually([&] {
      // The driver having exited shows the port was taken in between, so another is tried.
      ended = waitpid(driver_, nullptr, WNOHANG) == driver_;
      listening =
          !ended && http("GET", "http://127.0.0.1:" + std::to_string(port_) + "/status", "", 2).has_value();
      return ended || listening;
    });
    if (!listening && !ended) {
      kill(driver_, SIGKILL);
      waitpid(driver_, nullptr, 0);
      break;
    }
  }
  if (!listening) throw std::runtime_error("WebKitWebDriver did not start");
  // WebDriver capabilities telling the driver to start binary with --automation as the browser.
  nlohmann::json capabilities = {
      {"capabilities",
       {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", {"--automation"}}}}}}}}};
  nlohmann::json created = request("POST", "/session", capabilities);
  // A failed creation answers JSON with no sessionId; the whole reply goes into the error.
  if (!created["value"].contains("sessionId")) throw std::runtime_error("no session: " + created.dump());
  session_ = created["value"]["sessionId"];
}

Session::~Session() {
  if (!session_.empty()) request("DELETE", "/session/" + session_);
  kill(driver_, SIGTERM);
  waitpid(driver_, nullptr, 0);
}

nlohmann::json Session::request(const std::string& method, const std::string& path,
                                const nlohmann::json& body) {
  // A null body is sent as "{}". Failed transfers throw, while WebDriver error replies come back
  // as parsed JSON, and parse throws on anything that is not JSON.
  auto answer = http(method, "http://127.0.0.1:" + std::to_string(port_) + path,
                     body.is_null() ? "{}" : body.dump(), 30);
  if (!answer) throw std::runtime_error("WebDriver request failed: " + method + " " + path);
  return nlohmann::json::parse(*answer);
}

nlohmann::json Session::run(const std::string& body) {
  // execute/async passes a completion callback as the last argument; the body calls done(value),
  // and that value is returned.
  std::string script = "const done = arguments[arguments.length - 1];\n" + body;
  return request("POST", "/session/" + session_ + "/execute/async",
                 {{"script", script}, {"args", nlohmann::json::array()}})["value"];
}

nlohmann::json Session::invoke(const std::string& cmd, const nlohmann::json& args) {
  // cmd is dumped as a JSON string so its quotes are escaped; args is inserted as a JSON literal.
  return run(std::string(kCallNative) + "callNative(" + nlohmann::json(cmd).dump() + ", " + args.dump() +
             ").then(done);");
}

void Session::click(const std::string& css_selector) {
  json found = request("POST", "/session/" + session_ + "/element",
                       {{"using", "css selector"}, {"value", css_selector}});
  // A WebDriver element reference is an object with one key; begin().value() takes its id without
  // naming the key.
  std::string element = found["value"].begin().value();
  request("POST", "/session/" + session_ + "/element/" + element + "/click");
}

pid_t Session::program_pid() const {
  // The program is a direct child of the driver named exactly quelto-drive; -1 when none is found.
  std::string out = shell_output("pgrep -P " + std::to_string(driver_) + " -x quelto-drive");
  return out.empty() ? -1 : std::stoi(out);
}

}  // namespace quelto::testing
