/*
 * Tests HttpFacility against a loopback httplib server whose routes echo the body, redirect, set
 * cookies, return any status, or hold their answer behind a Gate. A request follows a fixed order.
 * fetch validates the arguments and returns an id, together with stream addresses when the body
 * has stream parts. fetch_send performs the request and returns the answer with a rid.
 * fetch_read_body hands out an address under the answers prefix, and take_answer yields the bytes
 * once. The fixture wires in an FsFacility that opens picked files and a URL check built from the
 * program's permission tables for the server's origin.
 */
#include "shell/http_facility.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <set>
#include <thread>

#include "config/access_check.h"
#include "config/permissions.h"
#include "loopback_server.h"
#include "shell/fs_facility.h"
#include "temp_dir.h"

namespace quelto::shell {
namespace {

using nlohmann::json;
using testing::LoopbackServer;
using testing::mode_of;
using testing::Seen;
using testing::TempDir;
using testing::write_file;

// Polls the condition every 5 ms and gives up with false once 10 s on the steady clock have
// passed. The condition is checked before the deadline, so one that is already true returns at
// once.
template <class Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Holds the answer of "/slow" back until released.
class Gate {
 public:
  // Marks arrival before blocking, so a test can tell that the server thread is inside the
  // handler. The 30 s cap stops a forgotten open() from holding the server thread indefinitely,
  // and the predicate guards against spurious wakeups.
  void wait() {
    std::unique_lock lock(mutex_);
    arrived_ = true;
    released_.wait_for(lock, std::chrono::seconds(30), [this] { return open_; });
  }
  // Read under the same mutex wait() uses, since the test thread and the server thread both touch
  // arrived_.
  bool arrived() const {
    std::lock_guard lock(mutex_);
    return arrived_;
  }
  // Sets open_ under the lock but notifies after releasing it. notify_all releases every waiter,
  // because /slow and /slow-login share one gate.
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    released_.notify_all();
  }

