// The page's requests against the stand-in service when it misbehaves: an answer that never
// comes, one that trickles, one far too large; and a session that ends with its cookies.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "shell/http_facility.h"
#include "stand_in.h"
#include "temp_dir.h"

namespace quelto::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using stand_in::Fault;
using stand_in::StandIn;
using testing::TempDir;

// The facility hands back a read body as an address under this prefix. request() strips the prefix
// to get the key that take_answer expects.
constexpr std::string_view kAnswers = "quelto://localhost/_answer/";
// 1 << 20 is 1,048,576 bytes, which fits an int before it widens to uint64_t.
constexpr uint64_t kMiB = 1 << 20;

// The program's limits, with waits short enough for a test.
PageHttpLimits short_limits() {
  PageHttpLimits limits;
  // The 500 ms deadline and the 600 ms slow window are the figures the expected error messages
  // below quote.
  limits.answer_deadline = 500ms;
  limits.slow_window = 600ms;
  limits.min_rate = 64 * 1024;
  // The default bound is 1 MiB ("larger than 1 MiB"). answerLimit may raise it, but never past the
  // 4 MiB of max_answer.
  limits.small_answer = kMiB;
  limits.max_answer = 4 * kMiB;
  return limits;
}

class PageRequests : public ::testing::Test {
 protected:
  PageRequests() {
    auto started = StandIn::start({});
    EXPECT_TRUE(started) << started.error();
    service_ = std::move(*started);
  }

  std::unique_ptr<HttpFacility> facility() {
    // The cache directory under temp_ is where cookies.txt is read from in the cookie test. The
    // check callback accepts every string, and the two prefixes name the addresses for body
    // streams and for read answers.
    return std::make_unique<HttpFacility>(
        temp_.path() / "cache", [](const std::string&) -> Result<void> { return {}; }, OpenFile{},
        "quelto://localhost/_body/", std::string(kAnswers), short_limits());
  }

  // The request's body as the page reads it, or the failure of any step.
  Result<std::string> request(const std::string& method, const std::string& path, json extra = json::object(),
                              HttpFacility* through = nullptr) {
    // through lets the cookie test send over a second facility that shares the same cache
    // directory.
    HttpFacility& http = through ? *through : *http_;
    // update() adds or overwrites keys from extra, such as answerLimit, body or forgetCookies, on
    // top of these defaults.
    json args = {{"method", method}, {"url", service_->origin() + path}, {"headers", json::array()}};
    args.update(extra);
    // Three calls in order: fetch registers the request, fetch_send performs it, and
    // fetch_read_body hands out an address. The first failing step's error is returned unchanged,
    // so tests see messages like "http fetch_send: ...".
    auto rid = http.call("fetch", args);
    if (!rid) return std::move(rid).take_error();
    auto answer = http.call("fetch_send", {{"rid", *rid}});
    if (!answer) return std::move(answer).take_error();
    auto handed = http.call("fetch_read_body", {{"rid", (*answer)["rid"]}});
    if (!handed) return std::move(handed).take_error();
    return http.take_answer(std::string((*handed)["address"]).substr(kAnswers.size()));
  }

  // The Cookie header of each request the service received, in order ("" for none).
  std::vector<std::string> cookies_sent() const {
    std::vector<std::string> cookies;
    // A request without a Cookie header yields "", so the vector stays one entry per request, in
    // order.
    for (const auto& seen : service_->requests()) cookies.push_back(seen.header("Cookie").value_or(""));
    return cookies;
  }

  TempDir temp_;
  std::unique_ptr<StandIn> service_;
  std::unique_ptr<HttpFacility> http_ = facility();
};

// A 200 answer whose body is bytes copies of 'x', so only its size matters.
Fault answer_of(size_t bytes) {
  Fault fault;
  fault.status = 200;
  fault.body = std::string(bytes, 'x');
  return fault;
}

