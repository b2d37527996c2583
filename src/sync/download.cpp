#include "sync/download.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "sync/api_requests.h"
#include "sync/download_target.h"
#include "sync/engine_target.h"
#include "sync/file_hash.h"
#include "sync/sha256.h"
#include "sync/staged_file.h"
#include "sync/utf8.h"

namespace quelto::sync {

namespace {

// Moves the file aside without ever replacing what stands at the conflict name: two conflicts of one
// file within a second must not cost the first copy.
Result<void> move_aside(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int error = errno;
  if (error == EINVAL) {
    // A file system without the no-replace flag: test the name, then move.
    struct stat existing {};
    if (::lstat(to.c_str(), &existing) == 0) {
      error = EEXIST;
    } else if (::rename(from.c_str(), to.c_str()) == 0) {
      return {};
    } else {
      error = errno;
    }
  }
  return fail(std::string("conflict move: ") + std::strerror(error));
}

// Keeps the local content aside when it is not what the engine last recorded for the path.
Result<void> keep_local_changes(const SyncEngineRef& engine, const std::filesystem::path& local_path) {
  std::error_code ec;
  if (!std::filesystem::exists(local_path, ec)) return {};
  auto local_hash = hash_file(local_path);
  if (!local_hash) return {};  // unreadable (a directory, say): nothing to keep, the write decides
  const auto stored = engine.db().conflict_lookup(local_path);
  if (!stored || *stored == *local_hash) return {};
  const std::filesystem::path copy = conflict_filename(local_path);
  if (auto moved = move_aside(local_path, copy); !moved) return moved;
  engine.emit_activity("conflict", local_path, "Conflitto salvato come " + display_text(copy));
  return {};
}

}  // namespace

std::filesystem::path conflict_filename(const std::filesystem::path& path,
                                        std::chrono::system_clock::time_point now) {
  const std::string name = path.has_filename() ? path.filename().native() : std::string();
  std::string stem, extension;
  if (name != "..") {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
      stem = name;
    } else {
      stem = name.substr(0, dot);
      extension = name.substr(dot);
    }
  }
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);

  const std::string copy = lossy_utf8(stem) + " (conflitto " + stamp + ")" + lossy_utf8(extension);
  const std::filesystem::path parent = path.parent_path();
  return (parent.empty() ? std::filesystem::path(".") : parent) / copy;
}

std::filesystem::path conflict_filename(const std::filesystem::path& path) {
  return conflict_filename(path, std::chrono::system_clock::now());
}

Result<void> download_file(const SyncEngineRef& engine, HttpClient& client, const ApiFile& item,
                           const std::filesystem::path& local_path) {
  auto url = fetch_download_url(client, api_target(engine), item.uid);
  if (!url) return std::move(url).take_error();
  const std::filesystem::path folder = engine.settings().folder;
  if (auto writable = check_download_target(folder, local_path); !writable) return writable;
  if (auto kept = keep_local_changes(engine, local_path); !kept) return kept;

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
  engine.sentinels().touch_sentinel(local_path);
  if (auto replaced = (*staged)->replace(); !replaced) return replaced;

  if (auto recorded =
          engine.db().pull_upsert(local_path, item.uid, hash.hex_digest(), static_cast<std::int64_t>(size),
                                  file_mtime_secs(local_path), item.version, item.updated_at);
      !recorded) {
    return recorded;
  }
  engine.emit_activity("pull", local_path,
                       "Scaricato v" + std::to_string(item.version) + " (" + std::to_string(size) + " byte)");
  return {};
}

}  // namespace quelto::sync