 private:
  // mutable so that the const arrived() can still lock it.
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool arrived_ = false;
  bool open_ = false;
};

// Both held routes share the Gate passed in, so one open() releases them all.
void routes(httplib::Server& server, Gate& slow) {
  server.Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content(request.body, "application/octet-stream");
  });
  server.Get("/ok", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("fine", "text/plain");
  });
  server.Get("/login", [](const httplib::Request&, httplib::Response& response) {
    // Two Set-Cookie headers in one answer, so the tests can check that both reach the page as
    // separate entries and both land in the cookie store.
    response.set_header("Set-Cookie", "quelto_token=t0k3n; Path=/; HttpOnly");
    response.set_header("Set-Cookie", "theme=dark; Path=/; Max-Age=3600");
  });
  // Answers with the status named in the path and an empty body, so reason phrases can be checked
  // for any code.
  server.Get(R"(/status/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    response.status = std::stoi(request.matches[1]);
  });
  server.Get("/redirect",
             [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/ok"); });
  // Blocks the server thread until the gate opens, which leaves a request in flight for the
  // cancellation tests.
  server.Get("/slow", [&slow](const httplib::Request&, httplib::Response&) { slow.wait(); });
  // An answer held back that sets the session's cookie once it comes.
  server.Get("/slow-login", [&slow](const httplib::Request&, httplib::Response& response) {
    slow.wait();
    response.set_header("Set-Cookie", "quelto_token=late; Path=/; HttpOnly");
  });
}

// The address check the program runs, on a table built for the server's origin as the program's
// table is built for the service's.
UrlCheck service_check(const std::string& origin) {
  // Builds the table from the built-in catalogue and grants for the server's origin, for the one
  // target main. On failure the error is recorded and an empty table is used, so the test still
  // runs and fails visibly.
  auto table = config::expand_grants(config::built_in_catalogue(), config::built_in_grants(origin), {"main"});
  EXPECT_TRUE(table) << table.error();
  const config::AccessCheck access(config::built_in_catalogue(), table ? *table : config::PermissionTable{});
  // Looks up the scope granted to plugin:http|fetch. The returned check applies check_http_url
  // with that scope to each URL.
  auto fetch = access.check("plugin:http|fetch", "main", "main", config::CallingPage{});
  EXPECT_TRUE(fetch) << fetch.error();
  // The scope is captured by value, so the lambda outlives the AccessCheck built here.
  return [scope = fetch ? fetch->scope : config::Scope{}](const std::string& url) {
    return config::check_http_url(scope, url);
  };
}

// The same strings are given to every HttpFacility in these tests. Tests strip them from the
// handed-out addresses to get the key that feed and take_answer take.
constexpr std::string_view kStreams = "quelto://localhost/_body/";
constexpr std::string_view kAnswers = "quelto://localhost/_answer/";

// The body of an answer as the page gets it: handed over by fetch_read_body, then taken from the
// address it names, as the scheme serves it.
Result<std::string> read_body(HttpFacility& http, const json& rid) {
  // fetch_read_body yields only an address; the bytes come from take_answer with the part after
  // the prefix.
  auto handed = http.call("fetch_read_body", {{"rid", rid}});
  // Moves the error out, turning a failed Result<json> into a failed Result<std::string>.
  if (!handed) return std::move(handed).take_error();
  const std::string address = (*handed)["address"];
  EXPECT_TRUE(address.starts_with(kAnswers)) << address;
  return http.take_answer(std::string_view(address).substr(kAnswers.size()));
}

struct Exchange {
  json answer;
  std::string body;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Runs fetch, fetch_send and the body read in turn. If a step fails, it records a test failure and
// returns an empty Exchange so the caller goes on to its own checks.
Exchange exchange(HttpFacility& http, const std::string& method, const std::string& url,
                  const Headers& headers = {}, const json& body = nullptr) {
  // headers defaults to an empty list and body to JSON null. The POST test below shows that a null
  // body goes out as Content-Length 0.
  auto rid = http.call("fetch", {{"method", method}, {"url", url}, {"headers", headers}, {"body", body}});
  EXPECT_TRUE(rid) << rid.error();
  if (!rid) return {};
  auto answer = http.call("fetch_send", {{"rid", *rid}});
  EXPECT_TRUE(answer) << answer.error();
  if (!answer) return {};
  auto data = read_body(http, (*answer)["rid"]);
  EXPECT_TRUE(data) << data.error();
  return {*answer, data ? *data : ""};
}

// Collects every value of the named header in order, since the answer's headers are [name, value]
// pairs that can repeat. Names are compared exactly, and the tests look them up in lower case.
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

// How many times this process has `file` open.
size_t times_open(const std::filesystem::path& file) {
  // Each entry in /proc/self/fd is a link to what that descriptor has open. The error_code
  // overload returns an empty path for a descriptor that closes during the walk, so it is not
  // counted.
  size_t count = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code gone;
    if (std::filesystem::read_symlink(fd.path(), gone) == file) ++count;
  }
  return count;
}

// Feeds `slice` to the stream at `address` and waits for the outcome.
Result<void> feed(HttpFacility& http, const std::string& address, std::string slice) {
  // The facility reports through a callback that may run later on another thread. The promise
  // turns that into a blocking call, and the by-reference capture stays valid because get() waits
  // for the callback.
  std::promise<Result<void>> taken;
  http.feed(address.substr(kStreams.size()), std::move(slice), [&](Result<void> r) { taken.set_value(r); });
  return taken.get_future().get();
}

// Member order matters: slow_ exists before the server whose routes use it, and temp_, server_ and
// cache_dir_ exist before http_, which is built from them.
class HttpFacilityTest : public ::testing::Test {
 protected:
  // Opens the gate in the destructor body, which runs before any member is destroyed, so a server
  // thread held in /slow or /slow-login returns first.
  ~HttpFacilityTest() override { slow_.open(); }

  TempDir temp_;
  Gate slow_;
  LoopbackServer server_{[this](httplib::Server& server) { routes(server, slow_); }};
  FsFacility picked_;
  std::filesystem::path cache_dir_ = temp_.path() / "cache" / "com.quelto.drive";
  // The third argument opens body files through picked_, so only paths added to picked_ can become
  // body parts.
  HttpFacility http_{cache_dir_, service_check(server_.url("")),
                     [this](const std::string& path) { return picked_.open(path); }, std::string(kStreams),
                     std::string(kAnswers)};
};

TEST_F(HttpFacilityTest, SendsExactlyThePagesHeadersAndABodyOfTextFilesAndStreams) {
  std::string file_bytes(2 * 1024 * 1024, '\0');  // large enough for curl to want "Expect: 100-continue"
  // Byte i holds i * 7 mod 256, so every byte value appears and any text handling of the body
  // would show.
  for (size_t i = 0; i < file_bytes.size(); ++i) file_bytes[i] = static_cast<char>(i * 7);
  write_file(temp_.path() / "picked.bin", file_bytes);
  picked_.add_path(temp_.path() / "picked.bin");
  const std::string streamed = "dropped \xff\x00 bytes" + std::string(300000, 's');
  const Headers headers = {{"Origin", "https://drive.quelto.com"},
                           {"Referer", "https://drive.quelto.com/dashboard/drive"},
                           {"Content-Type", "application/octet-stream"}};
  // Parts are sent in list order: text, a picked file's contents, a stream the page feeds later,
  // and more text. A stream part declares only its length.
  const json body = json::array({{{"text", "head\r\n"}},
                                 {{"path", (temp_.path() / "picked.bin").string()}},
                                 {{"text", "\r\nmiddle "}},
                                 {{"stream", streamed.size()}},
                                 {{"text", " tail"}}});

  // answerLimit 4 << 20 is 4194304 bytes, above the more than 2 MiB that comes back from /echo.
  auto started = http_.call("fetch", {{"method", "POST"},
                                      {"url", server_.url("/echo")},
                                      {"headers", headers},
                                      {"body", body},
                                      {"answerLimit", 4 << 20}});
  ASSERT_TRUE(started) << started.error();
  // One stream part yields exactly one address.
  ASSERT_EQ((*started)["streams"].size(), 1u);
  const std::string address = (*started)["streams"][0];
  EXPECT_TRUE(address.starts_with(kStreams)) << address;
  // fetch_send cannot finish until every declared stream byte has arrived, so it runs on another
  // thread while this one feeds.
  auto sending = std::async(std::launch::async, [&] {
    return http_.call("fetch_send", {{"rid", (*started)["rid"]}});
  });
  // An empty slice adds nothing and ends nothing.
  ASSERT_TRUE(feed(http_, address, ""));
  // Feeds 100000-byte slices. Each feed waits until its slice is taken, so the slices go in order.
  for (size_t at = 0; at < streamed.size(); at += 100000) {
    auto taken = feed(http_, address, streamed.substr(at, 100000));
    ASSERT_TRUE(taken) << taken.error();
  }
  auto answer = sending.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["status"], 200);
  auto echoed = read_body(http_, (*answer)["rid"]);
  ASSERT_TRUE(echoed) << echoed.error();
  const std::string expected = "head\r\n" + file_bytes + "\r\nmiddle " + streamed + " tail";
  // EXPECT_TRUE keeps a multi-megabyte diff out of the log.
  EXPECT_TRUE(*echoed == expected) << "the echoed body differs from the one sent";

  exchange(http_, "GET", server_.url("/ok"), {{"Origin", "https://drive.quelto.com"}});
  exchange(http_, "POST", server_.url("/echo"));

  const auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 3u);
  // The server got the page's headers plus Host and Content-Length and nothing else: no Expect,
  // Cookie or User-Agent was added. Content-Length counts the whole assembled body.
  EXPECT_EQ(received_header_names(seen[0]),
            (std::multiset<std::string>{"Host", "Content-Length", "Origin", "Referer", "Content-Type"}));
  EXPECT_EQ(seen[0].headers.find("Content-Length")->second, std::to_string(expected.size()));
  EXPECT_EQ(seen[0].headers.find("Referer")->second, "https://drive.quelto.com/dashboard/drive");
  // A GET with no body sends no Content-Length.
  EXPECT_EQ(received_header_names(seen[1]), (std::multiset<std::string>{"Host", "Origin"}));
  EXPECT_EQ(seen[2].method, "POST");
  // A POST whose body is null still states Content-Length 0.
  EXPECT_EQ(received_header_names(seen[2]), (std::multiset<std::string>{"Host", "Content-Length"}));
  EXPECT_EQ(seen[2].headers.find("Content-Length")->second, "0");
}

