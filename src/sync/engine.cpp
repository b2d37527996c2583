#include "sync/engine.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

#include "common/private_paths.h"
#include "common/utf8.h"
#include "sync/initial_scan.h"
#include "sync/pull.h"
#include "sync/time_text.h"
#include "sync/watch_loop.h"

namespace quelto::sync {

SyncStatus EngineCells::snapshot() const {
  SyncStatus status;
  status.running = running->get() != nullptr;
  status.folder = settings->get().folder;
  status.last_push_at = last_push_at->get();
  status.last_pull_at = last_pull_at->get();
  status.error = last_error->get();
  return status;
}

Result<std::unique_ptr<SyncEngine>> SyncEngine::create(const std::filesystem::path& data_dir,
                                                       std::shared_ptr<EventSink> sink, Timings timings) {
  // The state database lists every synchronised path: for the user's eyes only.
  if (auto made = make_private_dir(data_dir); !made) return fail("mkdir data: " + made.error());
  const auto db_file = data_dir / "sync_state.db";
  make_private_file(db_file);
  auto db = StateDb::open(db_file, timings.state_busy);
  if (!db) return std::move(db).take_error();

  SyncSettings initial;
  initial.api_base = QUELTO_SERVICE_ORIGIN;
  EngineCells cells{
      .settings = std::make_shared<Cell<SyncSettings>>(std::move(initial)),
      .db = std::shared_ptr<StateDb>(std::move(*db)),
      .sentinels = std::make_shared<EchoList>(timings.echo_window),
      .claims = std::make_shared<PathClaims>(),
      .racy_rows = std::make_shared<RacyRows>(),
      .running = std::make_shared<Cell<std::shared_ptr<Run>>>(),
      .last_push_at = std::make_shared<Cell<std::optional<std::string>>>(),
      .last_pull_at = std::make_shared<Cell<std::optional<std::string>>>(),
      .last_error = std::make_shared<Cell<std::optional<std::string>>>(),
  };
  return std::unique_ptr<SyncEngine>(new SyncEngine(std::move(sink), std::move(cells), timings));
}

SyncEngineRef SyncEngine::ref() const {
  return SyncEngineRef(sink_, cells_, cells_.running->get(), timings_);
}

void SyncEngine::start() {
  auto run = std::make_shared<Run>();
  if (const auto previous = last_run_.get()) previous->supersede();
  last_run_.set(run);
  cells_.running->set(run);
  cells_.last_error->set(std::nullopt);
  auto [sender, receiver] = make_path_queue();
  // Replacing the cell releases the previous run's sending end.
  path_sender_.set(sender);

  // The run's tasks start here, in this order, each on a std::jthread of its own that is detached:
  // nothing waits for a task or cancels it, and each ends by itself once SyncEngineRef::run_is_current
  // turns false at its check (the initial scan runs to its end once the pull loop's first pass is over,
  // or the loop has ended without one).
  //  - watch loop: a SyncEngineRef bound to `run`, the folder (settings' `folder` as a path),
  //    `receiver`, and a sending end of its own so the queue stays open while it runs;
  //  - pull loop: a SyncEngineRef bound to `run`, and the promise it keeps once its first pass is over;
  //  - initial scan: the folder, cells_.db and cells_.racy_rows, a sending end of its own, and that
  //    promise's future: it walks only after the first pass, which handles the files both sides hold.
  const std::filesystem::path folder = cells_.settings->get().folder;
  std::promise<void> first_pass_over;
  std::shared_future<void> scan_may_walk = first_pass_over.get_future().share();
  std::jthread(watch_loop, ref(), folder, std::move(receiver), sender).detach();
  std::jthread(pull_loop, ref(), std::move(first_pass_over)).detach();
  std::jthread(initial_scan, folder, cells_.db, cells_.racy_rows, sender, timings_.scan_delay,
               std::move(scan_may_walk))
      .detach();
}

Result<SyncStatus> sync_start(SyncEngine& engine, SyncSettings settings, std::string_view account) {
  if (engine.cells_.running->get()) return fail("Sync già attivo");
  if (settings.folder.empty()) return fail("Cartella non impostata");
  if (settings.token.empty()) return fail("Token non disponibile (login richiesto)");
  std::error_code ec;
  std::filesystem::create_directories(settings.folder, ec);
  if (ec) return fail("mkdir folder: " + ec.message());
  if (auto bound = engine.cells_.db->bind_owner(settings.api_base, account); !bound)
    return std::move(bound).take_error();

  engine.cells_.settings->set(std::move(settings));
  engine.start();
  return engine.status();
}

SyncStatus sync_stop(SyncEngine& engine) {
  engine.cells_.running->set(nullptr);
  engine.path_sender_.take();
  return engine.status();
}

bool stop_for_exit(SyncEngine& engine, std::chrono::milliseconds limit) {
  sync_stop(engine);
  return engine.cells_.claims->wait_until_none(limit);
}

std::string sync_default_folder() {
  std::filesystem::path home = ".";
  if (const char* env = std::getenv("HOME"); env && *env) {
    home = env;
  } else {
    // Without $HOME, the account's own entry still knows the home directory.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir) {
      home = found->pw_dir;
    }
  }
  return display_text(home / "Quelto Drive");
}

bool SyncEngineRef::run_is_current() const {
  const auto current = cells_.running->get();
  return current && current == run_;
}

bool SyncEngineRef::run_is_superseded() const { return run_ && run_->superseded(); }

void SyncEngineRef::send(std::string_view name, const std::string& payload) const {
  if (sink_) sink_->emit(name, payload);
}

void SyncEngineRef::emit_status() const { send("sync:status", to_json(status())); }

void SyncEngineRef::emit_error(std::string_view text) const {
  cells_.last_error->set(std::string(text));
  log(LogLevel::error, [&] { return text; });
  send("sync:error", to_json(text));
  emit_status();
}

void SyncEngineRef::emit_error_once(std::string_view text) const {
  if (!run_ || run_->first_report(std::string(text))) emit_error(text);
}

void SyncEngineRef::emit_unreadable_state(std::string_view error) const {
  if (run_ && !run_->first_unreadable_report(db().unreadable_spells())) return;
  emit_error(std::string(error) +
             " (nothing is downloaded, moved aside or uploaded until it can be read again)");
}

void SyncEngineRef::emit_activity(std::string_view kind, const std::filesystem::path& path,
                                  std::optional<std::string_view> message) const {
  SyncActivity activity{
      .kind = std::string(kind),
      .path = display_text(path),
      .message = message ? std::optional<std::string>(*message) : std::nullopt,
      .at = time_text(std::chrono::system_clock::now()),
  };
  send("sync:activity", to_json(activity));
}

}  // namespace quelto::sync
