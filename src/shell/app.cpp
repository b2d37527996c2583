/*
 * Runs the desktop shell. A Builder collects facilities, a command handler, a setup step and
 * window listeners; build then initialises GTK, installs handlers for ending signals, loads the
 * tray and creates the App. App::run creates the windows and runs setup on the first pass of the
 * GTK loop, runs the loop, then runs the exit steps and ends the process with _exit. Each Window
 * hosts a web view whose injected channel script sends calls to on_message, and App::dispatch
 * checks each call against the access table before routing it to the native handler, the event
 * commands or a facility handler. A window's page id is replaced on every committed load and every
 * web process end, so listeners tied to a page do not outlive it.
 */
#include "shell/app.h"

#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>

#include "shell/channel.h"
#include "shell/main_loop.h"

namespace quelto::shell {

namespace {

// Stripped from a non-native command before the rest is split at '|': "plugin:fs|read_file" gives
// facility "fs" and command "read_file".
constexpr std::string_view kFacilityPrefix = "plugin:";

// External addresses are used as given; any other value is a path under kOrigin, with one leading
// slash dropped so it is not doubled: "/index.html" and "index.html" both give kOrigin +
// "/index.html".
std::string page_address(const config::WindowUrl& url) {
  if (url.kind == config::WindowUrl::Kind::kExternal) return url.value;
  return std::string(kOrigin) + "/" + (url.value.starts_with("/") ? url.value.substr(1) : url.value);
}

// A web process that ends within this of the previous end counts as ending in a row with it.
constexpr int64_t kInARow = 60 * G_USEC_PER_SEC;
// The first reload waits this long and each next one in a row twice as long: a web process that
// dies while starting is not started again at once, over and over.
constexpr unsigned kFirstReloadMs = 500;
// After this many ends in a row the page is not loaded again.
constexpr int kMostEndsInARow = 4;
// The text show_message puts in place of the page once kMostEndsInARow ends come in a row.
constexpr const char* kPageGone =
    "La finestra non può mostrare Quelto Drive: il suo contenuto si è chiuso più volte di seguito.\n"
    "La sincronizzazione continua. Per riprovare, scegli «Esci» dal menu dell'icona e avvia di nuovo "
    "Quelto Drive.";

// The signals a desktop session, a terminal or a service manager sends to end a program.
constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

}  // namespace

// Both directories are the user's GLib data and cache directories with the identifier appended as
// a last path component.
Paths user_paths(const std::string& identifier) {
  return {std::filesystem::path(g_get_user_data_dir()) / identifier,
          std::filesystem::path(g_get_user_cache_dir()) / identifier};
}

// std::endl flushes the diagnostic; stdout is flushed by hand because _exit skips static
// destructors, atexit handlers and stream flushing, and ends the process with status 101.
[[noreturn]] void fatal(std::string_view diagnostic) {
  std::cerr << diagnostic << std::endl;
  std::fflush(stdout);
  // Leave at once: engine and request threads may still be running.
  _exit(101);
}

// ---- CommandCall

CommandCall::CommandCall(App& app, Window& window, std::string name, nlohmann::json args, Reply reply)
    : app_(app), window_(window), name_(std::move(name)), args_(std::move(args)), reply_(std::move(reply)) {}

// Returns the value as JSON text, not the parsed value: for args {"path":"a"} and key "path" the
// result is "\"a\"". Non-object args fail the same way as a missing key.
Result<std::string> CommandCall::member(std::string_view key) const {
  if (args_.is_object()) {
    auto it = args_.find(key);
    if (it != args_.end()) return it->dump();
  }
  return fail("command " + name_ + " missing required key " + std::string(key));
}

Error CommandCall::invalid_args(std::string_view key, std::string_view cause) const {
  return fail("invalid args `" + std::string(key) + "` for command `" + name_ + "`: " + std::string(cause));
}

// ---- Window

Window::Window(App& app, const config::WindowConfig& record, WebKitWebContext* web_context, bool automation,
               NavigationRule navigation)
    : app_(app), label_(record.label), address_(page_address(record.url)), page_(app.new_page()) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, record.title.c_str());
  gtk_window_set_default_size(window_, static_cast<int>(record.width), static_cast<int>(record.height));
  gtk_window_set_resizable(window_, record.resizable);
  gtk_window_set_decorated(window_, record.decorations);
  // Hints are set only when either minimum is configured; the one left unset becomes 0.
  if (record.min_width || record.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(record.min_width.value_or(0));
    hints.min_height = static_cast<int>(record.min_height.value_or(0));
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_position(window_, record.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);

  // The handler exists only in the channel's own world, where nothing of the page runs; the
  // channel's script forwards the page's calls to it from every frame, naming the frame.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Copied into std::string so the C calls below get null-terminated text.
  const std::string world(kChannelWorld), handler(kChannelHandler), script(kChannelScript);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(),
                                                                         world.c_str());
  // The signal detail is the handler name, so only messages sent to that handler reach on_message.
  g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(on_message), this);
  // Injected at document start in every frame, so the channel exists before any page script runs.
  WebKitUserScript* channel = webkit_user_script_new_for_world(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      world.c_str(), nullptr, nullptr);
  webkit_user_content_manager_add_script(content, channel);
  // The content manager keeps its own reference to the script, so the local one is dropped here.
  webkit_user_script_unref(channel);
  // The content manager and the automation flag are passed as construction properties of the view,
  // since they are set when it is created.
  view_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                   content, "is-controlled-by-automation", automation, nullptr));
  // The view now holds the content manager; only the local reference is dropped.
  g_object_unref(content);
  apply_navigation_policy(view_, std::move(navigation));
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     // A committed load means a new document, so it gets a new page id and the old
                     // page's listeners go.
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<Window*>(self)->replace_page();
                   }),
                   this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                     static_cast<Window*>(self)->web_process_ended(reason);
                   }),
                   this);
  // Script dialogs of the page (prompt, confirm, alert) keep WebKit's own GTK dialogs. The box
  // has room for a message in place of the page (show_message).
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);
  gtk_widget_show(box);

  // Returning TRUE stops GTK from destroying the window; any window listener may set
  // close_prevented on the shared event.
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* window = static_cast<Window*>(self);
                     bool prevented = false;
                     window->app_.close_requested(*window, prevented);
                     return prevented;
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* window = static_cast<Window*>(self);
                     // Cleared first so the destructor and show, hide and focus no longer touch
                     // the destroyed widget.
                     window->window_ = nullptr;
                     window->app_.window_destroyed(*window);
                   }),
                   this);

  // The page starts loading before the window is shown; the window is presented for focus only
  // when it is also visible.
  webkit_web_view_load_uri(view_, address_.c_str());
  gtk_widget_show(GTK_WIDGET(view_));
  if (record.visible) gtk_widget_show(GTK_WIDGET(window_));
  if (record.visible && record.focus) gtk_window_present(window_);
}

