#include "shell/http_facility.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <set>
#include <thread>

#include "shell/base64.h"
#include "temp_dir.h"

namespace quelto::shell {
namespace {

using nlohmann::json;
using testing::mode_of;
using testing::TempDir;

template <class Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct Seen {
  std::string method;
  std::string path;
  httplib::Headers headers;
  std::string body;
};

// A small HTTP server on an ephemeral loopback port that records every request it gets.
class LoopbackServer {
 public:
  LoopbackServer() {
    // Recorded before routing, so a request is on the list before its answer leaves.
    server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
      std::lock_guard lock(mutex_);
      seen_.push_back({request.method, request.path, request.headers, request.body});
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server_.Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
      response.set_content(request.body, "application/octet-stream");
    });
    server_.Get("/ok", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("fine", "text/plain");
    });
    server_.Get("/login", [](const httplib::Request&, httplib::Response& response) {
      response.set_header("Set-Cookie", "quelto_token=t0k3n; Path=/; HttpOnly");
      response.set_header("Set-Cookie", "theme=dark; Path=/; Max-Age=3600");
    });
    server_.Get(R"(/status/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
      response.status = std::stoi(request.matches[1]);
    });
    server_.Get("/redirect",
                [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/ok"); });
    server_.Get("/slow", [this](const httplib::Request&, httplib::Response&) {
      std::unique_lock lock(mutex_);
      slow_arrived_ = true;
      released_.wait_for(lock, std::chrono::seconds(30), [this] { return release_; });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() does nothing until the server runs, so a quick test could otherwise never end.
    eventually([this] { return server_.is_running(); });
  }
  ~LoopbackServer() {
    release();
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  bool slow_arrived() const {
    std::lock_guard lock(mutex_);
    return slow_arrived_;
  }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
  std::condition_variable released_;
  bool release_ = false;
  bool slow_arrived_ = false;
};

// Admits the addresses below `base`, as the configured allow-list admits the service origin.
UrlCheck only_below(std::string base) {
  return [base](const std::string& url) -> Result<void> {
    if (url.starts_with(base)) return {};
    return fail("url not allowed on the configured scope: " + url);
  };
}

struct Exchange {
  json answer;
  std::string body;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

Exchange exchange(HttpFacility& http, const std::string& method, const std::string& url,
                  const Headers& headers = {}, const std::optional<std::string>& body = std::nullopt) {
  auto rid = http.call("fetch", {{"method", method},
                                 {"url", url},
                                 {"headers", headers},
                                 {"data", body ? json(base64_encode(*body)) : json()}});
  EXPECT_TRUE(rid) << rid.error();
  if (!rid) return {};
  auto answer = http.call("fetch_send", {{"rid", *rid}});
  EXPECT_TRUE(answer) << answer.error();
  if (!answer) return {};
  auto data = http.call("fetch_read_body", {{"rid", (*answer)["rid"]}});
  EXPECT_TRUE(data) << data.error();
  return {*answer, data ? *base64_decode((*data)["data"].get<std::string>()) : ""};
}

std::vector<std::string> header_values(const json& answer, const std::string& name) {
  std::vector<std::string> values;
  for (const auto& header : answer["headers"]) {
    if (header[0] == name) values.push_back(header[1]);
  }
  return values;
}

// What the server received, without the entries the server library adds about the connection.
std::multiset<std::string> received_header_names(const Seen& seen) {
  std::multiset<std::string> names;
  for (const auto& [name, value] : seen.headers) {
    if (!name.starts_with("REMOTE_") && !name.starts_with("LOCAL_")) names.insert(name);
  }
  return names;
}

class HttpFacilityTest : public ::testing::Test {
 protected:
  TempDir temp_;
  LoopbackServer server_;
  std::filesystem::path cache_dir_ = temp_.path() / "cache" / "com.quelto.drive";
  HttpFacility http_{cache_dir_, only_below(server_.url("/"))};
};

TEST_F(HttpFacilityTest, SendsExactlyThePagesHeadersAndBody) {
  std::string bytes(2 * 1024 * 1024, '\0');  // large enough for curl to want "Expect: 100-continue"
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  const Headers headers = {{"Origin", "https://drive.quelto.com"},
                           {"Referer", "https://drive.quelto.com/dashboard/drive"},
                           {"Content-Type", "application/octet-stream"}};
  const auto posted = exchange(http_, "POST", server_.url("/echo"), headers, bytes);
  EXPECT_EQ(posted.answer["status"], 200);
  EXPECT_TRUE(posted.body == bytes) << "the echoed body differs from the one sent";

  exchange(http_, "GET", server_.url("/ok"), {{"Origin", "https://drive.quelto.com"}});
  exchange(http_, "POST", server_.url("/echo"));

  const auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(received_header_names(seen[0]),
            (std::multiset<std::string>{"Host", "Content-Length", "Origin", "Referer", "Content-Type"}));
  EXPECT_EQ(seen[0].headers.find("Referer")->second, "https://drive.quelto.com/dashboard/drive");
  EXPECT_EQ(received_header_names(seen[1]), (std::multiset<std::string>{"Host", "Origin"}));
  EXPECT_EQ(seen[2].method, "POST");
  EXPECT_EQ(received_header_names(seen[2]), (std::multiset<std::string>{"Host", "Content-Length"}));
  EXPECT_EQ(seen[2].headers.find("Content-Length")->second, "0");
}

TEST_F(HttpFacilityTest, ExposesEverySetCookieAndKeepsTheCookiesAcrossRestarts) {
  const auto login = exchange(http_, "GET", server_.url("/login"));
  EXPECT_EQ(
      header_values(login.answer, "set-cookie"),
      (std::vector<std::string>{"quelto_token=t0k3n; Path=/; HttpOnly", "theme=dark; Path=/; Max-Age=3600"}));
  EXPECT_EQ(header_values(login.answer, "content-length"), std::vector<std::string>{"0"});

  exchange(http_, "GET", server_.url("/ok"));
  const auto cookie_file = cache_dir_ / "cookies.txt";
  EXPECT_EQ(mode_of(cookie_file), 0600u);
  EXPECT_EQ(mode_of(cache_dir_), 0700u);

  HttpFacility restarted(cache_dir_, only_below(server_.url("/")));
  exchange(restarted, "GET", server_.url("/ok"));

  const auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].headers.count("Cookie"), 0u);
  for (size_t i : {1u, 2u}) {
    const auto cookie = seen[i].headers.find("Cookie");
    ASSERT_NE(cookie, seen[i].headers.end()) << i;
    EXPECT_NE(cookie->second.find("quelto_token=t0k3n"), std::string::npos) << cookie->second;
    EXPECT_NE(cookie->second.find("theme=dark"), std::string::npos) << cookie->second;
  }
}

TEST_F(HttpFacilityTest, ReportsStatusWithItsStandardReasonPhrase) {
  const std::vector<std::pair<int, std::string>> cases = {{200, "OK"},
                                                          {201, "Created"},
                                                          {401, "Unauthorized"},
                                                          {404, "Not Found"},
                                                          {413, "Content Too Large"},
                                                          {503, "Service Unavailable"},
                                                          {299, ""},
                                                          {599, ""}};
  for (const auto& [status, text] : cases) {
    const std::string url = server_.url("/status/" + std::to_string(status));
    const auto answer = exchange(http_, "GET", url).answer;
    EXPECT_EQ(answer["status"], status);
    EXPECT_EQ(answer["statusText"], text) << status;
    EXPECT_EQ(answer["url"], url);
  }
}

TEST_F(HttpFacilityTest, HandsRedirectsBackWithoutFollowingThem) {
  const auto answer = exchange(http_, "GET", server_.url("/redirect")).answer;
  EXPECT_EQ(answer["status"], 302);
  EXPECT_EQ(header_values(answer, "location"), std::vector<std::string>{"/ok"});
  EXPECT_EQ(server_.seen().size(), 1u);
}

TEST_F(HttpFacilityTest, RefusedRequestsSendNothing) {
  const std::string other_host = "http://localhost:" + std::to_string(server_.port()) + "/ok";
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"method", "GET"}, {"url", other_host}}, "url not allowed on the configured scope: " + other_host},
      {{{"method", "GET"}, {"url", "https://127.0.0.1/ok"}},
       "url not allowed on the configured scope: https://127.0.0.1/ok"},
      {{{"method", "GET"}, {"url", "file:///etc/passwd"}},
       "url not allowed on the configured scope: file:///etc/passwd"},
      {{{"method", "GET"},
        {"url", server_.url("/ok")},
        {"headers", json::array({json::array({"X-A", "1\r\nX-Injected: 1"})})}},
       "http fetch: invalid header: X-A"},
      {{{"method", "GET /other"}, {"url", server_.url("/ok")}}, "http fetch: invalid method: GET /other"},
      {{{"method", "POST"}, {"url", server_.url("/echo")}, {"data", "not base64!"}},
       "http fetch: base64: length is not a multiple of 4"},
  };
  for (const auto& [args, text] : cases) {
    auto rid = http_.call("fetch", args);
    ASSERT_FALSE(rid) << text;
    EXPECT_EQ(rid.error(), text);
  }
  auto send = http_.call("fetch_send", {{"rid", 1}});
  ASSERT_FALSE(send);
  EXPECT_EQ(send.error(), "http fetch_send: no request with id 1");
  EXPECT_TRUE(server_.seen().empty());
}