TEST_F(HttpFacilityTest, ExposesEverySetCookieAndKeepsTheCookiesAcrossRestarts) {
  const auto login = exchange(http_, "GET", server_.url("/login"));
  // Both Set-Cookie values come back as separate entries, in the order the server sent them.
  EXPECT_EQ(
      header_values(login.answer, "set-cookie"),
      (std::vector<std::string>{"quelto_token=t0k3n; Path=/; HttpOnly", "theme=dark; Path=/; Max-Age=3600"}));
  EXPECT_EQ(header_values(login.answer, "content-length"), std::vector<std::string>{"0"});

  // By the end of this second exchange the cookie file exists, with owner-only modes: 0600 for the
  // file and 0700 for its folder.
  exchange(http_, "GET", server_.url("/ok"));
  const auto cookie_file = cache_dir_ / "cookies.txt";
  EXPECT_EQ(mode_of(cookie_file), 0600u);
  EXPECT_EQ(mode_of(cache_dir_), 0700u);

  // A second facility over the same cache folder, with no picker, stands for a restart and must
  // read the cookies back from the file.
  HttpFacility restarted(cache_dir_, service_check(server_.url("")), {}, std::string(kStreams),
                         std::string(kAnswers));
  exchange(restarted, "GET", server_.url("/ok"));

  const auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 3u);
  // The login request had no cookies to send. The requests after it, both before and after the
  // restart, carry both cookies.
  EXPECT_EQ(seen[0].headers.count("Cookie"), 0u);
  for (size_t i : {1u, 2u}) {
    const auto cookie = seen[i].headers.find("Cookie");
    ASSERT_NE(cookie, seen[i].headers.end()) << i;
    EXPECT_NE(cookie->second.find("quelto_token=t0k3n"), std::string::npos) << cookie->second;
    EXPECT_NE(cookie->second.find("theme=dark"), std::string::npos) << cookie->second;
  }
}