// A pending reload timer holds this object as its data, so it is removed first. The current page
// is reported gone, and the handlers are disconnected before destroying the widget so the destroy
// handler does not call back into App for an object already being deleted.
Window::~Window() {
  if (reload_) g_source_remove(reload_);
  app_.page_gone(page_);
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

void Window::show() {
  if (window_) gtk_widget_show(GTK_WIDGET(window_));
}

void Window::hide() {
  if (window_) gtk_widget_hide(GTK_WIDGET(window_));
}

void Window::focus() {
  if (window_) gtk_window_present(window_);
}

// Builds one script line per listener id registered for the event. The name is JSON-encoded into a
// quoted string, and the payload is inserted as given, so it must already be JSON text. Listeners
// 3 and 7 on "sync" give two calls, with 3 and with 7. Nothing happens without listeners, and no
// result is awaited.
void Window::emit(std::string_view event, std::string_view payload_json) {
  auto [first, last] = listeners_.equal_range(event);
  if (first == last) return;
  std::string name = nlohmann::json(event).dump();
  std::string script;
  for (auto it = first; it != last; ++it)
    script += "window.__quelto_bridge && window.__quelto_bridge.emit(" + std::to_string(it->second) + ", " +
              name + ", " + std::string(payload_json) + ");\n";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void Window::web_process_ended(WebKitWebProcessTerminationReason reason) {
  // Runs for every reason, including an end requested by the API, so the dead page's listeners are
  // dropped either way.
  replace_page();
  // Ended on purpose by the program: nothing to bring back.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory" : "crashed";
  const int64_t now = g_get_monotonic_time();
  // An end within kInARow of the previous one raises the count; otherwise the count restarts at 1.
  // Ends at 0 s, 20 s and 50 s count 1, 2 and 3, while a further end at 200 s counts 1 again.
  ends_in_a_row_ = ends_in_a_row_ > 0 && now - last_end_ < kInARow ? ends_in_a_row_ + 1 : 1;
  last_end_ = now;
  if (ends_in_a_row_ >= kMostEndsInARow) {
    g_message(
        "window %s: the web process ended (%s), %d times in a row; showing a message instead of the page",
        label_.c_str(), why, ends_in_a_row_);
    return show_message(kPageGone);
  }
  // The window would otherwise keep its last frame and answer no click until the program restarts.
  // The page starts again as at start-up, from the sign-in state as stored.
  const unsigned delay = kFirstReloadMs << (ends_in_a_row_ - 1);
  g_message("window %s: the web process ended (%s); loading the page again in %u ms", label_.c_str(), why,
            delay);
  // A reload still pending from an earlier end is replaced, so at most one timer exists.
  if (reload_) g_source_remove(reload_);
  reload_ = g_timeout_add(
      delay,
      +[](gpointer self) -> gboolean {
        auto* window = static_cast<Window*>(self);
        // Cleared before loading so the destructor does not remove a source that has already
        // finished.
        window->reload_ = 0;
        webkit_web_view_load_uri(window->view_, window->address_.c_str());
        return G_SOURCE_REMOVE;
      },
      this);
}

void Window::show_message(const char* text) {
  // Does nothing once the widget is destroyed or a message is already shown, so repeated calls add
  // no second label.
  if (!window_ || message_) return;
  // The view stays in the window, out of sight: nothing loads in it again.
  message_ = gtk_label_new(text);
  gtk_label_set_line_wrap(GTK_LABEL(message_), TRUE);
  gtk_label_set_justify(GTK_LABEL(message_), GTK_JUSTIFY_CENTER);
  gtk_widget_set_margin_start(message_, 48);
  gtk_widget_set_margin_end(message_, 48);
  // The label goes into the same box as the view, which the constructor created with room for it.
  gtk_box_pack_start(GTK_BOX(gtk_widget_get_parent(GTK_WIDGET(view_))), message_, TRUE, TRUE, 0);
  gtk_widget_hide(GTK_WIDGET(view_));
  gtk_widget_show(message_);
}

void Window::replace_page() {
  // A new page starts without listeners; the old page's ids must not receive events.
  listeners_.clear();
  // A fresh page id is taken before the old one is reported gone, so page_ never holds a retired
  // id.
  app_.page_gone(std::exchange(page_, app_.new_page()));
}

gboolean Window::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* js_reply,
                            gpointer self) {
  // TRUE: the Reply below answers, now or later.
  auto* window = static_cast<Window*>(self);
  // on_message always returns TRUE; every path hands the reply to a reject, a resolve or dispatch.
  Reply reply(js_reply);
  char* text = jsc_value_to_json(message, 0);
  // Parsed without exceptions: unreadable JSON gives a discarded value, which fails the object
  // check below like any malformed call.
  nlohmann::json parsed = nlohmann::json::parse(text ? text : "null", nullptr, false);
  g_free(text);
  if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
    reply.reject("invalid call: expected {cmd, args}");
    return TRUE;
  }
  // Missing args become an empty object and a missing or non-string frame becomes empty, which the
  // access check sees as the calling page's address.
  nlohmann::json args = parsed.contains("args") ? parsed["args"] : nlohmann::json::object();
  const std::string frame =
      parsed.contains("frame") && parsed["frame"].is_string() ? parsed["frame"].get<std::string>() : "";
  window->app_.dispatch(*window, parsed["cmd"].get<std::string>(), std::move(args), frame, std::move(reply));
  return TRUE;
}