TEST_F(HttpFacilityTest, RefusesSchemesOtherThanHttpEvenWhenTheCheckAdmitsThem) {
  HttpFacility admit_all(cache_dir_, [](const std::string&) -> Result<void> { return {}; });
  for (const std::string url :
       {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/", "dict://x/"}) {
    auto rid = admit_all.call("fetch", {{"method", "GET"}, {"url", url}});
    ASSERT_FALSE(rid) << url;
    EXPECT_EQ(rid.error(), "http fetch: scheme not allowed: " + url);
  }
}

TEST_F(HttpFacilityTest, CancelStopsASendUnderWay) {
  auto rid = http_.call("fetch", {{"method", "GET"}, {"url", server_.url("/slow")}});
  ASSERT_TRUE(rid) << rid.error();
  auto sending = std::async(std::launch::async, [&] { return http_.call("fetch_send", {{"rid", *rid}}); });
  ASSERT_TRUE(eventually([&] { return server_.slow_arrived(); }));
  ASSERT_TRUE(http_.call("fetch_cancel", {{"rid", *rid}}));
  ASSERT_EQ(sending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto answer = sending.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "http fetch_send: request cancelled");
  EXPECT_FALSE(http_.call("fetch_read_body", {{"rid", *rid}}));
  server_.release();
}

}  // namespace
}  // namespace quelto::shell
