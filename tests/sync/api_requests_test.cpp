// The engine's requests against the stand-in service on loopback, and against a one-shot raw
// socket peer where the wire itself matters (header order, broken bodies, redirects).
#include "sync/api_requests.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>

#include "raw_peer.h"
#include "stand_in.h"
#include "sync/sha256.h"
#include "test_support.h"

namespace quelto::sync {
namespace {

using stand_in::Fault;
using stand_in::StandIn;
using testing::RawPeer;
using testing::sha256_of;

// Each test gets its own loopback service from StandIn::start with a freshly issued token, one
// HttpClient and a scratch directory named by process id and test name. create_directories returns
// false when the directory already exists, so a leftover from an earlier run fails SetUp instead
// of mixing old files in; TearDown removes the directory.
class ApiRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = StandIn::start({});
    ASSERT_TRUE(started.ok()) << started.error();
    service = std::move(started.value());
    // Pairs the service origin with the issued token; every request below goes there unless a test
    // builds its own ApiTarget.
    target = {service->origin(), service->issue_token()};
    ASSERT_TRUE(std::filesystem::create_directories(dir));
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // The temporary stream is flushed and closed at the end of the statement, so the file is whole
  // before its path is returned; binary mode keeps the bytes as given.
  std::filesystem::path write_file(const std::string& name, const std::string& content) {
    std::ofstream(dir / name, std::ios::binary) << content;
    return dir / name;
  }
  // back() on an empty log is undefined, so this is only called after a request has been made.
  stand_in::LoggedRequest last_request() { return service->requests().back(); }