// ---- Builder

Builder& Builder::facility(std::string name, FacilityInit init) {
  // Kept in order; build initialises them in this order, and a repeated name replaces the earlier
  // handler in the App.
  facilities_.emplace_back(std::move(name), std::move(init));
  return *this;
}

// The command handler and the setup step hold one value each, so a second call replaces the first.
Builder& Builder::command_handler(CommandHandler handler) {
  command_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}

Builder& Builder::window_listener(WindowListener listener) {
  // Window listeners accumulate, and close_requested calls them in the order added.
  window_listeners_.push_back(std::move(listener));
  return *this;
}

Builder& Builder::automation(bool on) {
  automation_ = on;
  return *this;
}

Builder& Builder::navigation(NavigationRule rule) {
  navigation_ = std::move(rule);
  return *this;
}

Result<std::unique_ptr<App>> Builder::build(config::AppContext context) {
  // Without a display nothing else is set up; the error names the display argument, or "(none)".
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = gdk_get_display_arg_name();
    return fail(std::string("Failed to initialize gtk backend!: cannot open display ") +
                (display ? display : "(none)"));
  }
  Paths paths = user_paths(context.config.identifier);
  // Taken from here on, before the tray's temporary files exist: an ending signal then leaves
  // the way "Esci" does. Its source runs only inside the event loop, when the application exists.
  auto application = std::make_shared<App*>(nullptr);
  for (int signal : kEndSignals) {
    g_unix_signal_add_full(
        G_PRIORITY_HIGH, signal,
        +[](gpointer data) -> gboolean {
          if (App* app = **static_cast<std::shared_ptr<App*>*>(data)) app->exit(0);
          return G_SOURCE_CONTINUE;
        },
        new std::shared_ptr<App*>(application),
        +[](gpointer data) { delete static_cast<std::shared_ptr<App*>*>(data); });
  }

  if (context.default_window_icon) {
    const auto& icon = *context.default_window_icon;
    // The pixbuf reads the icon's RGBA bytes in place with 8 bits per channel and alpha, so each
    // row takes width * 4 bytes.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                 static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }

  auto tray = Tray::load();
  if (!tray) return std::move(tray).take_error();
  // A tray icon is added only when both the tray config and its image exist; its id defaults to
  // "main".
  if (context.config.tray && context.tray_image) {
    TrayOptions options;
    options.id = context.config.tray->id.value_or("main");
    options.image = *context.tray_image;
    auto added = (*tray)->add(std::move(options));
    if (!added) return std::move(added).take_error();
  }

  std::unique_ptr<App> app(new App(std::move(context), std::move(paths), std::move(*tray),
                                   std::move(command_handler_), std::move(setup_),
                                   std::move(window_listeners_), automation_, std::move(navigation_)));
  *application = app.get();
  for (auto& [name, init] : facilities_) {
    auto handler = init(*app);
    // A failing facility ends the build; the partly built App is dropped with it.
    if (!handler) return fail("facility " + name + ": " + handler.error());
    app->facilities_[name] = std::move(*handler);
  }
  return app;
}

