#include "sync/push.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string_view>

#include "sync/api_requests.h"
#include "sync/engine_target.h"
#include "sync/file_hash.h"
#include "sync/mime.h"
#include "sync/path_components.h"
#include "sync/state_db.h"
#include "sync/time_text.h"
#include "sync/utf8.h"

namespace quelto::sync {

namespace {

// True when the service has moved on from the version the row recorded for the item: its version or
// change time differs, so an upload would replace a version this engine never saw. False when the
// row recorded no version (only an upload answered without one wrote it) and when the service no
// longer has the item: there is nothing newer to lose. A row whose version cannot be read counts as
// moved on, so the pull's conflict road decides.
Result<bool> remote_moved_on(const SyncEngineRef& engine, HttpClient& client, const std::string& uid) {
  const auto recorded = engine.db().pull_lookup(uid);
  if (!recorded) return true;
  if (!recorded->known()) return false;
  auto current = fetch_version(client, api_target(engine), uid);
  if (!current) return std::move(current).take_error();
  return current->has_value() && ((*current)->version != recorded->version_remote ||
                                  !same_instant((*current)->updated_at, recorded->updated_at_remote));
}

}  // namespace

Result<std::optional<std::string>> ensure_remote_path(const SyncEngineRef& engine, HttpClient& client,
                                                      const std::filesystem::path& relative) {
  std::optional<std::string> parent;
  const std::string directory = relative.parent_path().native();
  for (const std::string_view component : path_components(directory)) {
    const std::string name = lossy_utf8(component);
    if (name.empty() || name == ".") continue;
    auto items = list_remote(client, api_target(engine), parent);
    if (!items) return std::move(items).take_error();
    const auto found = std::find_if(items->begin(), items->end(), [&](const ApiFile& item) {
      return item.type == "folder" && item.name == name;
    });
    if (found != items->end()) {
      parent = found->uid;
      continue;
    }
    auto created = create_folder(client, api_target(engine), name, parent);
    if (!created) return std::move(created).take_error();
    parent = std::move(created.value());
  }
  return parent;
}

Result<void> push_path(const SyncEngineRef& engine, HttpClient& client, const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  const auto relative = relative_to(path, engine.settings().folder);
  if (!relative) return {};
  // No download of this path runs while it is read, compared and sent, nor starts before its row is in.
  const auto claim = engine.claim_path(path);

  auto hash = hash_file(path);
  if (!hash) return fail("read: " + hash.error());
  const std::int64_t mtime = file_mtime_secs(path);
  const auto row = engine.db().push_lookup(path);
  if (row && row->hash_sha256 == *hash) return {};
  if (row) {
    engine.log(LogLevel::info, [&] {
      return "push (mod) " + display_text(path) + " uid=" + row->remote_uid + " prevhash=" + row->hash_sha256;
    });
    auto moved_on = remote_moved_on(engine, client, row->remote_uid);
    if (!moved_on) return std::move(moved_on).take_error();
    if (*moved_on) {
      // The pull fetches the newer version and keeps this content beside it as a conflict copy, which
      // then goes up as a file of its own.
      engine.log(LogLevel::info,
                 [&] { return "push (remote newer) " + display_text(path) + ": left to the pull"; });
      return {};
    }
  }

  auto parent = ensure_remote_path(engine, client, *relative);
  if (!parent) return std::move(parent).take_error();
  const std::string file_name = relative->empty() ? std::string() : lossy_utf8(relative->filename().native());
  auto sent =
      upload_file(client, api_target(engine), path, file_name, mime_type_for_name(file_name), *parent);
  if (!sent) return std::move(sent).take_error();

  if (auto stored = engine.db().record_upload(path, sent->uid, sent->sha256,
                                              static_cast<std::int64_t>(sent->size), mtime, sent->version);
      !stored) {
    return stored;
  }
  engine.set_last_push_at(time_text(std::chrono::system_clock::now()));
  engine.emit_activity("push", path, "Caricato (" + std::to_string(sent->size) + " byte)");
  engine.emit_status();
  return {};
}

}  // namespace quelto::sync