TEST_F(HttpFacilityTest, ReportsStatusWithItsStandardReasonPhrase) {
  // The phrase comes from the facility's own table, not from the server. 413 is expected as
  // Content Too Large, and codes without a standard phrase, such as 299 and 599, get an empty
  // string.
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
  // A single server hit shows the 302 is returned as is, with its relative Location unresolved.
  const auto answer = exchange(http_, "GET", server_.url("/redirect")).answer;
  EXPECT_EQ(answer["status"], 302);
  EXPECT_EQ(header_values(answer, "location"), std::vector<std::string>{"/ok"});
  EXPECT_EQ(server_.seen().size(), 1u);
}

TEST_F(HttpFacilityTest, RefusedRequestsSendNothing) {
  write_file(temp_.path() / "secret.txt", "secret");
  std::filesystem::create_directories(temp_.path() / "folder");
  // A FIFO has no length, and opening one would wait for a writer.
  ASSERT_EQ(::mkfifo((temp_.path() / "folder" / "pipe").c_str(), 0600), 0);
  picked_.add_path(temp_.path() / "folder");
  const std::string port = std::to_string(server_.port());
  const auto refused = [](const std::string& url) {
    return "url not allowed on the configured scope: " + url;
  };
  // Each URL differs from the allowed one in one part: scheme, host spelling, port, a host that
  // merely starts with the allowed one, userinfo before an @, or a file scheme. The other cases
  // test the header, method and body checks.
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"method", "GET"}, {"url", "http://localhost:" + port + "/ok"}},
       refused("http://localhost:" + port + "/ok")},
      {{{"method", "GET"}, {"url", "https://127.0.0.1:" + port + "/ok"}},
       refused("https://127.0.0.1:" + port + "/ok")},
      {{{"method", "GET"}, {"url", "http://127.0.0.1:1/ok"}}, refused("http://127.0.0.1:1/ok")},
      {{{"method", "GET"}, {"url", "http://127.0.0.1:" + port + ".evil.test/ok"}},
       refused("http://127.0.0.1:" + port + ".evil.test/ok")},
      {{{"method", "GET"}, {"url", "http://127.0.0.1:" + port + "@evil.test/ok"}},
       refused("http://127.0.0.1:" + port + "@evil.test/ok")},
      {{{"method", "GET"}, {"url", "file:///etc/passwd"}}, refused("file:///etc/passwd")},
      {{{"method", "GET"},
        {"url", server_.url("/ok")},
        {"headers", json::array({json::array({"X-A", "1\r\nX-Injected: 1"})})}},
       "http fetch: invalid header: X-A"},
      {{{"method", "GET /other"}, {"url", server_.url("/ok")}}, "http fetch: invalid method: GET /other"},
      {{{"method", "POST"},
        {"url", server_.url("/echo")},
        {"body", {{{"path", (temp_.path() / "secret.txt").string()}}}}},
       "http fetch: path not picked by the user: " + (temp_.path() / "secret.txt").string()},
      {{{"method", "POST"},
        {"url", server_.url("/echo")},
        {"body", {{{"path", (temp_.path() / "folder").string()}}}}},
       "http fetch: " + (temp_.path() / "folder").string() + ": not a regular file"},
      {{{"method", "POST"},
        {"url", server_.url("/echo")},
        {"body", {{{"path", (temp_.path() / "folder" / "pipe").string()}}}}},
       "http fetch: " + (temp_.path() / "folder" / "pipe").string() + ": not a regular file"},
      {{{"method", "POST"}, {"url", server_.url("/echo")}, {"body", "raw"}},
       "http fetch: invalid body: expected a list of parts"},
      {{{"method", "POST"}, {"url", server_.url("/echo")}, {"body", {{{"stream", -1}}}}},
       R"(http fetch: invalid body part: {"stream":-1})"},
  };
  // Every case must fail at fetch itself. The final check confirms that none of them opened a
  // connection.
  for (const auto& [args, text] : cases) {
    auto rid = http_.call("fetch", args);
    ASSERT_FALSE(rid) << text;
    EXPECT_EQ(rid.error(), text);
  }
  // No fetch succeeded here, so id 1 was never issued.
  auto send = http_.call("fetch_send", {{"rid", 1}});
  ASSERT_FALSE(send);
  EXPECT_EQ(send.error(), "http fetch_send: no request with id 1");
  EXPECT_TRUE(server_.seen().empty());
}

