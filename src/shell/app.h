// The desktop application: windows showing the embedded interface, the page<->native
// channel with its access check, facilities, shared state, events to the page and the tray.
// Everything here runs on the GTK main thread unless a comment says otherwise.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "common/result.h"
#include "config/context.h"
#include "shell/navigation.h"
#include "shell/reply.h"
#include "shell/scheme.h"
#include "shell/tray.h"
#include "shell/worker_pool.h"

namespace quelto::shell {

class App;
class Window;

// One call from the page that is not addressed to a facility.
class CommandCall {
 public:
  CommandCall(App& app, Window& window, std::string name, nlohmann::json args, Reply reply);

  const std::string& name() const { return name_; }
  Window& window() const { return window_; }

  // Reads an argument with `read` (given the member's JSON text); a failure reads
  // "invalid args `<key>` for command `<name>`: <cause>".
  template <class T, class Read>
  Result<T> arg(std::string_view key, Read read) const {
    auto text = member(key);
    if (!text) return invalid_args(key, text.error());
    Result<T> value = read(*text);
    if (!value) return invalid_args(key, value.error());
    return value;
  }
  // Reads the shared state registered for T, named `key` among the command's arguments.
  template <class T>
  Result<T*> state(std::string_view key) const;

  void resolve(const nlohmann::json& result) { reply_.resolve(result); }
  void resolve_text(const std::string& json_text) { reply_.resolve_text(json_text); }
  void reject(std::string message) { reply_.reject(std::move(message)); }

 private:
  friend class App;
  Result<std::string> member(std::string_view key) const;
  Error invalid_args(std::string_view key, std::string_view cause) const;

  App& app_;
  Window& window_;
  std::string name_;
  nlohmann::json args_;
  Reply reply_;
};

// Answers true when it took the call (and answered it); false leaves it to the shell.
using CommandHandler = std::function<bool(CommandCall&)>;

struct WindowEvent {
  enum class Kind { kCloseRequested };
  Kind kind = Kind::kCloseRequested;
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};
using WindowListener = std::function<void(Window&, WindowEvent&)>;

using SetupStep = std::function<Result<void>(App&)>;

// One facility call that passed the access check.
struct Invocation {
  Window& window;
  uint64_t page;        // the window's page that called (see App::on_page_gone)
  std::string command;  // after "|"
  nlohmann::json args;
  config::Scope scope;  // of the grants that allowed the call, then the facility's global scope
  Reply reply;
};
using FacilityHandler = std::function<void(Invocation&)>;
// Makes a facility's handler once the application exists (its directories, context and windows).
using FacilityInit = std::function<Result<FacilityHandler>(App&)>;

// Serves a headless facility, any class with a thread-safe
// `Result<nlohmann::json> call(std::string_view command, const nlohmann::json& args)`, or one
// that also takes the calling page (`call(command, args, page)`) to tie what it holds to it:
// the commands named in `blocking` run on their pool's threads and are answered from the main
// loop; the others run at once.
using BlockingCommands = std::map<std::string, std::shared_ptr<WorkerPool>, std::less<>>;
template <class Facility>
FacilityHandler serve(std::shared_ptr<Facility> facility, BlockingCommands blocking = {}) {
  auto run = [](Facility& f, const std::string& command, const nlohmann::json& args, uint64_t page) {
    if constexpr (requires { f.call(command, args, page); }) {
      return f.call(command, args, page);
    } else {
      return f.call(command, args);
    }
  };
  return [facility = std::move(facility), blocking = std::move(blocking), run](Invocation& call) {
    const auto pool = blocking.find(call.command);
    if (pool == blocking.end()) return call.reply.settle(run(*facility, call.command, call.args, call.page));
    pool->second->run(
        [facility, run, command = call.command, args = std::move(call.args), page = call.page,
         reply = call.reply]() mutable { std::move(reply).post(run(*facility, command, args, page)); });
  };
}

class Window {
 public:
  Window(App& app, const config::WindowConfig& record, WebKitWebContext* web_context, bool automation,
         NavigationRule navigation);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  // The page shown now; a new page (a load, a reload, a restarted web process) gets a new id.
  uint64_t page() const { return page_; }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }

  void show();
  void hide();
  void focus();
  // Calls each page listener registered for `event` with the payload (JSON text).
  void emit(std::string_view event, std::string_view payload_json);

 private:
  friend class App;
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  // The page is replaced or gone: what it left behind goes with it.
  void replace_page();
  // Loads the page again after a pause that grows with each end in a row; after several in a
  // row, shows a plain message instead.
  void web_process_ended(WebKitWebProcessTerminationReason reason);
  void show_message(const char* text);