  std::unique_ptr<StandIn> service;
  ApiTarget target;
  // Held by pointer so a test can swap in a new client, for fresh connections or for other limits.
  std::unique_ptr<HttpClient> client = std::make_unique<HttpClient>();
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("quelto-api-" + std::to_string(::getpid()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
};

// Only A to Z, a to z, 0 to 9 and - . _ ~ pass; every other byte becomes %XX with upper-case hex,
// so é (two UTF-8 bytes) gives two escapes and % itself becomes %25. The three-byte case is built
// with an explicit length so its leading NUL is kept.
TEST(EncodeComponent, PassesUnreservedBytesAndEncodesTheRestUpperCase) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : std::vector<Case>{{"", ""},
                                         {"AZaz09-._~", "AZaz09-._~"},
                                         {"a b", "a%20b"},
                                         {"a/b?c&d=e", "a%2Fb%3Fc%26d%3De"},
                                         {"é", "%C3%A9"},
                                         {std::string("\0\n\x7f", 3), "%00%0A%7F"},
                                         {"!*'()+%", "%21%2A%27%28%29%2B%25"}}) {
    EXPECT_EQ(encode_component(c.in), c.out) << c.in;
  }
}

// One pass over the main calls: a root folder is created with a JSON body whose parentId is null,
// a file is uploaded into it as a two-part form, an empty file goes to the root, and both levels
// are listed. Each service call carries Authorization, Origin and a Referer under api_base, and no
// Cookie; the upload sends no Expect header. The receipt's sha256 and size must match the bytes
// written.
TEST_F(ApiRequestsTest, FolderCreationListingAndUploadSpeakTheServiceForm) {
  auto folder = create_folder(*client, target, "Progetti", std::nullopt);
  ASSERT_TRUE(folder.ok()) << folder.error();
  auto made = last_request();
  EXPECT_EQ(made.body, R"({"name":"Progetti","parentId":null})");
  EXPECT_EQ(made.header("Content-Type"), "application/json");
  EXPECT_EQ(made.header("Authorization"), "Bearer " + target.token);
  EXPECT_EQ(made.header("Origin"), target.api_base);
  EXPECT_EQ(made.header("Referer"), target.api_base + "/dashboard/drive");
  EXPECT_EQ(made.header("Cookie"), std::nullopt);

  const std::string content = "contenuto di prova\n";
  auto receipt =
      upload_file(*client, target, write_file("nota.txt", content), "nota.txt", "text/plain", *folder);
  ASSERT_TRUE(receipt.ok()) << receipt.error();
  EXPECT_EQ(receipt->sha256, sha256_of(content));
  EXPECT_EQ(receipt->size, content.size());
  EXPECT_EQ(service->content(receipt->uid), content);
  auto sent = last_request();
  ASSERT_EQ(sent.parts.size(), 2u);
  EXPECT_EQ(sent.parts[0].name, "file");
  EXPECT_EQ(sent.parts[0].filename, "nota.txt");
  EXPECT_EQ(sent.parts[0].content_type, "text/plain");
  EXPECT_EQ(sent.parts[1].name, "parentId");
  EXPECT_EQ(sent.parts[1].value, *folder);
  EXPECT_EQ(sent.header("Expect"), std::nullopt);

  auto at_root = upload_file(*client, target, write_file("vuoto", ""), "vuoto", "application/octet-stream",
                             std::nullopt);
  ASSERT_TRUE(at_root.ok()) << at_root.error();
  EXPECT_EQ(at_root->size, 0u);
  EXPECT_EQ(at_root->sha256, sha256_of(""));
  // Folder creation writes parentId null at the root, but an upload there leaves the parentId part
  // out entirely.
  EXPECT_EQ(last_request().parts.size(), 1u) << "no parentId part at the top of the drive";

  auto top = list_remote(*client, target, std::nullopt);
  ASSERT_TRUE(top.ok()) << top.error();
  ASSERT_EQ(top->size(), 2u);
  EXPECT_EQ((*top)[0].name, "Progetti");
  EXPECT_EQ((*top)[0].type, "folder");
  // The root listing sends no query string at all, while a folder listing sends parentId with the
  // folder's uid.
  EXPECT_FALSE(last_request().has_query);
  auto inside = list_remote(*client, target, *folder);
  ASSERT_TRUE(inside.ok()) << inside.error();
  ASSERT_EQ(inside->size(), 1u);
  EXPECT_EQ((*inside)[0].uid, receipt->uid);
  EXPECT_EQ(last_request().query, "parentId=" + *folder);
}

// RawPeer answers once with fixed bytes and keeps the request head; the Content-Length of 12
// matches the 12 characters of the empty listing. Each header is searched with CR LF on both sides
// so only whole lines match, and the offsets must rise from Authorization to Origin to Referer.
TEST_F(ApiRequestsTest, ServiceHeadersGoInOrder) {
  RawPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: close\r\n\r\n{\"files\":[]}");
  auto listed = list_remote(*client, {peer.origin(), "tok"}, std::nullopt);
  ASSERT_TRUE(listed.ok()) << listed.error();
  const std::string& head = peer.head();
  const auto authorization = head.find("\r\nAuthorization: Bearer tok\r\n");
  const auto origin = head.find("\r\nOrigin: " + peer.origin() + "\r\n");
  const auto referer = head.find("\r\nReferer: " + peer.origin() + "/dashboard/drive\r\n");
  ASSERT_NE(authorization, std::string::npos) << head;
  ASSERT_NE(origin, std::string::npos) << head;
  ASSERT_NE(referer, std::string::npos) << head;
  EXPECT_LT(authorization, origin);
  EXPECT_LT(origin, referer);
  EXPECT_TRUE(head.starts_with("GET /api/drive/files HTTP/1.1\r\n")) << head;
}

// An empty parent differs from none: it goes out as parentId=, as "" in JSON and as an empty form
// part. A trailing slash on api_base is not trimmed, so the path and the Referer get a double
// slash.
TEST_F(ApiRequestsTest, ValuesTravelPercentEncodedAndEmptyParentsStayEmpty) {
  (void)list_remote(*client, target, std::string("a b/cé"));
  EXPECT_EQ(last_request().query, "parentId=a%20b%2Fc%C3%A9");
  (void)fetch_download_url(*client, target, "a b/cé");
  EXPECT_EQ(last_request().path, "/api/drive/files/a%20b%2Fc%C3%A9");

  auto listed = list_remote(*client, target, std::string());
  EXPECT_EQ(last_request().query, "parentId=");
  EXPECT_FALSE(listed.ok()) << "the stand-in knows no folder with an empty uid";
  (void)create_folder(*client, target, "x", std::string());
  EXPECT_EQ(last_request().body, R"({"name":"x","parentId":""})");
  (void)upload_file(*client, target, write_file("f", "1"), "f", "text/plain", std::string());
  ASSERT_EQ(last_request().parts.size(), 2u);
  EXPECT_EQ(last_request().parts[1].value, "");

  ApiTarget slashed{target.api_base + "/", target.token};
  (void)list_remote(*client, slashed, std::nullopt);
  EXPECT_EQ(last_request().path, "//api/drive/files");
  EXPECT_EQ(last_request().header("Referer"), target.api_base + "//dashboard/drive");
}

// Each case arms one fault for the next request on a method and path, runs one call on a new
// client and compares the whole result text. A status failure reads op, code, reason, colon, body,
// with <unknown status code> for a code without a reason, a Latin-1 body turned into UTF-8 and bad
// bytes replaced; transport and decoding failures read op http and op json. Upload prefixes only
// its status failures, and an answer without a string uid succeeds with an empty uid.
TEST_F(ApiRequestsTest, FailuresReadAsTheirTable) {
  const std::string files_url = target.api_base + "/api/drive/files";
  const std::string ok_item =
      R"({"uid":"u","name":"n","type":"file","size":"1","version":1,"updatedAt":"t"})";
  const auto source = write_file("carico.bin", "abc");
  struct Case {
    std::string label, method, path;
    Fault fault;
    std::function<std::string()> run;
    std::string error;
  };
  // Each runner folds success into a short string so every case compares one string against its
  // expected text.
  auto list = [&] {
    auto r = list_remote(*client, target, std::nullopt);
    return r.ok() ? std::string("ok") : r.error();
  };
  // The uid follows ok:, so an empty uid read from a lenient answer shows as ok: alone.
  auto mkdir = [&] {
    auto r = create_folder(*client, target, "d", std::nullopt);
    return r.ok() ? "ok:" + *r : r.error();
  };
  auto upload = [&] {
    auto r = upload_file(*client, target, source, "carico.bin", "application/octet-stream", std::nullopt);
    return r.ok() ? "ok:" + r->uid : r.error();
  };
  auto detail = [&] {
    auto r = fetch_download_url(*client, target, "u");
    return r.ok() ? std::string("ok") : r.error();
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"list status", "GET", "/api/drive/files", {.status = 404, .body = R"({"error":"x"})"}, list,
       R"(list 404 Not Found: {"error":"x"})"},
      {"list unknown status", "GET", "/api/drive/files", {.status = 599, .body = "oops"}, list,
       "list 599 <unknown status code>: oops"},
      {"list body in latin-1", "GET", "/api/drive/files",
       {.status = 500, .body = "caff\xe8", .content_type = "text/plain; charset=ISO-8859-1"}, list,
       "list 500 Internal Server Error: caffè"},
      {"list body not UTF-8", "GET", "/api/drive/files", {.status = 502, .body = "a\xff" "b", .content_type = "text/plain"},
       list, "list 502 Bad Gateway: a\xef\xbf\xbd" "b"},
      {"list body with a NUL byte", "GET", "/api/drive/files", {.status = 500, .body = std::string("a\0b", 3)},
       list, std::string("list 500 Internal Server Error: a\0b", 35)},
      {"list dropped", "GET", "/api/drive/files", {.drop = true}, list,
       "list http: error sending request for url (" + files_url + ")"},
      {"list not JSON", "GET", "/api/drive/files", {.status = 200, .body = "<html>"}, list,
       "list json: error decoding response body"},
      {"list size as number", "GET", "/api/drive/files",
       {.status = 200, .body = R"({"files":[{"uid":"u","name":"n","type":"file","size":1,"version":1,"updatedAt":"t"}]})"},
       list, "list json: error decoding response body"},
      {"list without files", "GET", "/api/drive/files", {.status = 200, .body = "{}"}, list,
       "list json: error decoding response body"},
      {"mkdir status", "POST", "/api/drive/files", {.status = 500, .body = "boom"}, mkdir,
       "mkdir 500 Internal Server Error: boom"},
      {"mkdir empty body", "POST", "/api/drive/files", {.status = 201, .body = ""}, mkdir,
       "mkdir json: error decoding response body"},
      {"mkdir without uid", "POST", "/api/drive/files", {.status = 201, .body = R"({"id":"x"})"}, mkdir, "ok:"},
      {"mkdir uid not a string", "POST", "/api/drive/files", {.status = 201, .body = R"({"uid":7})"}, mkdir, "ok:"},
      {"mkdir dropped", "POST", "/api/drive/files", {.drop = true}, mkdir,
       "mkdir http: error sending request for url (" + files_url + ")"},
      {"upload status", "POST", "/api/drive/files", {.status = 413, .body = "big"}, upload,
       "upload 413 Content Too Large: big"},
      {"upload empty body", "POST", "/api/drive/files", {.status = 201, .body = ""}, upload,
       "json: error decoding response body"},
      {"upload without uid", "POST", "/api/drive/files", {.status = 201, .body = "[]"}, upload, "ok:"},
      {"upload dropped", "POST", "/api/drive/files", {.drop = true}, upload,
       "http: error sending request for url (" + files_url + ")"},
      {"detail status", "GET", "/api/drive/files/u", {.status = 404, .body = R"({"error":"no"})"}, detail,
       R"(detail 404 Not Found: {"error":"no"})"},
      {"detail null downloadUrl", "GET", "/api/drive/files/u",
       {.status = 200, .body = R"({"uid":"u","name":"n","type":"file","downloadUrl":null,"version":1,"updatedAt":"t","size":"1"})"},
       detail, "no downloadUrl"},
      {"detail missing size", "GET", "/api/drive/files/u",
       {.status = 200, .body = R"({"uid":"u","name":"n","type":"file","downloadUrl":"x","version":1,"updatedAt":"t"})"},
       detail, "detail json: error decoding response body"},
      {"detail dropped", "GET", "/api/drive/files/u", {.drop = true}, detail,
       "detail http: error sending request for url (" + files_url + "/u)"},
  };
  // clang-format on
  for (const Case& c : cases) {
    // A fresh connection each time: on a reused one that dies unanswered, the client opens a
    // new connection and sends the request once more, which would hide a dropped answer.
    client = std::make_unique<HttpClient>();
    // The fault is used by the next request matching this method and path.
    service->fail_next(c.method, c.path, c.fault);
    // The NUL case's expected text is built with its length, 35, since a plain literal would stop
    // at the NUL; "a\xff" "b" is split because a hex escape would otherwise take the b as another
    // digit.
    EXPECT_EQ(c.run(), c.error) << c.label;
  }
  // If any case's call never reached the service, its fault would still be armed and this listing
  // would fail.
  EXPECT_EQ(list(), "ok") << "every fault was used up";