TEST_F(HttpFacilityTest, RefusesSchemesOtherThanHttpEvenWhenTheCheckAdmitsThem) {
  // A check that admits everything shows the scheme limit is enforced by the facility itself,
  // apart from the URL check it is given. No picker is needed, since these requests have no file
  // parts.
  HttpFacility admit_all(
      cache_dir_, [](const std::string&) -> Result<void> { return {}; }, {}, std::string(kStreams),
      std::string(kAnswers));
  for (const std::string url :
       {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/", "dict://x/"}) {
    auto rid = admit_all.call("fetch", {{"method", "GET"}, {"url", url}});
    ASSERT_FALSE(rid) << url;
    EXPECT_EQ(rid.error(), "http fetch: scheme not allowed: " + url);
  }
}

// Nothing of a request outlives its use: the body goes once sent, the answer once read or
// cancelled, and a stream takes no slice once its request is done with it.
TEST_F(HttpFacilityTest, FreesTheBodyOnceSentAndTheAnswerOnceReadOrCancelled) {
  write_file(temp_.path() / "picked.bin", std::string(100000, 'p'));
  picked_.add_path(temp_.path() / "picked.bin");
  auto rid =
      http_.call("fetch", {{"method", "POST"},
                           {"url", server_.url("/echo")},
                           {"body", {{{"path", (temp_.path() / "picked.bin").string()}}, {{"stream", 2}}}}});
  ASSERT_TRUE(rid) << rid.error();
  // The picked file is opened while fetch prepares the body, not when it is sent, and it is opened
  // once.
  EXPECT_EQ(times_open(temp_.path() / "picked.bin"), 1u) << "the picked file is open from the fetch on";
  const std::string address = (*rid)["streams"][0];
  auto sending = std::async(std::launch::async, [&] {
    return http_.call("fetch_send", {{"rid", (*rid)["rid"]}});
  });
  // Two bytes fill the declared stream size of 2, which lets the send finish.
  ASSERT_TRUE(feed(http_, address, "ab"));
  auto answer = sending.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(times_open(temp_.path() / "picked.bin"), 0u) << "the body is freed once sent";
  // Once the request is sent, its stream address no longer exists.
  const auto late = feed(http_, address, "c");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "no request takes a body at this address");

  auto handed = http_.call("fetch_read_body", {{"rid", (*answer)["rid"]}});
  ASSERT_TRUE(handed);
  // fetch_read_body detaches the answer from its id, so a second call for the same id finds
  // nothing.
  auto again = http_.call("fetch_read_body", {{"rid", (*answer)["rid"]}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "http fetch_read_body: no answer with id " + (*rid)["rid"].dump());
  // The body handed over is served once.
  const std::string key = std::string((*handed)["address"]).substr(kAnswers.size());
  EXPECT_TRUE(http_.take_answer(key));
  auto taken_again = http_.take_answer(key);
  ASSERT_FALSE(taken_again);
  EXPECT_EQ(taken_again.error(), "no answer at this address");

  // An answer that is never read is dropped by fetch_cancel_body, after which reading it finds
  // nothing.
  auto unread = http_.call("fetch", {{"method", "GET"}, {"url", server_.url("/ok")}});
  ASSERT_TRUE(http_.call("fetch_send", {{"rid", *unread}}));
  ASSERT_TRUE(http_.call("fetch_cancel_body", {{"rid", *unread}}));
  EXPECT_FALSE(http_.call("fetch_read_body", {{"rid", *unread}}));
}

// A stream holds at most one slice beside the one being sent: a slice is taken at once while
// there is room, else once the sender has made some; bytes beyond the declared size end it.
TEST_F(HttpFacilityTest, TakesASliceOnlyOnceThereIsRoomForIt) {
  auto rid =
      http_.call("fetch", {{"method", "POST"}, {"url", server_.url("/echo")}, {"body", {{{"stream", 7}}}}});
  ASSERT_TRUE(rid) << rid.error();
  const std::string key = (*rid)["streams"][0].get<std::string>().substr(kStreams.size());
  std::vector<std::string> outcomes;
  std::mutex mutex;
  const auto record = [&](std::string what) {
    return [&, what](Result<void> taken) {
      std::lock_guard lock(mutex);
      outcomes.push_back(what + (taken ? " taken" : " refused: " + taken.error()));
    };
  };
  const auto seen = [&] {
    std::lock_guard lock(mutex);
    return outcomes;
  };
  // Before fetch_send runs, nothing drains the stream. The first slice is taken into the free
  // room, the second waits for room, and the third is refused because only one slice may wait.
  http_.feed(key, "abc", record("first"));
  http_.feed(key, "de", record("second"));
  http_.feed(key, "x", record("third"));
  EXPECT_EQ(seen(),
            (std::vector<std::string>{
                "first taken",
                "third refused: a slice is already waiting: the next one goes once that one is taken"}));
  // Starting the send drains the first slice, which makes room, so the second slice's callback
  // fires.
  auto answer = std::async(std::launch::async, [&] {
    return http_.call("fetch_send", {{"rid", (*rid)["rid"]}});
  });
  ASSERT_TRUE(eventually([&] { return seen().size() == 3; }));
  EXPECT_EQ(seen()[2], "second taken");
  // abc and de make 5 of the declared 7 bytes, and fgh would make 8. The slice is refused and the
  // send fails with the same message.
  http_.feed(key, "fgh", record("too much"));
  EXPECT_EQ(seen()[3], "too much refused: more bytes than the body's declared 7");
  auto sent = answer.get();
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "http fetch_send: more bytes than the body's declared 7");
}