// An answer exactly at the bound passes and one byte more fails, e.g. 1,048,577 bytes gives
// "larger than 1 MiB". A 5 MiB answer with answerLimit 64 MiB is still held to max_answer and
// fails at 4 MiB.
TEST_F(PageRequests, AnAnswerLargerThanItsBoundFailsTheRequestAndTheNextOneIsServed) {
  struct Case {
    const char* what;
    size_t body;
    json extra;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"a small answer at its bound", kMiB, json::object(), std::nullopt},
      {"a small answer past its bound", kMiB + 1, json::object(), "the answer is larger than 1 MiB"},
      {"a listing within what it asked for", 3 * kMiB, {{"answerLimit", 3 * kMiB}}, std::nullopt},
      {"a listing past what it asked for",
       3 * kMiB,
       {{"answerLimit", 2 * kMiB}},
       "the answer is larger than 2 MiB"},
      {"a request asking for more than the most any answer may be",
       5 * kMiB,
       {{"answerLimit", 64 * kMiB}},
       "the answer is larger than 4 MiB"},
  };
  for (const auto& c : cases) {
    // A clean request to the same path follows each case and must succeed, so an oversized answer
    // leaves the facility usable.
    service_->fail_next("GET", "/api/drive/files", answer_of(c.body));
    auto body = request("GET", "/api/drive/files", c.extra);
    if (c.error) {
      ASSERT_FALSE(body) << c.what;
      EXPECT_EQ(body.error(), "http fetch_send: " + *c.error) << c.what;
    } else {
      ASSERT_TRUE(body) << c.what << ": " << body.error();
      EXPECT_EQ(body->size(), c.body) << c.what;
    }
    // The facility goes on as before.
    auto next = request("GET", "/api/drive/files");
    EXPECT_TRUE(next) << c.what << ": " << next.error();
  }
}

TEST_F(PageRequests, AServiceThatDoesNotAnswerEndsTheRequestAtTheDeadline) {
  // 2000 bytes sent 100 at a time with 100 ms pauses take about 2 s. That is well past the 500 ms
  // deadline, and the answer stays far under small_answer.
  Fault trickle = answer_of(2000);
  trickle.trickle_bytes = 100;
  trickle.trickle_pause = 100ms;
  Fault silent;
  silent.silent = true;
  const std::vector<std::tuple<const char*, std::string, std::string, Fault>> cases = {
      {"a listing that never comes", "GET", "/api/drive/files", silent},
      {"a sign-in that never comes", "POST", "/api/auth/login", silent},
      {"a small answer that trickles", "GET", "/api/drive/files", trickle},
  };
  for (const auto& [what, method, path, fault] : cases) {
    service_->fail_next(method, path, fault);
    const auto start = std::chrono::steady_clock::now();
    auto body = request(method, path);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(body) << what;
    EXPECT_EQ(body.error(), "http fetch_send: no answer within 500 ms") << what;
    // The 3 s margin shows that even the silent service, which never answers, ends the request
    // soon after the deadline instead of hanging.
    EXPECT_LT(took, 3s) << what;
  }
}