  // These fail before any request: a media type with a space gives a mime: prefix and a missing
  // source file gives read: with the system's message, neither with the upload prefix.
  EXPECT_TRUE(
      upload_file(*client, target, source, "x", "text plain", std::nullopt).error().starts_with("mime: "));
  EXPECT_EQ(upload_file(*client, target, dir / "assente", "x", "text/plain", std::nullopt).error(),
            "read: No such file or directory");
  // A scheme other than http, a missing scheme and a token holding CR LF are each refused while
  // the request is built, before any connection.
  EXPECT_EQ(list_remote(*client, {"ftp://127.0.0.1", "t"}, std::nullopt).error(), "list http: builder error");
  EXPECT_EQ(list_remote(*client, {"127.0.0.1:1", "t"}, std::nullopt).error(), "list http: builder error");
  EXPECT_EQ(list_remote(*client, {target.api_base, "t\r\nX-Injected: 1"}, std::nullopt).error(),
            "list http: builder error");
  // With no listener on port 1 the send fails, and the error names the full URL.
  EXPECT_EQ(list_remote(*client, {"http://127.0.0.1:1", "t"}, std::nullopt).error(),
            "list http: error sending request for url (http://127.0.0.1:1/api/drive/files)");
}

// The head promises 50 bytes but only abc follows, so the body cannot be read whole; the failure
// keeps status and reason and quotes nothing, not even the partial abc.
TEST_F(ApiRequestsTest, StatusFailureWithAnUnreadableBodyEndsInAColon) {
  RawPeer peer("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 50\r\n\r\nabc");
  EXPECT_EQ(list_remote(*client, {peer.origin(), "t"}, std::nullopt).error(),
            "list 500 Internal Server Error: ");
}

