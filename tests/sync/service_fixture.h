// What the engine's tests against the stand-in service share: the service on an ephemeral loopback
// port, an engine started on a folder in a temporary directory, and ways to await and inspect what
// went over the wire and what the engine reported.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "stand_in.h"
#include "sync/engine.h"
#include "test_support.h"
#include "test_timings.h"

namespace quelto::sync::testing {

using namespace std::chrono_literals;

inline void write_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Uploads the service received for a file name, in arrival order.
inline std::vector<stand_in::LoggedRequest> uploads_of(const stand_in::StandIn& service,
                                                       const std::string& name) {
  std::vector<stand_in::LoggedRequest> found;
  for (auto& request : service.requests()) {
    if (request.method == "POST" && !request.parts.empty() && request.parts[0].name == "file" &&
        request.parts[0].filename == name) {
      found.push_back(std::move(request));
    }
  }
  return found;
}

// Requests for file contents the service received.
inline std::size_t content_requests(const stand_in::StandIn& service) {
  std::size_t count = 0;
  for (const auto& request : service.requests()) count += request.path.starts_with("/content/");
  return count;
}

class ServiceFixture : public ::testing::Test {
 protected:
  // Starts the service and an engine with `timings` and a sink that also takes diagnostic lines; the
  // engine is not started (see start()).
  void SetUpService(Timings timings) {
    auto started = stand_in::StandIn::start({});
    ASSERT_TRUE(started.ok()) << started.error();
    service = std::move(started.value());
    token = service->issue_token();
    sink = std::make_shared<RecordingSink>(/*takes_logs=*/true);
    auto created = SyncEngine::create(dir.path() / "data", sink, timings);
    ASSERT_TRUE(created.ok()) << created.error();
    engine = std::move(created.value());
    folder = dir.path() / "Drive";
    std::filesystem::create_directories(folder);
  }

  void TearDown() override {
    if (engine) sync_stop(*engine);
  }

  SyncSettings settings() const {
    return SyncSettings{
        .enabled = true, .folder = folder.string(), .api_base = service->origin(), .token = token};
  }

  void start() {
    auto started = sync_start(*engine, settings());
    ASSERT_TRUE(started.ok()) << started.error();
  }

  std::vector<stand_in::LoggedRequest> uploads_of(const std::string& name) const {
    return testing::uploads_of(*service, name);
  }

  // The events the sink recorded with this name (diagnostic lines are "log:info" and "log:error").
  std::vector<std::string> recorded(const std::string& name) const {
    std::vector<std::string> payloads;
    for (auto& [event, payload] : sink->records())
      if (event == name) payloads.push_back(payload);
    return payloads;
  }

  TempDir dir;
  std::unique_ptr<stand_in::StandIn> service;
  std::string token;
  std::shared_ptr<RecordingSink> sink;
  std::unique_ptr<SyncEngine> engine;
  std::filesystem::path folder;
};

}  // namespace quelto::sync::testing
