#include "sync/download.h"

#include <limits.h>
#include <sys/stat.h>

#include <ctime>
#include <string>

#include "common/utf8.h"
#include "sync/api_requests.h"
#include "sync/download_target.h"
#include "sync/engine_target.h"
#include "sync/file_hash.h"
#include "sync/file_identity.h"
#include "sync/sha256.h"
#include "sync/staged_file.h"

namespace quelto::sync {

namespace {

// Moves the file aside without ever replacing what stands at the conflict name: two conflicts of one
// file within a second must not cost the first copy.
Result<void> move_aside(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (auto moved = rename_without_replacing(from, to); !moved) return fail("conflict move: " + moved.error());
  return {};
}

// Whether the engine recorded `hash` as the content of the path, or of the item, whose record may still
// be under the path it had before (the folder moved, another folder chosen): the same file, not a save.
// A record that cannot be read fails: it tells neither way.
Result<bool> recorded_content(const SyncEngineRef& engine, const std::filesystem::path& local_path,
                              const std::string& uid, const std::string& hash) {
  auto at_path = engine.db().conflict_lookup(local_path);
  if (!at_path) return std::move(at_path).take_error();
  if (*at_path == hash) return true;
  auto item = engine.db().pull_lookup(uid);
  if (!item) return std::move(item).take_error();
  return *item && (*item)->hash_sha256 == hash;
}

// Makes way for the incoming content, right before it is renamed into place, so that whatever the user
// saved while it was on its way counts. The user's file is replaced only when it still holds what the
// engine last recorded for it; any other content (a file the engine never recorded, a row whose values
// cannot be read, a save made meanwhile) is moved to its conflict copy first, and a file that cannot be
// read, or whose record cannot be read from the state file, is neither replaced nor moved. A file that
// already holds the incoming bytes stays as it is: the result is then its identity, else none and the path is
// free.
Result<std::optional<FileIdentity>> make_way(const SyncEngineRef& engine, const ApiFile& item,
                                             const std::filesystem::path& local_path,
                                             std::string_view incoming) {
  constexpr std::optional<FileIdentity> kFree;
  struct stat before {};
  // Nothing there (anything but a regular file has been refused already).
  if (::lstat(local_path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return kFree;
  auto local_hash = hash_file(local_path);
  if (!local_hash) return fail("read: " + local_hash.error());
  struct stat after {};
  const bool unchanged = ::lstat(local_path.c_str(), &after) == 0 && same_state(before, after);
  if (unchanged && *local_hash == incoming) return std::optional(identity_of(after));
  if (unchanged) {
    auto recorded = recorded_content(engine, local_path, item.uid, *local_hash);
    if (!recorded) return std::move(recorded).take_error();
    if (*recorded) return kFree;
  }
  const std::filesystem::path copy = conflict_filename(local_path);
  if (auto moved = move_aside(local_path, copy); !moved) return std::move(moved).take_error();
  engine.emit_activity("conflict", local_path, "Conflitto salvato come " + display_text(copy));
  return kFree;
}

}  // namespace

std::filesystem::path conflict_filename(const std::filesystem::path& path,
                                        std::chrono::system_clock::time_point now) {
  const std::string name = path.has_filename() ? path.filename().native() : std::string();
  std::string stem, extension;
  if (name != "..") {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
      stem = lossy_utf8(name);
    } else {
      stem = lossy_utf8(name.substr(0, dot));
      extension = lossy_utf8(name.substr(dot));
    }
  }
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string suffix = std::string(" (conflitto ") + stamp + ")";

  // The copy must fit where its file did: a name the file system refuses would fail the move at every
  // pass. The stem gives way, on a character boundary; an "extension" that leaves no room for the stem
  // is cut as part of the name.
  if (suffix.size() + extension.size() >= NAME_MAX) {
    stem += extension;
    extension.clear();
  }
  const std::string copy =
      std::string(utf8_prefix(stem, NAME_MAX - suffix.size() - extension.size())) + suffix + extension;
  const std::filesystem::path parent = path.parent_path();
  return (parent.empty() ? std::filesystem::path(".") : parent) / copy;
}

std::filesystem::path conflict_filename(const std::filesystem::path& path) {
  return conflict_filename(path, std::chrono::system_clock::now());
}

Result<void> download_file(const SyncEngineRef& engine, HttpClient& client, const ApiFile& item,
                           const std::filesystem::path& local_path) {
  // Whatever this download leaves at the path is looked at from here on: a file it writes is stamped
  // later, so its row stays racy until that second is over.
  const auto looked_at = std::chrono::system_clock::now();
  auto url = fetch_download_url(client, api_target(engine), item.uid);
  if (!url) return std::move(url).take_error();
  const std::filesystem::path folder = engine.settings().folder;
  if (auto writable = check_download_target(folder, local_path); !writable) return writable;

  create_directories_below(folder, local_path.parent_path());  // a failure shows in the write
  auto staged = StagedFile::open(local_path);
  if (!staged) return std::move(staged).take_error();
  Sha256 hash;
  std::uint64_t size = 0;
  auto fetched = fetch_content(client, *url, [&](std::string_view chunk) -> Result<void> {
    hash.update(chunk);
    size += chunk.size();
    return (*staged)->write(chunk);
  });
  if (!fetched) return fetched;
  if (auto flushed = (*staged)->flush(); !flushed) return flushed;

  // The user may have put something else at the path while the content came.
  if (auto writable = check_download_target(folder, local_path); !writable) return writable;
  const std::string incoming = hash.hex_digest();
  auto kept = make_way(engine, item, local_path, incoming);
  if (!kept) return std::move(kept).take_error();
  FileIdentity written;
  if (*kept) {
    written = **kept;
  } else {
    auto identity = (*staged)->identity();
    if (!identity) return std::move(identity).take_error();
    written = *identity;
    engine.sentinels().touch_sentinel(local_path, written);
    if (auto replaced = (*staged)->replace(); !replaced) return replaced;
  }

  const std::int64_t mtime = engine.racy_rows().mtime_to_record(local_path, written, incoming, looked_at);
  if (auto recorded = engine.db().pull_upsert(local_path, item.uid, incoming, static_cast<std::int64_t>(size),
                                              mtime, item.version, item.updated_at);
      !recorded) {
    return recorded;
  }
  engine.emit_activity("pull", local_path,
                       "Scaricato v" + std::to_string(item.version) + " (" + std::to_string(size) + " byte)");
  return {};
}

}  // namespace quelto::sync