// The page's requests share a few threads: one that waited for a free thread past its deadline
// fails at once, unsent, so that every request ends within its time however many wait.
TEST_F(PageRequests, ARequestWhoseTimeWentByBeforeItsSendIsNotSent) {
  auto rid = http_->call("fetch", {{"method", "GET"}, {"url", service_->origin() + "/api/drive/files"}});
  ASSERT_TRUE(rid) << rid.error();
  // Sleeping the whole deadline between fetch and fetch_send lets its time run out before the
  // send.
  std::this_thread::sleep_for(short_limits().answer_deadline);
  auto answer = http_->call("fetch_send", {{"rid", *rid}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "http fetch_send: no answer within 500 ms");
  // An empty request list on the service shows the request was never sent.
  EXPECT_TRUE(service_->requests().empty());
}

// Once its first small_answer bytes came by the deadline, a large answer is a transfer, which
// goes on while it keeps the pace.
TEST_F(PageRequests, ALargeAnswerThatKeepsComingIsNotCutAtTheDeadline) {
  Fault listing = answer_of(3 * kMiB);
  // Two 1.5 MiB pieces 700 ms apart: the first passes small_answer before the 500 ms deadline, and
  // the second arrives after it.
  listing.trickle_bytes = kMiB + kMiB / 2;
  listing.trickle_pause = 700ms;
  service_->fail_next("GET", "/api/drive/files", listing);
  const auto start = std::chrono::steady_clock::now();
  // answerLimit 4 MiB lifts the 1 MiB default, so the 3 MiB answer is within bounds.
  auto body = request("GET", "/api/drive/files", {{"answerLimit", 4 * kMiB}});
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(body->size(), 3 * kMiB);
  EXPECT_GT(std::chrono::steady_clock::now() - start, short_limits().answer_deadline);
}

TEST_F(PageRequests, AnUploadIsCutOnlyWhenItStalls) {
  // A declared body stream of 1 << 30 bytes (1 GiB) cannot be completed by the test, so the upload
  // can only end by being cut.
  auto rid = http_->call("fetch", {{"method", "POST"},
                                   {"url", service_->origin() + "/api/drive/files"},
                                   {"headers", json::array()},
                                   {"body", {{{"stream", 1 << 30}}}}});
  ASSERT_TRUE(rid) << rid.error();
  // fetch_send blocks until the upload ends, so it runs on another thread while this one feeds
  // slices.
  auto sending = std::async(std::launch::async, [&] {
    return http_->call("fetch_send", {{"rid", (*rid)["rid"]}});
  });
  // The key for feed() is the first stream address minus the body prefix given to facility().
  const std::string key =
      std::string((*rid)["streams"][0]).substr(std::string_view("quelto://localhost/_body/").size());
  // Slices at a good pace for longer than the deadline, then none.
  const auto start = std::chrono::steady_clock::now();
  // About 256 KiB every 20 ms for 1.2 s, more than twice the deadline. Each slice waits for feed's
  // callback before the next one goes.
  while (std::chrono::steady_clock::now() - start < 1200ms) {
    std::promise<Result<void>> taken;
    http_->feed(key, std::string(256 * 1024, 's'), [&](Result<void> r) { taken.set_value(r); });
    ASSERT_TRUE(taken.get_future().get());
    std::this_thread::sleep_for(20ms);
  }
  // Right after feeding stops, the send must still be running; within 5 s it must have ended,
  // after 600 ms with no new slice.
  ASSERT_EQ(sending.wait_for(0s), std::future_status::timeout) << "cut while it kept moving";
  ASSERT_EQ(sending.wait_for(5s), std::future_status::ready) << "a stalled upload was not cut";
  auto answer = sending.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "http fetch_send: stalled: nothing more of the body came for 600 ms");
}

// Five requests in all: login with no cookie, a listing with the token, a logout with
// forgetCookies, a listing after it, and a listing from a fresh facility. Only the second may
// carry a cookie.
TEST_F(PageRequests, ARequestThatForgetsCookiesEndsTheSessionForEveryLaterRequestAndStart) {
  const json sign_in = {
      {"body", {{{"text", R"({"email":"utente@example.com","password":"password-di-prova"})"}}}}};
  ASSERT_TRUE(request("POST", "/api/auth/login", sign_in));
  ASSERT_TRUE(request("GET", "/api/drive/files"));
  // The facility stores cookies in cookies.txt under its cache directory; the token must be there
  // after login.
  EXPECT_NE(testing::read_file(temp_.path() / "cache" / "cookies.txt").find("quelto_token"),
            std::string::npos);

  // The logout, sent without the session's cookies, and every request after it.
  ASSERT_TRUE(request("POST", "/api/auth/logout", {{"forgetCookies", true}}));
  ASSERT_TRUE(request("GET", "/api/drive/files"));
  EXPECT_EQ(testing::read_file(temp_.path() / "cache" / "cookies.txt").find("quelto_token"),
            std::string::npos);
  // A new facility on the same cache directory reads the cookie file, so its request shows the
  // session stays ended across a restart.
  auto restarted = facility();
  ASSERT_TRUE(request("GET", "/api/drive/files", json::object(), restarted.get()));

  const auto cookies = cookies_sent();
  ASSERT_EQ(cookies.size(), 5u);
  EXPECT_EQ(cookies[0], "");
  EXPECT_TRUE(cookies[1].starts_with("quelto_token=")) << cookies[1];
  EXPECT_EQ(std::vector<std::string>(cookies.begin() + 2, cookies.end()), std::vector<std::string>(3, ""));
}

}  // namespace
}  // namespace quelto::shell
