// What the pull and download tests add to the service fixture: an engine that runs with idle loops so
// the tests drive its passes themselves, and ways to read what came over the wire and what it reported.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "service_fixture.h"
#include "sync/http_client.h"
#include "sync/pull.h"

namespace quelto::sync::testing {

// The names in a directory, sorted.
inline std::vector<std::string> entries(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class RemoteTest : public ServiceFixture {
 protected:
  // Short waits, so a loop's passes follow each other quickly.
  static Timings short_timings() { return idle_timings({.pull_first = 20ms, .pull_interval = 100ms}); }

  void SetUp() override {
    SetUpService(idle_timings());
    start();
  }

  // A further engine on the same folder, with its own state database; not started.
  std::unique_ptr<SyncEngine> another_engine(const std::string& data_name, Timings timings) {
    auto created = SyncEngine::create(dir.path() / data_name, sink, timings);
    EXPECT_TRUE(created.ok()) << created.error();
    return created ? std::move(created.value()) : nullptr;
  }

  Result<PassEnd> pass() { return pull_all(engine->ref(), client); }

  // Payloads of the events of one name, in the order sent.
  std::vector<nlohmann::json> events(const std::string& name) const {
    std::vector<nlohmann::json> parsed;
    for (const auto& payload : recorded(name)) parsed.push_back(nlohmann::json::parse(payload));
    return parsed;
  }
  std::vector<std::string> errors() const {
    std::vector<std::string> texts;
    for (const auto& e : events("sync:error")) texts.push_back(e.get<std::string>());
    return texts;
  }

  std::size_t content_requests() const { return testing::content_requests(*service); }

  // Makes the next details request of `uid` answer with `download_url` as its content address
  // (none: no address at all).
  void serve_details(const std::string& uid, const std::optional<std::string>& download_url) {
    nlohmann::json details{{"uid", uid},   {"name", "x"},      {"type", "file"},
                           {"version", 9}, {"updatedAt", "t"}, {"size", "1"}};
    if (download_url) details["downloadUrl"] = *download_url;
    service->fail_next("GET", "/api/drive/files/" + uid, {.status = 200, .body = details.dump()});
  }

  HttpClient client;
};

}  // namespace quelto::sync::testing