// Five MiB of varied bytes (i * 7919 % 251 at index i) pass through the sink; more than one chunk
// shows the body is streamed, and the hash shows every byte arrives in order. The content request
// carries none of the service headers. A sink error comes back unchanged, a 404 gives dl 404 Not
// Found without its body, and a dropped answer names the content URL.
TEST_F(ApiRequestsTest, ContentStreamsToTheSinkWithoutServiceHeaders) {
  std::string content(5 << 20, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7919 % 251);
  const std::string uid = service->put_file(std::nullopt, "grande.bin", content);
  auto url = fetch_download_url(*client, target, uid);
  ASSERT_TRUE(url.ok()) << url.error();

  Sha256 received;
  std::uint64_t size = 0, chunks = 0;
  auto fetched = fetch_content(*client, *url, [&](std::string_view chunk) -> Result<void> {
    received.update(chunk);
    size += chunk.size();
    ++chunks;
    return {};
  });
  ASSERT_TRUE(fetched.ok()) << fetched.error();
  EXPECT_EQ(size, content.size());
  EXPECT_EQ(received.hex_digest(), sha256_of(content));
  EXPECT_GT(chunks, 1u);
  auto get = last_request();
  EXPECT_EQ(get.header("Authorization"), std::nullopt);
  EXPECT_EQ(get.header("Origin"), std::nullopt);
  EXPECT_EQ(get.header("Referer"), std::nullopt);

  auto refused = fetch_content(*client, *url,
                               [](std::string_view) -> Result<void> { return fail("write: disco pieno"); });
  EXPECT_EQ(refused.error(), "write: disco pieno");

  service->fail_next("GET", "/content/*", {.status = 404, .body = "not the content"});
  bool wrote = false;
  auto missing = fetch_content(*client, *url, [&](std::string_view) -> Result<void> {
    wrote = true;
    return {};
  });
  EXPECT_EQ(missing.error(), "dl 404 Not Found");
  EXPECT_FALSE(wrote) << "a failed answer's body is never taken as content";
  service->fail_next("GET", "/content/*", {.drop = true});
  // A new client, so the dropped answer is not met on a reused connection, where the request would
  // go out again.
  HttpClient fresh;
  EXPECT_EQ(fetch_content(fresh, *url, [](std::string_view) -> Result<void> { return {}; }).error(),
            "dl http: error sending request for url (" + *url + ")");
}