TEST_F(HttpFacilityTest, CancelStopsASendUnderWayAlsoWhileItWaitsForAStream) {
  auto slow = http_.call("fetch", {{"method", "GET"}, {"url", server_.url("/slow")}});
  auto waiting =
      http_.call("fetch", {{"method", "POST"}, {"url", server_.url("/echo")}, {"body", {{{"stream", 10}}}}});
  ASSERT_TRUE(slow && waiting);
  auto sending_slow = std::async(std::launch::async, [&] {
    return http_.call("fetch_send", {{"rid", *slow}});
  });
  auto sending_waiting = std::async(std::launch::async, [&] {
    return http_.call("fetch_send", {{"rid", (*waiting)["rid"]}});
  });
  // Waits until the server is inside /slow, so the cancel hits a request already in flight.
  ASSERT_TRUE(eventually([&] { return slow_.arrived(); }));
  // The second slice is taken once the send has read the first: it then waits for more.
  ASSERT_TRUE(feed(http_, (*waiting)["streams"][0], "a"));
  ASSERT_TRUE(feed(http_, (*waiting)["streams"][0], "b"));
  // One send is waiting on the server; the other is waiting on its stream for the 8 bytes still
  // owed out of 10.
  ASSERT_TRUE(http_.call("fetch_cancel", {{"rid", *slow}}));
  ASSERT_TRUE(http_.call("fetch_cancel", {{"rid", (*waiting)["rid"]}}));
  for (auto* sending : {&sending_slow, &sending_waiting}) {
    ASSERT_EQ(sending->wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto answer = sending->get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "http fetch_send: request cancelled");
  }
  // A cancelled request leaves no answer to read, and its stream takes no more slices.
  EXPECT_FALSE(http_.call("fetch_read_body", {{"rid", *slow}}));
  EXPECT_FALSE(feed(http_, (*waiting)["streams"][0], "x"));
}