// ---- App

App::App(config::AppContext context, Paths paths, std::unique_ptr<Tray> tray, CommandHandler handler,
         SetupStep setup, std::vector<WindowListener> listeners, bool automation, NavigationRule navigation)
    : context_(std::move(context)),
      paths_(std::move(paths)),
      tray_(std::move(tray)),
      command_handler_(std::move(handler)),
      setup_(std::move(setup)),
      window_listeners_(std::move(listeners)),
      automation_(automation),
      navigation_(std::move(navigation)) {
  web_context_ = webkit_web_context_get_default();
  // Routes registered later through route_posts and route_gets go into these same two maps.
  register_scheme(web_context_, *context_.files, post_routes_, get_routes_);
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, "quelto-drive");
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(
                           session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                             auto* app = static_cast<App*>(self);
                             // Automation gets the first window's view, or none while no window
                             // exists.
                             return app->windows_.empty() ? nullptr : app->windows_.front()->web_view();
                           }),
                           self);
                     }),
                     this);
  }
}

App::~App() = default;

void App::run() {
  // At high idle priority the first loop pass runs first_event before other idle work; it runs
  // once.
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      +[](gpointer self) -> gboolean {
        static_cast<App*>(self)->first_event();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  gtk_main();
  // Exit sequence: the program's own steps (the engine stops at a safe point), then the tray icons
  // and their files go; request threads end with the process.
  for (auto step = exit_steps_.rbegin(); step != exit_steps_.rend(); ++step) (*step)();
  tray_.reset();
  std::fflush(stdout);
  std::fflush(stderr);
  // The status is the one last given to exit, and _exit skips static destructors.
  _exit(exit_status_);
}

void App::first_event() {
  for (const auto& record : context_.config.windows) {
    // Only records marked for creation get a window; setup runs after all of them exist, so it can
    // find them with window(label).
    if (!record.create) continue;
    windows_.push_back(std::make_unique<Window>(*this, record, web_context_, automation_, navigation_));
    if (automation_) {
      // The WebDriver session ends by closing the view: that ends the program.
      g_signal_connect(windows_.back()->web_view(), "close",
                       G_CALLBACK(+[](WebKitWebView*, gpointer self) { static_cast<App*>(self)->exit(0); }),
                       this);
    }
  }
  if (setup_) {
    auto done = setup_(*this);
    // A failing setup step ends the process through fatal with status 101.
    if (!done) fatal("Failed to setup app: error encountered during setup hook: " + done.error());
  }
}

// Only records the status and stops the loop; run performs the exit sequence after gtk_main
// returns, and a second call keeps the later status.
void App::exit(int status) {
  exit_status_ = status;
  gtk_main_quit();
}

void App::at_exit(std::function<void()> step) { exit_steps_.push_back(std::move(step)); }

// Linear search; the first window with the label wins, and the result is null when none matches.
Window* App::window(std::string_view label) {
  for (auto& window : windows_)
    if (window->label() == label) return window.get();
  return nullptr;
}

void App::emit(std::string_view event, std::string_view payload_json) {
  for (auto& window : windows_) window->emit(event, payload_json);
}

void App::post_emit(std::string event, std::string payload_json) {
  // The strings are moved into the posted task, so they stay valid after the caller returns; the
  // emit itself happens on the main loop.
  post_to_main_loop(
      [this, event = std::move(event), payload = std::move(payload_json)] { emit(event, payload); });
}

void App::on_page_gone(std::function<void(uint64_t)> listener) {
  page_gone_listeners_.push_back(std::move(listener));
}

void App::route_posts(std::string path, PostRoute route) {
  // A route for a path already registered replaces the earlier one.
  post_routes_.insert_or_assign(std::move(path), std::move(route));
}

void App::route_gets(std::string path, GetRoute route) {
  get_routes_.insert_or_assign(std::move(path), std::move(route));
}

void App::page_gone(uint64_t page) {
  for (auto& listener : page_gone_listeners_) listener(page);
}

void App::dispatch(Window& window, std::string cmd, nlohmann::json args, const std::string& frame,
                   Reply reply) {
  // Decided by the frame that called, not by what the window shows: a frame inside our page
  // may hold anything.
  auto allowed = context_.access.check(cmd, window.label(), window.label(),
                                       config::CallingPage{is_local_address(frame), frame});
  // A refused call is rejected with the access check's error text, and no handler sees it.
  if (!allowed) return reply.reject(allowed.error());
  if (allowed->native) {
    CommandCall call(*this, window, std::move(cmd), std::move(args), reply);
    // A command handler that returns false, or none at all, makes the call fail as not found.
    if (!command_handler_ || !command_handler_(call)) reply.reject("Command " + call.name() + " not found");
    return;
  }
  std::string_view key = std::string_view(cmd).substr(kFacilityPrefix.size());
  auto bar = key.find('|');
  std::string facility(key.substr(0, bar));
  // A key without '|' gives an empty command, which a facility handler receives as is.
  std::string command(bar == std::string_view::npos ? "" : key.substr(bar + 1));
  Invocation call{
      window,          window.page(), std::move(command), std::move(args), std::move(allowed->scope),
      std::move(reply)};
  // Event commands are served by the App itself and never reach a registered facility.
  if (facility == "event") return handle_event_command(call);
  auto it = facilities_.find(facility);
  if (it == facilities_.end())
    return call.reply.reject("Command " + cmd + " is allowed but this program does not provide it");
  it->second(call);
}

void App::handle_event_command(Invocation& call) {
  const auto& args = call.args;
  auto event = args.is_object() && args.contains("event") && args["event"].is_string()
                   ? args["event"].get<std::string>()
                   : std::string();
  if (event.empty()) return call.reply.reject("event: missing event name");
  if (call.command == "listen") {
    // Listener ids come from one counter across all windows, so an id is never issued twice while
    // the App lives.
    uint64_t id = next_listener_++;
    call.window.listeners_.emplace(event, id);
    return call.reply.resolve(id);
  }
  if (call.command == "unlisten") {
    // A missing or non-numeric id becomes 0. Only the first entry with that id under the event is
    // removed, and the call resolves whether or not one was found.
    uint64_t id = args.contains("id") && args["id"].is_number() ? args["id"].get<uint64_t>() : 0;
    auto [first, last] = call.window.listeners_.equal_range(event);
    for (auto it = first; it != last; ++it) {
      if (it->second == id) {
        call.window.listeners_.erase(it);
        break;
      }
    }
    return call.reply.resolve(nullptr);
  }
  if (call.command == "emit") {
    // The event goes to every window, not only the caller's; a missing payload is sent as null.
    emit(event, args.contains("payload") ? args["payload"].dump() : "null");
    return call.reply.resolve(nullptr);
  }
  call.reply.reject("Command plugin:event|" + call.command +
                    " is allowed but this program does not provide it");
}

void App::close_requested(Window& window, bool& prevented) {
  // Every listener sees the same event object, so prevented reflects the flag after all listeners
  // have run.
  WindowEvent event{WindowEvent::Kind::kCloseRequested};
  for (auto& listener : window_listeners_) listener(window, event);
  prevented = event.close_prevented;
}

void App::window_destroyed(Window& window) {
  // Deleted later: this runs inside the window's own signal.
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->get() != &window) continue;
    auto* owned = it->release();
    // Removed from the list at once, so window and emit no longer reach it. The idle deletion then
    // runs the destructor, which finds window_ already cleared and skips destroying the widget.
    windows_.erase(it);
    g_idle_add(
        +[](gpointer data) -> gboolean {
          delete static_cast<Window*>(data);
          return G_SOURCE_REMOVE;
        },
        owned);
    return;
  }
}

}  // namespace quelto::shell
