#include "sync/watch_loop.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "common/utf8.h"
#include "sync/engine_temp_file.h"
#include "sync/file_identity.h"
#include "sync/folder_walk.h"
#include "sync/folder_watcher.h"
#include "sync/http_client.h"
#include "sync/path_components.h"
#include "sync/push.h"
#include "sync/push_retries.h"
#include "sync/racy_rows.h"

namespace quelto::sync {

namespace {

constexpr std::string_view kDeleteMessage = "Eliminazione locale rilevata (delete remoto da implementare)";

void handle_batch(const SyncEngineRef& engine, const std::filesystem::path& folder, const PathSender& queue,
                  const WatchBatch& batch) {
  for (const WatchEvent& event : batch) {
    // The engine's own writes: a download's temporary file, and a path a download has just written that
    // still holds what the download put there.
    if (is_engine_temp_file(event.path) ||
        engine.sentinels().is_sentinel(event.path, file_identity(event.path))) {
      continue;
    }
    switch (event.kind) {
      case WatchEventKind::kCreate:
      case WatchEventKind::kModify:
        queue.send(event.path);
        break;
      case WatchEventKind::kRescan: {
        // The folder itself is followed when it is a link, as the watcher follows it.
        const auto relative = relative_to(event.path, folder);
        queue_changed_files(event.path, relative && relative->empty(), engine.db(), engine.racy_rows(),
                            queue);
        break;
      }
      case WatchEventKind::kRemove:
        // Removals are only reported: the remote file and its state row stay.
        engine.emit_activity("delete", event.path, kDeleteMessage);
        break;
      case WatchEventKind::kAccess:
      case WatchEventKind::kOther:
        break;
    }
  }
}

// A watcher on the folder, or none when it cannot be set up: the loop then still pushes what the scan
// queues, and the error says that changes are not seen.
std::unique_ptr<FolderWatcher> start_watcher(const SyncEngineRef& engine, const std::filesystem::path& folder,
                                             const PathSender& own) {
  const Timings& timings = engine.timings();
  auto watcher = FolderWatcher::create(
      {.on_batch = [own](WatchBatch batch) { own.send(std::move(batch)); },
       .on_error = [own](std::string text) { own.send(WatchTrouble{std::move(text)}); }},
      {.timeout = timings.debounce, .tick = timings.debounce_tick});
  if (!watcher) {
    engine.emit_error("watcher init: " + watcher.error());
    return nullptr;
  }
  if (auto watched = (*watcher)->watch(folder); !watched) {
    engine.emit_error("watch: " + watched.error());
    return nullptr;
  }
  return std::move(watcher).value();
}

// Pushes a path, queued or kept for another try, and reports how it failed: a failure that can pass keeps
// the path for another try and is reported once for each cause; one that cannot is reported and left.
void push_and_report(const SyncEngineRef& engine, HttpClient& client, RemoteListings& listings,
                     PushRetries& retries, const std::filesystem::path& path) {
  auto pushed = push_path(engine, client, listings, path);
  if (pushed) {
    retries.forget(path);
    return;
  }
  const std::string& error = pushed.error();
  bool first_of_its_cause = true;
  if (push_failure_can_pass(error)) {
    first_of_its_cause = retries.failed(path, error, std::chrono::steady_clock::now());
  } else {
    retries.forget(path);
  }
  if (is_unreadable_state(error)) {
    engine.emit_unreadable_state(error);
  } else if (first_of_its_cause) {
    engine.emit_error("push " + display_text(path) + ": " + error);
  }
}

}  // namespace

void watch_loop(SyncEngineRef engine, std::filesystem::path folder, PathReceiver queue, PathSender own) {
  const auto watcher = start_watcher(engine, folder, own);
  HttpClient client(engine.timings().http);
  RemoteListings listings(engine.timings().listing_reuse);
  PushRetries retries(engine.timings().push_retry_first, engine.timings().push_retry_longest);
  const auto settle_every = engine.timings().watch_quiet;
  auto next_settle = std::chrono::steady_clock::now();
  for (;;) {
    // Also while items keep coming (a long first sync): a program ended soon after leaves few racy rows.
    if (const auto now = std::chrono::steady_clock::now(); now >= next_settle) {
      settle_racy_rows(engine);
      next_settle = now + settle_every;
    }
    auto wake = std::chrono::steady_clock::now() + engine.timings().watch_quiet;
    if (const auto retry_at = retries.next_due(); retry_at && *retry_at < wake) wake = *retry_at;
    auto item = queue.receive_until(wake);
    if (!item) {
      // Tried again only while the queue is empty, so a path saved meanwhile goes up from the queue, once;
      // and only while its run goes on.
      if (const auto path = retries.due(std::chrono::steady_clock::now()); path && engine.run_is_current()) {
        push_and_report(engine, client, listings, retries, *path);
        continue;
      }
      listings.forget();  // the pushes of a batch share them; a later push looks afresh
      if (!engine.run_is_current()) return;
      continue;
    }
    // A newer run has a loop of its own on the folder; two would push every change twice.
    if (engine.run_is_superseded()) return;
    if (const auto* batch = std::get_if<WatchBatch>(&*item)) {
      handle_batch(engine, folder, own, *batch);
      continue;
    }
    if (const auto* trouble = std::get_if<WatchTrouble>(&*item)) {
      engine.emit_error("watch: " + trouble->text);
      continue;
    }
    push_and_report(engine, client, listings, retries, std::get<std::filesystem::path>(*item));
  }
}

}  // namespace quelto::sync