// Ten of the promised hundred bytes arrive, so the failure comes while reading the body and says
// dl body rather than dl http.
TEST_F(ApiRequestsTest, ContentCutShortIsABodyFailure) {
  RawPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
  auto fetched =
      fetch_content(*client, peer.origin() + "/c", [](std::string_view) -> Result<void> { return {}; });
  EXPECT_EQ(fetched.error(), "dl body: error reading response body");
}

// Schemes are checked on the first URL and on each redirect: file in either case and a bare path
// fail at build time, a redirect to file or ftp fails as a send error naming the first URL, and
// the sink is never called. A redirect to an http address is followed and its content delivered.
TEST_F(ApiRequestsTest, OnlyHttpAndHttpsAreEverFetched) {
  bool wrote = false;
  auto sink = [&](std::string_view) -> Result<void> {
    wrote = true;
    return {};
  };
  EXPECT_EQ(fetch_content(*client, "file:///etc/passwd", sink).error(), "dl http: builder error");
  EXPECT_EQ(fetch_content(*client, "FILE:///etc/passwd", sink).error(), "dl http: builder error");
  EXPECT_EQ(fetch_content(*client, "/etc/passwd", sink).error(), "dl http: builder error");
  {
    RawPeer peer("HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n");
    auto redirected = fetch_content(*client, peer.origin() + "/c", sink);
    EXPECT_EQ(redirected.error(), "dl http: error sending request for url (" + peer.origin() + "/c)");
  }
  {
    RawPeer peer("HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/x\r\nContent-Length: 0\r\n\r\n");
    EXPECT_FALSE(list_remote(*client, {peer.origin(), "t"}, std::nullopt).ok());
  }
  EXPECT_FALSE(wrote);

  // A redirect to another http address is followed.
  const std::string uid = service->put_file(std::nullopt, "a.txt", "ciao");
  const std::string url = fetch_download_url(*client, target, uid).value();
  RawPeer peer("HTTP/1.1 302 Found\r\nLocation: " + url +
               "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  std::string got;
  ASSERT_TRUE(fetch_content(*client, peer.origin() + "/c", [&](std::string_view chunk) -> Result<void> {
                got += chunk;
                return {};
              }).ok());
  EXPECT_EQ(got, "ciao");
}

// Five listings on one client open one new connection between them, so the connection is kept and
// reused.
TEST_F(ApiRequestsTest, OneClientReusesItsConnection) {
  const auto before = service->connection_count();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(list_remote(*client, target, std::nullopt).ok());
  EXPECT_EQ(service->connection_count() - before, 1u);
}

// A trickle, a stall and an oversized answer through a whole pull pass: hostile_test.cpp.
TEST_F(ApiRequestsTest, ContentHasNoDeadlineButAMinimumPace) {
  // short_limits sets the floor shown in the expected text, 64 bytes a second over 2 s. The steady
  // case sends 30 pieces of 1000 bytes 80 ms apart, about 2.4 s in all but 12500 bytes a second,
  // so it passes; the delayed case sends nothing for 4 s and fails with the pace error.
  client = std::make_unique<HttpClient>(testing::short_limits());
  const std::string uid = service->put_file(std::nullopt, "a.bin", "x");
  const std::string url = fetch_download_url(*client, target, uid).value();
  struct Case {
    std::string label;
    Fault fault;
    std::string error;  // empty: the content arrives whole
  };
  const std::string steady(30000, 's');
  const std::vector<Case> cases = {
      {"steady for longer than a small answer's deadline",
       {.status = 200, .body = steady, .trickle_bytes = 1000, .trickle_pause = std::chrono::milliseconds(80)},
       ""},
      {"no answer",
       {.delay = std::chrono::seconds(4)},
       "dl http: error sending request for url (" + url + "): slower than 64 bytes a second for 2 s"},
  };
  for (const Case& c : cases) {
    service->fail_next("GET", "/content/*", c.fault);
    std::string got;
    auto fetched = fetch_content(*client, url, [&](std::string_view chunk) -> Result<void> {
      got += chunk;
      return {};
    });
    if (c.error.empty()) {
      ASSERT_TRUE(fetched.ok()) << c.label << ": " << fetched.error();
      EXPECT_EQ(got, steady) << c.label;
    } else {
      EXPECT_EQ(fetched.ok() ? std::string("ok") : fetched.error(), c.error) << c.label;
    }
  }
}

// Quotes are cut at kQuotedBodyBytes: a body of exactly that length is quoted whole, and a longer
// one, even 50 MiB, is cut with … added. The Latin-1 case turns each 0xE8 byte into a two-byte
// UTF-8 è, and the quote keeps 127 whole è after the a, 255 bytes, never half of one. After all
// four failures the same client still lists.
TEST_F(ApiRequestsTest, AFailureQuotesOnlyTheStartOfItsBody) {
  struct Case {
    std::string label;
    Fault fault;
    std::string quoted;
  };
  const std::string quoted_limit(kQuotedBodyBytes, 'q');
  const std::vector<Case> cases = {
      {"a short body whole", {.status = 500, .body = "guasto"}, "guasto"},
      {"exactly the quoted length", {.status = 500, .body = quoted_limit}, quoted_limit},
      {"fifty megabytes", {.status = 500, .body = std::string(50 << 20, 'q')}, quoted_limit + "…"},
      {"cut on a character",
       {.status = 500,
        .body = "a" + std::string(300, '\xe8'),
        .content_type = "text/plain; charset=ISO-8859-1"},
       "a" +
           [] {
             std::string accents;
             for (int i = 0; i < 127; ++i) accents += "è";
             return accents;
           }() +
           "…"},
  };
  for (const Case& c : cases) {
    service->fail_next("GET", "/api/drive/files", c.fault);
    EXPECT_EQ(list_remote(*client, target, std::nullopt).error(),
              "list 500 Internal Server Error: " + c.quoted)
        << c.label;
  }
  EXPECT_TRUE(list_remote(*client, target, std::nullopt).ok()) << "the client is still good";
}

// Each case sends a listing answer with extra bytes past its length on the same connection, at one
// of three moments, then makes one more call that must succeed and open exactly one new
// connection, so the client never reads the extra bytes as the next answer.
TEST_F(ApiRequestsTest, AnAnswerLongerThanItsLengthCostsNoOtherRequest) {
  const std::string uid = service->put_file(std::nullopt, "a.txt", "ciao");
  const std::string listing = R"({"files":[]})";
  // When the bytes beyond the listing's answer reach the client.
  enum class Junk { kWithTheAnswer, kBeforeTheNextRequest, kAfterTheNextRequestWentOut };
  struct Case {
    std::string label;
    Junk junk;
    std::function<std::string()> next;
  };
  auto details = [&] {
    auto url = fetch_download_url(*client, target, uid);
    return url.ok() ? std::string("ok") : url.error();
  };
  auto folder = [&] {
    auto made = create_folder(*client, target, "dopo", std::nullopt);
    return made.ok() ? std::string("ok") : made.error();
  };
  // A folder creation is never sent twice, so only bytes seen before it goes out can spare it; a GET
  // that met them in place of its answer goes once more.
  const std::vector<Case> cases = {
      {"with the answer", Junk::kWithTheAnswer, details},
      {"before the next request", Junk::kBeforeTheNextRequest, folder},
      {"after the next request went out", Junk::kAfterTheNextRequestWentOut, details},
  };
  for (const Case& c : cases) {
    // A listing first leaves an idle connection open, so the overlong answer travels on a reused
    // connection and the counts taken next see only the following call's new one.
    ASSERT_TRUE(list_remote(*client, target, std::nullopt).ok());
    std::promise<void> release;
    Fault fault{.status = 200, .body = listing, .overlong = "left over from the listing"};
    if (c.junk == Junk::kBeforeTheNextRequest) fault.overlong_release = release.get_future().share();
    if (c.junk == Junk::kAfterTheNextRequestWentOut) fault.overlong_after_next_request = true;
    service->fail_next("GET", "/api/drive/files", fault);
    const auto connections = service->connection_count();
    const auto junk_sent = service->overlong_sent();
    ASSERT_TRUE(list_remote(*client, target, std::nullopt).ok()) << c.label;
    if (c.junk == Junk::kBeforeTheNextRequest) {
      // The client has taken its whole answer; the bytes come after it, and wait at the client's end.
      release.set_value();
      // Waits until the service reports the extra bytes sent, so they sit at the client before the
      // folder request goes out.
      ASSERT_TRUE(testing::eventually([&] { return service->overlong_sent() > junk_sent; })) << c.label;
    }
    EXPECT_EQ(c.next(), "ok") << c.label;
    EXPECT_TRUE(testing::eventually([&] { return service->overlong_sent() > junk_sent; }))
        << c.label << ": the bytes went out";
    EXPECT_EQ(service->connection_count() - connections, 1u)
        << c.label << ": the connection is not used again";
  }
}

}  // namespace
}  // namespace quelto::sync
