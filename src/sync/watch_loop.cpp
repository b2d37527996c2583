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

}  // namespace

void watch_loop(SyncEngineRef engine, std::filesystem::path folder, PathReceiver queue, PathSender own) {
  const auto watcher = start_watcher(engine, folder, own);
  HttpClient client(engine.timings().http);
  RemoteListings listings(engine.timings().listing_reuse);
  const auto settle_every = engine.timings().watch_quiet;
  auto next_settle = std::chrono::steady_clock::now();
  for (;;) {
    // Also while items keep coming (a long first sync): a program ended soon after leaves few racy rows.
    if (const auto now = std::chrono::steady_clock::now(); now >= next_settle) {
      settle_racy_rows(engine);
      next_settle = now + settle_every;
    }
    auto item = queue.receive_until(std::chrono::steady_clock::now() + engine.timings().watch_quiet);
    if (!item) {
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
    const auto& path = std::get<std::filesystem::path>(*item);
    if (auto pushed = push_path(engine, client, listings, path);
        !pushed && is_unreadable_state(pushed.error())) {
      engine.emit_unreadable_state(pushed.error());
    } else if (!pushed) {
      engine.emit_error("push " + display_text(path) + ": " + pushed.error());
    }
  }
}

}  // namespace quelto::sync
