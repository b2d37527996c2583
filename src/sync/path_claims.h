// The local paths that a push or a download is working on, so that the two never work on one path at
// once: an upload that read a file while a download replaced it would send stale content up as the
// newest version, and a download that checked a file while a push recorded it would judge it by a row
// that is about to change. Each claims its path for its whole length; a second claim of the path waits
// until the first is released. This is the engine's `claims` cell: its lock is held only to look at or
// change the set of claimed paths, never while a claim is held or waited for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace quelto::sync {

class PathClaims {
 public:
  class Claim {
   public:
    ~Claim();
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

   private:
    friend class PathClaims;
    Claim(PathClaims& owner, std::string key) : owner_(owner), key_(std::move(key)) {}
    PathClaims& owner_;
    const std::string key_;
  };

  PathClaims() = default;
  PathClaims(const PathClaims&) = delete;
  PathClaims& operator=(const PathClaims&) = delete;

  // Waits while another claim holds an equal path (compared as the echo list compares paths), then holds
  // it until the returned claim goes away. A task waits for one claim at a time, and takes a second
  // only without waiting (try_claim), so claims cannot deadlock.
  [[nodiscard]] Claim claim(const std::filesystem::path& path);
  // Waits until no path is claimed, or until `limit` has passed; true when none is.
  bool wait_until_none(std::chrono::milliseconds limit);
  // Holds the path when no claim holds it; none, at once, when one does.
  [[nodiscard]] std::unique_ptr<Claim> try_claim(const std::filesystem::path& path);

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::set<std::string> held_;  // guarded by mutex_
};

}  // namespace quelto::sync
