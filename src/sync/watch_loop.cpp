#include "sync/watch_loop.h"

#include <chrono>
#include <string>
#include <utility>
#include <variant>

#include "sync/engine_temp_file.h"
#include "sync/file_identity.h"
#include "sync/folder_watcher.h"
#include "sync/http_client.h"
#include "sync/push.h"
#include "sync/utf8.h"

namespace quelto::sync {

namespace {

constexpr std::string_view kDeleteMessage = "Eliminazione locale rilevata (delete remoto da implementare)";

void handle_batch(const SyncEngineRef& engine, const PathSender& queue, const WatchBatch& batch) {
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

}  // namespace

void watch_loop(SyncEngineRef engine, std::filesystem::path folder, PathReceiver queue, PathSender own) {
  const Timings& timings = engine.timings();
  auto watcher =
      FolderWatcher::create({.on_batch = [own](WatchBatch batch) { own.send(std::move(batch)); },
                             // Trouble inside the watcher (a lost event, a new directory it could not watch)
                             // has no remedy here; the initial scan of the next start catches what it hid.
                             .on_error = [](std::string) {}},
                            {.timeout = timings.debounce, .tick = timings.debounce_tick});
  if (!watcher) {
    engine.emit_error("watcher init: " + watcher.error());
    return;
  }
  if (auto watched = (*watcher)->watch(folder); !watched) {
    engine.emit_error("watch: " + watched.error());
    return;
  }

  HttpClient client(timings.http);
  RemoteListings listings(timings.listing_reuse);
  for (;;) {
    auto item = queue.receive_until(std::chrono::steady_clock::now() + timings.watch_quiet);
    if (!item) {
      listings.forget();  // the pushes of a batch share them; a later push looks afresh
      if (!engine.run_is_current()) return;
      continue;
    }
    // A newer run has a loop of its own on the folder; two would push every change twice.
    if (engine.run_is_superseded()) return;
    if (const auto* batch = std::get_if<WatchBatch>(&*item)) {
      handle_batch(engine, own, *batch);
      continue;
    }
    const auto& path = std::get<std::filesystem::path>(*item);
    if (auto pushed = push_path(engine, client, listings, path); !pushed)
      engine.emit_error("push " + display_text(path) + ": " + pushed.error());
  }
}

}  // namespace quelto::sync
