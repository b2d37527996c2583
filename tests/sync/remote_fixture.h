// What the pull and download tests share: an engine on a real state database in a temporary directory,
// configured against the stand-in service on loopback; and a way to await a condition.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "stand_in.h"
#include "sync/engine.h"
#include "sync/http_client.h"
#include "sync/pull.h"
#include "test_support.h"

namespace quelto::sync::testing {

// True once `condition` holds; false when it still does not after `deadline`.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// The names in a directory, sorted.
inline std::vector<std::string> entries(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class RemoteTest : public ::testing::Test {
 protected:
  // Short waits, so a loop's passes follow each other quickly.
  static Timings short_timings() {
    Timings timings;
    timings.pull_first = std::chrono::milliseconds(20);
    timings.pull_interval = std::chrono::milliseconds(100);
    return timings;
  }

  void SetUp() override {
    auto started = stand_in::StandIn::start({});
    ASSERT_TRUE(started.ok()) << started.error();
    service = std::move(started.value());
    token = service->issue_token();
    engine = make_engine(dir.path() / "data", short_timings());
  }

  // An engine whose settings point at the stand-in and the folder, left stopped: the tests drive its
  // passes themselves unless they start it.
  std::unique_ptr<SyncEngine> make_engine(const std::filesystem::path& data_dir, Timings timings) {
    auto created = SyncEngine::create(data_dir, sink, timings);
    EXPECT_TRUE(created.ok()) << created.error();
    if (!created) return nullptr;
    auto made = std::move(created.value());
    EXPECT_TRUE(sync_start(*made, settings()).ok());
    sync_stop(*made);
    return made;
  }

  SyncSettings settings() const {
    SyncSettings s;
    s.enabled = true;
    s.folder = folder().string();
    s.api_base = service->origin();
    s.token = token;
    return s;
  }

  std::filesystem::path folder() const { return dir.path() / "Sync"; }

  Result<PassEnd> pass() { return pull_all(engine->ref(), client); }

  // Payloads of the events of one name, in the order sent.
  std::vector<nlohmann::json> events(std::string_view name) const {
    std::vector<nlohmann::json> found;
    for (const auto& [event, payload] : sink->records()) {
      if (event == name) found.push_back(nlohmann::json::parse(payload));
    }
    return found;
  }
  std::vector<std::string> errors() const {
    std::vector<std::string> texts;
    for (const auto& e : events("sync:error")) texts.push_back(e.get<std::string>());
    return texts;
  }

  std::size_t content_requests() const {
    std::size_t count = 0;
    for (const auto& request : service->requests()) count += request.path.starts_with("/content/");
    return count;
  }

  // Makes the next details request of `uid` answer with `download_url` as its content address
  // (none: no address at all).
  void serve_details(const std::string& uid, const std::optional<std::string>& download_url) {
    nlohmann::json details{{"uid", uid},   {"name", "x"},      {"type", "file"},
                           {"version", 9}, {"updatedAt", "t"}, {"size", "1"}};
    if (download_url) details["downloadUrl"] = *download_url;
    service->fail_next("GET", "/api/drive/files/" + uid, {.status = 200, .body = details.dump()});
  }

  TempDir dir;
  std::unique_ptr<stand_in::StandIn> service;
  std::string token;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::unique_ptr<SyncEngine> engine;
  HttpClient client;
};

}  // namespace quelto::sync::testing
