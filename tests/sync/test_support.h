// What the engine's tests share: a temporary directory removed afterwards, an event sink that records
// what the engine reports, and a wait for a condition.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/result.h"
#include "sync/event_sink.h"
#include "sync/http_client.h"
#include "sync/sha256.h"

namespace quelto::sync::testing {

// Polls `done` until it holds or the deadline passes; true when it held.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// What a state database lookup found (none: no row); a lookup that failed fails the test.
template <class T>
std::optional<T> found(const Result<std::optional<T>>& lookup) {
  EXPECT_TRUE(lookup.ok()) << lookup.error();
  return lookup.ok() ? *lookup : std::nullopt;
}

// The file's modification time in whole seconds, as a row records it for a settled file.
inline std::int64_t file_mtime_secs(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 0;
  return status.st_mtim.tv_sec;
}

// Request limits short enough for a test: a small answer has one second, anything is cut after two
// seconds below 64 bytes a second.
inline HttpLimits short_limits() {
  return {.connect_timeout = std::chrono::seconds(5),
          .answer_deadline = std::chrono::seconds(1),
          .min_rate = 64,
          .slow_window = std::chrono::seconds(2)};
}

// The lower-case hexadecimal SHA-256 of some bytes, as the state database stores it.
inline std::string sha256_of(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.hex_digest();
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quelto-sync-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Records events as (name, payload) and, when asked to, diagnostic lines.
class RecordingSink : public EventSink {
 public:
  explicit RecordingSink(bool takes_logs = false) : takes_logs_(takes_logs) {}

  void emit(std::string_view name, const std::string& payload_json) override {
    std::lock_guard lock(mutex_);
    records_.emplace_back(std::string(name), payload_json);
  }
  bool takes_log(LogLevel) const override { return takes_logs_; }
  void log(LogLevel level, std::string_view line) override {
    std::lock_guard lock(mutex_);
    records_.emplace_back(level == LogLevel::error ? "log:error" : "log:info", std::string(line));
  }

  std::vector<std::pair<std::string, std::string>> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  const bool takes_logs_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> records_;
};

}  // namespace quelto::sync::testing