// The page that made requests is gone (reloaded, closed): their answers will not be read, so
// they are freed, and a send still waiting for the page's slices ends.
TEST_F(HttpFacilityTest, ForgetsTheRequestsOfAPageThatIsGone) {
  // forget(kGone) must end only the requests tagged 7 and leave those tagged 8.
  constexpr HttpFacility::Owner kGone = 7, kStaying = 8;
  auto answered = http_.call("fetch", {{"method", "GET"}, {"url", server_.url("/ok")}}, kGone);
  auto streaming = http_.call(
      "fetch", {{"method", "POST"}, {"url", server_.url("/echo")}, {"body", {{{"stream", 5}}}}}, kGone);
  auto other = http_.call("fetch", {{"method", "GET"}, {"url", server_.url("/ok")}}, kStaying);
  auto handed = http_.call("fetch", {{"method", "GET"}, {"url", server_.url("/ok")}}, kGone);
  ASSERT_TRUE(answered && streaming && other && handed);
  ASSERT_TRUE(http_.call("fetch_send", {{"rid", *answered}}));
  ASSERT_TRUE(http_.call("fetch_send", {{"rid", *other}}));
  ASSERT_TRUE(http_.call("fetch_send", {{"rid", *handed}}));
  // Handed over, but the page went before it fetched the body.
  auto address = http_.call("fetch_read_body", {{"rid", *handed}});
  ASSERT_TRUE(address);
  auto sending = std::async(std::launch::async, [&] {
    return http_.call("fetch_send", {{"rid", (*streaming)["rid"]}});
  });
  // The second slice is taken once the send has read the first: it then waits for more.
  ASSERT_TRUE(feed(http_, (*streaming)["streams"][0], "a"));
  ASSERT_TRUE(feed(http_, (*streaming)["streams"][0], "b"));

  // One call ends kGone's requests in all their states: answered but unread, handed out, and a
  // send waiting on its stream.
  http_.forget(kGone);
  ASSERT_EQ(sending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto ended = sending.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "http fetch_send: request cancelled");
  EXPECT_FALSE(http_.call("fetch_read_body", {{"rid", *answered}}));
  EXPECT_FALSE(http_.take_answer(std::string((*address)["address"]).substr(kAnswers.size())));
  EXPECT_FALSE(feed(http_, (*streaming)["streams"][0], "cde"));
  // The other owner's answer is still readable.
  EXPECT_TRUE(read_body(http_, *other));

  // A fetch that was still being prepared when its page went is refused, not left behind.
  auto late = http_.call("fetch", {{"method", "GET"}, {"url", server_.url("/ok")}}, kGone);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "http fetch: request cancelled: the page that made it is gone");
}

// A sign-in or sign-out ends the session before it: the requests made in it end, sent or not,
// and an answer of theirs that would set a cookie sets none, in memory or on disk.
TEST_F(HttpFacilityTest, ARequestThatForgetsCookiesEndsTheRequestsOfTheSessionBeforeIt) {
  auto running = http_.call("fetch", {{"method", "GET"}, {"url", server_.url("/slow-login")}});
  auto unsent = http_.call("fetch", {{"method", "GET"}, {"url", server_.url("/ok")}});
  ASSERT_TRUE(running && unsent);
  auto sending = std::async(std::launch::async, [&] {
    return http_.call("fetch_send", {{"rid", *running}});
  });
  // The held request is in flight at the server before the sign-out is prepared.
  ASSERT_TRUE(eventually([&] { return slow_.arrived(); }));

  // A fetch with forgetCookies is enough, before any send, to end the earlier requests, whether
  // sent or not.
  auto logout =
      http_.call("fetch", {{"method", "POST"}, {"url", server_.url("/echo")}, {"forgetCookies", true}});
  ASSERT_TRUE(logout) << logout.error();
  // Had the held answer still been awaited, it would come now.
  slow_.open();
  ASSERT_EQ(sending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto ended = sending.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "http fetch_send: request cancelled");
  auto never_sent = http_.call("fetch_send", {{"rid", *unsent}});
  ASSERT_FALSE(never_sent);
  // The unsent request is gone entirely, so its id is unknown rather than cancelled.
  EXPECT_EQ(never_sent.error(),
            "http fetch_send: no request with id " + std::to_string(unsent->get<uint64_t>()));

  // The sign-out and a later GET both go out. The GET carries no cookie and the file has no token,
  // so the late Set-Cookie from /slow-login was not kept.
  ASSERT_TRUE(http_.call("fetch_send", {{"rid", *logout}}));
  exchange(http_, "GET", server_.url("/ok"));
  const auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].headers.count("Cookie"), 0u);
  EXPECT_EQ(testing::read_file(cache_dir_ / "cookies.txt").find("quelto_token"), std::string::npos);
}

