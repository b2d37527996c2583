#include "sync/push.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string_view>

#include "common/utf8.h"
#include "sync/api_requests.h"
#include "sync/download.h"
#include "sync/engine_target.h"
#include "sync/file_hash.h"
#include "sync/file_identity.h"
#include "sync/mime.h"
#include "sync/path_components.h"
#include "sync/state_db.h"
#include "sync/time_text.h"

namespace quelto::sync {

namespace {

// What the push does about the remote file under the name it would upload to.
enum class Namesake {
  replace,   // the version this engine recorded for this file: the upload may replace it
  record,    // recorded for another path, with this file's content: only the row moves here
  download,  // not seen here: it comes down first, by the download's road
};

// `row`: the path's own; `recorded`: the row of the namesake's item, wherever it is.
Namesake judge(const std::optional<PushRow>& row, const ApiFile& namesake,
               const std::optional<PullRow>& recorded, const std::string& hash) {
  // The path was synchronised with another item: what it holds is no edit of this one.
  if (row && row->remote_uid != namesake.uid) return Namesake::download;
  if (!recorded) return Namesake::download;
  // A row without a version (an upload whose answer gave none) cannot tell; it was this engine's upload.
  if (recorded->known() && !recorded->matches(namesake)) return Namesake::download;
  // Recorded under another path (the folder moved, another folder chosen): only the recorded content
  // tells that this is that file. Other content may be a copy from elsewhere, an old backup, which
  // must not go up over the drive's version as if it were an edit.
  if (!row) return recorded->hash_sha256 == hash ? Namesake::record : Namesake::download;
  return Namesake::replace;
}

// The first file of the name in the listing: the item an upload of that name replaces, and the one the
// pull keeps at the path.
std::optional<ApiFile> file_named(const std::vector<ApiFile>& items, const std::string& name) {
  const auto found = std::find_if(items.begin(), items.end(), [&](const ApiFile& item) {
    return item.type != "folder" && item.name == name;
  });
  return found == items.end() ? std::nullopt : std::optional(*found);
}

// An item this engine has just made, as a listing would show it.
ApiFile made_item(std::string uid, std::string name, std::string type,
                  const std::optional<ItemVersion>& version = std::nullopt) {
  ApiFile item;
  item.uid = std::move(uid);
  item.name = std::move(name);
  item.type = std::move(type);
  if (version) {
    item.version = version->version;
    item.updated_at = version->updated_at;
  }
  return item;
}

std::optional<ItemVersion> version_of(const PullRow& recorded) {
  if (!recorded.known()) return std::nullopt;
  return ItemVersion{recorded.version_remote, recorded.updated_at_remote};
}

// Content the row already records, found under another size or time (a racy row, a file touched or
// copied back): recorded with what the file has now, so the next scan passes it by instead of having it
// read again at every start.
Result<void> record_time_again(const SyncEngineRef& engine, const std::filesystem::path& path,
                               const PushRow& row, const FileIdentity& file,
                               std::chrono::system_clock::time_point looked_at) {
  auto recorded = engine.db().tracked_file(path);
  if (!recorded) return std::move(recorded).take_error();
  const std::int64_t mtime = engine.racy_rows().mtime_to_record(path, file, row.hash_sha256, looked_at);
  if (*recorded && (*recorded)->size == file.size && (*recorded)->mtime_local == mtime) return {};
  // Only the size and time: the row's remote version stays, and so does its item's record if a download
  // has meanwhile moved it to another path.
  return engine.db().settle_times({{path, row.hash_sha256, std::nullopt, file.size, mtime}});
}

}  // namespace

Result<std::optional<std::string>> ensure_remote_path(const SyncEngineRef& engine, HttpClient& client,
                                                      RemoteListings& listings,
                                                      const std::filesystem::path& relative) {
  std::optional<std::string> parent;
  const std::string directory = relative.parent_path().native();
  for (const std::string_view component : path_components(directory)) {
    const std::string name = lossy_utf8(component);
    if (name.empty() || name == ".") continue;
    auto items = listings.items(client, api_target(engine), parent);
    if (!items) return std::move(items).take_error();
    const auto found = std::find_if((*items)->begin(), (*items)->end(), [&](const ApiFile& item) {
      return item.type == "folder" && item.name == name;
    });
    if (found != (*items)->end()) {
      parent = found->uid;
      continue;
    }
    auto created = create_folder(client, api_target(engine), name, parent);
    if (!created) return std::move(created).take_error();
    listings.note(parent, made_item(*created, name, "folder"));
    listings.note_new_folder(*created);
    parent = std::move(created.value());
  }
  return parent;
}

Result<void> push_path(const SyncEngineRef& engine, HttpClient& client, RemoteListings& listings,
                       const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  const auto relative = relative_to(path, engine.settings().folder);
  if (!relative) return {};
  if (!is_valid_utf8(relative->native())) return fail("name: not UTF-8, not sent");
  // No download of this path runs while it is read, compared and sent, nor starts before its row is in.
  const auto claim = engine.claim_path(path);

  // The file as it is before it is read: a later write moves its time on, so the row never vouches for
  // content that came after what was read.
  const auto looked_at = std::chrono::system_clock::now();
  const auto before = file_identity(path);
  // The row before the content: when the state file cannot be read, nothing is decided, and the file is
  // not read for nothing.
  auto lookup = engine.db().push_lookup(path);
  if (!lookup) return std::move(lookup).take_error();
  const std::optional<PushRow>& row = *lookup;
  auto hash = hash_file(path);
  if (!hash) return fail("read: " + hash.error());
  if (!before) return {};  // gone before it was read
  if (row && row->hash_sha256 == *hash) return record_time_again(engine, path, *row, *before, looked_at);
  if (row) {
    engine.log(LogLevel::info, [&] {
      return "push (mod) " + display_text(path) + " uid=" + row->remote_uid + " prevhash=" + row->hash_sha256;
    });
  }

  auto parent = ensure_remote_path(engine, client, listings, *relative);
  if (!parent) return std::move(parent).take_error();
  const std::string file_name = lossy_utf8(relative->filename().native());
  auto items = listings.items(client, api_target(engine), *parent);
  if (!items) return std::move(items).take_error();
  if (const auto namesake = file_named(**items, file_name)) {
    auto recorded = engine.db().pull_lookup(namesake->uid);
    if (!recorded) return std::move(recorded).take_error();
    switch (judge(row, *namesake, *recorded, *hash)) {
      case Namesake::replace:
        break;
      case Namesake::record:
        return engine.db().record_upload(path, namesake->uid, *hash, before->size,
                                         engine.racy_rows().mtime_to_record(path, *before, *hash, looked_at),
                                         version_of(**recorded));
      case Namesake::download:
        engine.log(LogLevel::info, [&] {
          return "push (remote first) " + display_text(path) +
                 ": the service's file of this name comes down first";
        });
        if (auto fetched = download_file(engine, client, *namesake, path); !fetched)
          return fail("remote file of this name: " + fetched.error());
        return {};
    }
  }

  auto sent =
      upload_file(client, api_target(engine), path, file_name, mime_type_for_name(file_name), *parent);
  if (!sent) return std::move(sent).take_error();
  listings.note(*parent, made_item(sent->uid, file_name, "file", sent->version));
  const std::int64_t mtime = engine.racy_rows().mtime_to_record(path, *before, sent->sha256, looked_at);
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