  App& app_;
  std::string label_;
  std::string address_;  // of the page the window shows
  uint64_t page_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::multimap<std::string, uint64_t, std::less<>> listeners_;  // event name -> listener id
  int ends_in_a_row_ = 0;
  int64_t last_end_ = 0;  // monotonic, microseconds
  unsigned reload_ = 0;   // the pending reload's source
  GtkWidget* message_ = nullptr;
};

struct Paths {
  std::filesystem::path data_dir;   // per-user data directory, named after the identifier
  std::filesystem::path cache_dir;  // per-user cache directory, named after the identifier
};

// The per-user directories of the application with this identifier.
Paths user_paths(const std::string& identifier);

class Builder {
 public:
  Builder& facility(std::string name, FacilityInit init);
  Builder& command_handler(CommandHandler handler);
  Builder& setup(SetupStep step);
  Builder& window_listener(WindowListener listener);
  // Lets a WebDriver session drive the window (test builds only).
  Builder& automation(bool on);
  // Decides the windows' navigations; decide_navigation when none is given.
  Builder& navigation(NavigationRule rule);

  // Initialises the window layer, has SIGTERM, SIGINT and SIGHUP end the event loop as exit(0)
  // does, creates the configured tray icon and initialises the facilities in registration order.
  Result<std::unique_ptr<App>> build(config::AppContext context);

 private:
  std::vector<std::pair<std::string, FacilityInit>> facilities_;
  CommandHandler command_handler_;
  SetupStep setup_;
  std::vector<WindowListener> window_listeners_;
  bool automation_ = false;
  NavigationRule navigation_ = decide_navigation;
};

class App {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Runs the event loop: on its first event creates the configured windows and runs the
  // set-up step. Ends the process with the status of exit(); start-up failures end it with 101.
  [[noreturn]] void run();
  // Ends the event loop; the process then ends with `status`.
  void exit(int status);
  // Runs `step` on the main thread once the event loop has ended, before the process ends;
  // the last added runs first, as what was set up later comes down first.
  void at_exit(std::function<void()> step);

  const config::AppContext& context() const { return context_; }
  const Paths& paths() const { return paths_; }
  Window* window(std::string_view label);
  Result<void> add_tray(TrayOptions options) { return tray_->add(std::move(options)); }

  // Sends an event to every page listening for it, in every window.
  void emit(std::string_view event, std::string_view payload_json);
  // The same from any thread: the event is sent from the main loop.
  void post_emit(std::string event, std::string payload_json);

  // Calls `listener` with a page's id once the page is replaced or its window is gone: the
  // answers of calls it made will not be read. Main thread.
  void on_page_gone(std::function<void(uint64_t page)> listener);
  // Takes the page's POSTs to the addresses below `path` (of the scheme's origin).
  void route_posts(std::string path, PostRoute route);
  // Answers the page's GETs of the addresses below `path` (of the scheme's origin).
  void route_gets(std::string path, GetRoute route);

  template <class T>
  void manage(std::shared_ptr<T> state) {
    state_[typeid(T)] = std::move(state);
  }
  template <class T>
  T* state() const {
    auto it = state_.find(typeid(T));
    return it == state_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  friend class Builder;
  friend class Window;
  App(config::AppContext context, Paths paths, std::unique_ptr<Tray> tray, CommandHandler handler,
      SetupStep setup, std::vector<WindowListener> listeners, bool automation, NavigationRule navigation);

  void first_event();
  // `frame`: the address of the frame that called, as the channel's own script saw it.
  void dispatch(Window& window, std::string cmd, nlohmann::json args, const std::string& frame, Reply reply);
  uint64_t new_page() { return next_page_++; }
  void page_gone(uint64_t page);
  void handle_event_command(Invocation& call);
  void close_requested(Window& window, bool& prevented);
  void window_destroyed(Window& window);

  config::AppContext context_;
  Paths paths_;
  std::unique_ptr<Tray> tray_;
  CommandHandler command_handler_;
  SetupStep setup_;
  std::vector<WindowListener> window_listeners_;
  bool automation_;
  NavigationRule navigation_;
  PostRoutes post_routes_;
  GetRoutes get_routes_;
  std::vector<std::function<void(uint64_t)>> page_gone_listeners_;
  std::vector<std::function<void()>> exit_steps_;
  uint64_t next_page_ = 1;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, FacilityHandler, std::less<>> facilities_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::map<std::type_index, std::shared_ptr<void>> state_;
  uint64_t next_listener_ = 1;
  int exit_status_ = 0;
};

// Writes the diagnostic to standard error and ends the process with status 101.
[[noreturn]] void fatal(std::string_view diagnostic);

template <class T>
Result<T*> CommandCall::state(std::string_view key) const {
  if (T* value = app_.state<T>()) return value;
  return invalid_args(key, "state not managed for field `" + std::string(key) + "` on command `" + name_ +
                               "`; it must be registered before the page can call");
}

}  // namespace quelto::shell
