#include "sync/push_retries.h"

#include <gtest/gtest.h>

namespace quelto::sync {
namespace {

using namespace std::chrono_literals;

TEST(PushRetries, OnlyFailuresThatCanPassAreTriedAgain) {
  const struct {
    const char* error;
    bool can_pass;
  } cases[] = {
      // No answer, an answer cut short, or a service in trouble.
      {"http: error sending request for url (http://127.0.0.1:1/api/drive/files)", true},
      {"list http: error sending request for url (http://127.0.0.1:1/api/drive/files): not complete within "
       "10 s",
       true},
      {"list 500 Internal Server Error: guasto", true},
      {"mkdir 503 Service Unavailable: ", true},
      {"upload 502 Bad Gateway: x", true},
      {"upload 429 Too Many Requests: x", true},
      {"list 408 Request Timeout: x", true},
      {"list json: error reading response body", true},
      {"remote file of this name: dl 500 Internal Server Error", true},
      {"remote file of this name: detail http: error sending request for url (x)", true},
      {"remote file of this name: dl body: error reading response body", true},
      // The state file held by another program, damaged for a while, or full.
      {"state file unreadable: database is locked", true},
      {"remote file of this name: state file unreadable: file is not a database", true},
      {"sqlite upsert: database is locked", true},
      // What waiting does not change: the name, the file, an answer refused for its size or content, a
      // request the service refuses, a row the file refuses.
      {"name: not UTF-8, not sent", false},
      {"read: Permission denied", false},
      {"upload 413 Payload Too Large: x", false},
      {"mkdir 401 Unauthorized: {}", false},
      {"list 404 Not Found: nope", false},
      {"json: error reading response body: larger than 1 MiB", false},
      {"list json: error decoding response body", false},
      {"json: error decoding response body", false},
      {"sqlite upsert: UNIQUE constraint failed: sync_state.remote_uid", false},
      {"remote file of this name: write: Is a directory", false},
      {"remote file of this name: conflict move: File name too long", false},
      {"remote file of this name: no downloadUrl", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(push_failure_can_pass(c.error), c.can_pass) << c.error;
}

TEST(PushRetries, PausesGrowToTheLongestAndEachCauseIsReportedOnce) {
  PushRetries retries(100ms, 350ms);
  const PushRetries::Clock::time_point t0{};
  EXPECT_FALSE(retries.next_due());

  EXPECT_TRUE(retries.failed("/f/a", "list 500", t0)) << "first failure of its cause";
  EXPECT_TRUE(retries.failed("/f/b", "list 500", t0 + 10ms)) << "another path";
  EXPECT_EQ(retries.next_due(), t0 + 100ms);
  EXPECT_FALSE(retries.due(t0 + 99ms));
  EXPECT_EQ(retries.due(t0 + 200ms), std::filesystem::path("/f/a")) << "the one due first";
  EXPECT_EQ(retries.due(t0 + 200ms), std::filesystem::path("/f/a")) << "kept until it is tried";

  // Once it went through, a path is no longer kept.
  retries.forget("/f/b");
  EXPECT_EQ(retries.next_due(), t0 + 100ms);

  // Each failure in a row doubles the pause, up to the longest; a cause already reported is not again.
  const struct {
    std::chrono::milliseconds at;
    const char* error;
    bool reported;
    std::chrono::milliseconds next_pause;
  } tries[] = {
      {100ms, "list 500", false, 200ms},
      {300ms, "http: no answer", true, 350ms},
      {650ms, "list 500", false, 350ms},
  };
  for (const auto& t : tries) {
    EXPECT_EQ(retries.failed("/f/a", t.error, t0 + t.at), t.reported) << t.at.count();
    EXPECT_EQ(retries.next_due(), t0 + t.at + t.next_pause) << t.at.count();
  }

  // A path that went through and fails later starts afresh: first pause, its cause reported again.
  retries.forget("/f/a");
  EXPECT_FALSE(retries.next_due());
  EXPECT_TRUE(retries.failed("/f/a", "list 500", t0 + 2s));
  EXPECT_EQ(retries.next_due(), t0 + 2s + 100ms);
}

}  // namespace
}  // namespace quelto::sync