// The store read at start counts as written: a sign-out that empties it empties the file too,
// though no answer of this run set a cookie.
TEST_F(HttpFacilityTest, ASignOutAfterARestartEmptiesTheCookieFile) {
  exchange(http_, "GET", server_.url("/login"));
  const auto cookie_file = cache_dir_ / "cookies.txt";
  ASSERT_NE(testing::read_file(cookie_file).find("quelto_token"), std::string::npos);

  // A fresh facility reads the file at start and sets no cookie during this run.
  HttpFacility restarted(cache_dir_, service_check(server_.url("")), {}, std::string(kStreams),
                         std::string(kAnswers));
  // Preparing the sign-out with fetch, without sending it, already rewrites the file with neither
  // cookie.
  ASSERT_TRUE(
      restarted.call("fetch", {{"method", "POST"}, {"url", server_.url("/echo")}, {"forgetCookies", true}}));
  EXPECT_EQ(testing::read_file(cookie_file).find("quelto_token"), std::string::npos);
  EXPECT_EQ(testing::read_file(cookie_file).find("theme"), std::string::npos);
}

// How a send waits for a thread: a sign-in or sign-out apart from the rest, a request that sends
// no content no longer than its deadline; one still waiting then is freed unsent.
TEST_F(HttpFacilityTest, TellsHowASendWaitsAndFreesOneWhoseDeadlinePassedUnsent) {
  // session says whether the send waits apart as a sign-in or sign-out; deadline says whether a
  // time limit is set.
  struct Case {
    const char* what;
    json fetch;
    bool session;
    bool deadline;
  };
  const std::vector<Case> cases = {
      {"a listing", {{"method", "GET"}, {"url", server_.url("/ok")}}, false, true},
      {"a sign-in", {{"method", "POST"}, {"url", server_.url("/echo")}, {"forgetCookies", true}}, true, true},
      {"an upload",
       {{"method", "POST"}, {"url", server_.url("/echo")}, {"body", {{{"stream", 5}}}}},
       false,
       false},
  };
  for (const auto& c : cases) {
    const auto before = std::chrono::steady_clock::now();
    auto started = http_.call("fetch", c.fetch);
    ASSERT_TRUE(started) << c.what << ": " << started.error();
    // fetch returns a bare id when the body has no streams, and an object with rid and streams
    // when it has them.
    const json rid = started->is_object() ? (*started)["rid"] : *started;
    const auto queueing = http_.queueing({{"rid", rid}});
    EXPECT_EQ(queueing.session, c.session) << c.what;
    ASSERT_EQ(queueing.deadline.has_value(), c.deadline) << c.what;
    if (c.deadline) {
      // The deadline counts from before fetch and is at least the default answer_deadline of
      // PageHttpLimits.
      EXPECT_GE(*queueing.deadline, before + PageHttpLimits{}.answer_deadline) << c.what;
    }
  }

  auto waiting = http_.call("fetch", {{"method", "GET"}, {"url", server_.url("/ok")}});
  ASSERT_TRUE(waiting);
  // expire runs when a queued send's deadline passes. The request goes unsent, a later fetch_send
  // finds nothing, and the server sees nothing.
  auto expired = http_.expire({{"rid", *waiting}});
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error(), "http fetch_send: no answer within 30 s");
  EXPECT_FALSE(http_.call("fetch_send", {{"rid", *waiting}}));
  EXPECT_TRUE(server_.seen().empty());

  // Cancelled while it waited: that is what its page hears at the deadline.
  auto cancelled = http_.call("fetch", {{"method", "GET"}, {"url", server_.url("/ok")}});
  ASSERT_TRUE(cancelled);
  ASSERT_TRUE(http_.call("fetch_cancel", {{"rid", *cancelled}}));
  // A cancel made while the request was queued decides the message the page hears at the deadline.
  auto late = http_.expire({{"rid", *cancelled}});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "http fetch_send: request cancelled");
}

}  // namespace
}  // namespace quelto::shell
