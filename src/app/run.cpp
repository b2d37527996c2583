#include "app/run.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "app/commands.h"
#include "app/http_lanes.h"
#include "app/window_behaviour.h"
#include "config/context.h"
#include "shell/app.h"
#include "shell/dialog.h"
#include "shell/fs_facility.h"
#include "shell/http_facility.h"
#include "shell/notifications.h"
#include "shell/opener.h"
#include "shell/single_instance.h"
#include "shell/store_facility.h"

namespace quelto::app {

namespace {

// The page sends the slices of a streamed request body to this path of its own origin, and reads
// the body of an answer below this one.
constexpr std::string_view kStreamPath = "/_body/";
constexpr std::string_view kAnswerPath = "/_answer/";

// Threads for the page's calls that block: requests waiting for their answers (each bounded in
// time), the sign-ins and sign-outs, which wait for no other request, and the opening and reading
// of picked files.
constexpr size_t kRequestThreads = 6;
constexpr size_t kSessionThreads = 1;
constexpr size_t kFileThreads = 2;

// The assembly is one very large routine; it gets a stack of its own of this size.
constexpr size_t kContextStack = 8 * 1024 * 1024;

// Assembles the built-in context on a thread with an 8 MiB stack while this thread waits.
config::AppContext assemble_context() {
  struct Job {
    std::optional<Result<config::AppContext>> result;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int created = pthread_create(
      &thread, &attr,
      +[](void* data) -> void* {
        pthread_setname_np(pthread_self(), "context-create");
        static_cast<Job*>(data)->result = config::inner(config::FileTable(config::embedded_files()));
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (created != 0)
    shell::fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(created));
  pthread_join(thread, nullptr);
  if (!job.result->ok())
    shell::fatal("the application context failed during its creation: " + job.result->error());
  return std::move(*job.result).value();
}

}  // namespace

void run(RunOptions options) {
  auto context = assemble_context();
  // Before anything shows: a later start hands over to the program already running on the same
  // data directory (which shows its window) and ends here, so no second engine ever opens it.
  auto instance = shell::SingleInstance::claim(shell::user_paths(context.config.identifier).data_dir);
  if (!instance) shell::fatal("error while running the application: " + instance.error());
  if (!*instance) {
    std::fputs("Quelto Drive already runs for this user: its window is shown\n", stderr);
    std::fflush(stdout);
    _exit(0);
  }

  auto fs = std::make_shared<shell::FsFacility>();
  auto requests = std::make_shared<shell::WorkerPool>(kRequestThreads);
  auto sessions = std::make_shared<shell::WorkerPool>(kSessionThreads);
  auto files = std::make_shared<shell::WorkerPool>(kFileThreads);
  shell::Builder builder;
  builder
      .facility("opener",
                [](shell::App&) -> Result<shell::FacilityHandler> { return shell::opener_facility(); })
      .facility("shell",
                [](shell::App& app) -> Result<shell::FacilityHandler> {
                  // open follows the opener's rules: its address patterns, its default handler.
                  auto opener = app.context().access.check("plugin:opener|open_url", config::kMainWindow,
                                                           config::kMainWindow, config::CallingPage{});
                  if (!opener) return std::move(opener).take_error();
                  return shell::launch_facility(std::move(opener->scope));
                })
      .facility("dialog",
                [fs](shell::App&) -> Result<shell::FacilityHandler> {
                  return shell::dialog_facility(
                      [fs](const std::filesystem::path& picked) { fs->add_path(picked); });
                })
      .facility("fs",
                [fs, files](shell::App&) -> Result<shell::FacilityHandler> {
                  // A picked file can be on a slow disk (or a FIFO): reading it must not freeze the window.
                  return shell::serve(fs, {{"read_file", files}});
                })
      .facility(
          "http",
          [fs, requests, sessions, files](shell::App& app) -> Result<shell::FacilityHandler> {
            // Every allowed fetch carries the same scope: the table's URL allow-list.
            auto fetch = app.context().access.check("plugin:http|fetch", config::kMainWindow,
                                                    config::kMainWindow, config::CallingPage{});
            if (!fetch) return std::move(fetch).take_error();
            // A body may name picked files only, as the file-system facility reads them.
            auto http = std::make_shared<shell::HttpFacility>(
                app.paths().cache_dir,
                [scope = fetch->scope](const std::string& url) { return config::check_http_url(scope, url); },
                [fs](const std::string& path) { return fs->open(path); },
                std::string(shell::kOrigin) + std::string(kStreamPath),
                std::string(shell::kOrigin) + std::string(kAnswerPath));
            app.route_posts(std::string(kStreamPath),
                            {shell::HttpFacility::kMaxSlice,
                             [http](std::string_view key, std::string slice, shell::PostAnswer answer) {
                               http->feed(key, std::move(slice), [answer](Result<void> taken) {
                                 taken ? answer(204, "") : answer(410, taken.error());
                               });
                             }});
            app.route_gets(std::string(kAnswerPath),
                           [http](std::string_view key) { return http->take_answer(key); });
            app.on_page_gone([http](uint64_t page) { http->forget(page); });
            return serve_http(http, {files, requests, sessions});
          })
      .facility("notification",
                [](shell::App& app) -> Result<shell::FacilityHandler> {
                  return shell::notification_facility(app.context().config.product_name);
                })
      .facility("store",
                [](shell::App& app) -> Result<shell::FacilityHandler> {
                  return shell::serve(std::make_shared<shell::StoreFacility>(app.paths().data_dir));
                })
      .command_handler(handle_command)
      .setup(prepare_app)
      .window_listener(handle_window_event)
      .automation(options.automation)
      .navigation(std::move(options.navigation));

  auto app = builder.build(std::move(context));
  if (!app) shell::fatal("error while running the application: " + app.error());
  (*app)->at_exit([&instance] { instance->reset(); });
  (*instance)->on_second_start([&app = **app] { handle_second_start(app); });
  (*app)->run();
}

}  // namespace quelto::app
