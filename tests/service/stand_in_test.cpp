// The stand-in's own main behaviours, seen from an ordinary HTTP client over loopback.
#include "stand_in.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "drive_journal.h"

namespace quelto::stand_in {
namespace {

using Json = nlohmann::json;

// Each test gets its own service, started with default Options: a temporary drive that goes away
// with the service, any free loopback port, and the default email and password.
class StandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = StandIn::start({});
    ASSERT_TRUE(started.ok()) << started.error();
    service = std::move(started.value());
    // The token comes straight from the service rather than from a sign-in, so every test but the
    // sign-in one skips the login route.
    token = service->issue_token();
  }

  // Built afresh on each call with the fixture's token as a default Authorization header, so every
  // request through it is signed in.
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", service->port());
    c.set_default_headers({{"Authorization", "Bearer " + token}});
    return c;
  }

  // The query is appended as given, so callers pass the leading "?" themselves, as in
  // "?parentId=UID"; an empty query lists the top of the drive.
  Json list(const std::string& query = "") {
    auto res = client().Get("/api/drive/files" + query);
    EXPECT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    return Json::parse(res->body);
  }

  std::unique_ptr<StandIn> service;
  std::string token;
};

// Passing false keeps a '+' as a '+' instead of turning it into a space, which matters for a token
// value that may contain one.
std::string decode_component(const std::string& text) { return httplib::detail::decode_url(text, false); }

// One request over a plain socket, answered in full: the HTTP client of these tests decodes
// percent-escapes in header values, which would hide how the service wrote them.
std::string raw_exchange(int port, const std::string& request) {
  // Failures are not reported: a failed connect or a short send gives an empty answer, which the
  // callers' checks on the answer's start or end then reject.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  // The read loop below ends only when the service closes the connection, so every request sent
  // here asks for "Connection: close".
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;)
      answer.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return answer;
}

// The wrong password must get a 401 with the service's error text and no cookie; the right one is
// then sent over a raw socket so the Set-Cookie header is read exactly as written.
TEST_F(StandInTest, SignInSetsTheTokenCookieThatAuthorizesLaterCalls) {
  httplib::Client anonymous("127.0.0.1", service->port());
  auto wrong = anonymous.Post("/api/auth/login", R"({"email":"utente@example.com","password":"no"})",
                              "application/json");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  EXPECT_EQ(Json::parse(wrong->body)["error"], "Email o password errati");
  EXPECT_FALSE(wrong->has_header("Set-Cookie"));

  const std::string credentials = Json{{"email", service->email()}, {"password", service->password()}}.dump();
  const std::string answer = raw_exchange(service->port(),
                                          "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                          "Content-Type: application/json\r\nContent-Length: " +
                                              std::to_string(credentials.size()) + "\r\n\r\n" + credentials);
  ASSERT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_EQ(Json::parse(answer.substr(answer.find("\r\n\r\n") + 4))["user"]["email"], service->email());
  const auto cookie_at = answer.find("\r\nSet-Cookie: ");
  ASSERT_NE(cookie_at, std::string::npos) << answer;
  // cookie_at points at the "\r\n" before "Set-Cookie: ", so the value starts 2 + 12 = 14 bytes
  // later; the end is searched from cookie_at + 2 so that leading "\r\n" is not found again.
  const std::string cookie =
      answer.substr(cookie_at + 14, answer.find("\r\n", cookie_at + 2) - cookie_at - 14);
  ASSERT_TRUE(cookie.starts_with("quelto_token=")) << cookie;
  ASSERT_TRUE(cookie.ends_with("; Path=/; HttpOnly")) << cookie;
  // "quelto_token=" is 13 characters, so the value runs from there up to the first ';', which
  // starts "; Path=/; HttpOnly".
  const std::string value = cookie.substr(13, cookie.find(';') - 13);
  EXPECT_EQ(value.find_first_of("+/="), std::string::npos) << "characters that need it are percent-encoded";

  httplib::Client signed_in("127.0.0.1", service->port());
  // The cookie value, once percent-decoded, must be a token the service accepts as a Bearer token.
  signed_in.set_default_headers({{"Authorization", "Bearer " + decode_component(value)}});
  EXPECT_EQ(signed_in.Get("/api/drive/files")->status, 200);
  EXPECT_EQ(signed_in.Post("/api/auth/logout", "", "application/json")->status, 200);
  // The same token that listed with 200 before the logout must now get 401.
  EXPECT_EQ(signed_in.Get("/api/drive/files")->status, 401) << "signing out ends the token";
}

// Each case is one route with a missing header, an unknown token, or a good token without its
// "Bearer " prefix; all must get 401 with the same error text.
TEST_F(StandInTest, EveryApiCallButSignInNeedsAValidBearerToken) {
  const std::string uid = service->put_file(std::nullopt, "a.txt", "abc");
  struct Case {
    std::string method, path, authorization;
  };
  for (const Case& c : std::vector<Case>{{"GET", "/api/drive/files", ""},
                                         {"GET", "/api/drive/files", "Bearer nope"},
                                         {"GET", "/api/drive/files", token},  // no "Bearer "
                                         {"POST", "/api/drive/files", ""},
                                         {"GET", "/api/drive/files/" + uid, ""},
                                         {"PUT", "/api/drive/files/" + uid, ""},
                                         {"POST", "/api/drive/share", ""},
                                         {"POST", "/api/auth/logout", ""}}) {
    httplib::Client anonymous("127.0.0.1", service->port());
    httplib::Headers headers;
    if (!c.authorization.empty()) headers.emplace("Authorization", c.authorization);
    // Any method other than GET or PUT is sent as a POST, with the same "{}" body as the PUT.
    auto res = c.method == "GET"   ? anonymous.Get(c.path, headers)
               : c.method == "PUT" ? anonymous.Put(c.path, headers, "{}", "application/json")
                                   : anonymous.Post(c.path, headers, "{}", "application/json");
    ASSERT_TRUE(res) << c.method << " " << c.path;
    EXPECT_EQ(res->status, 401) << c.method << " " << c.path;
    EXPECT_EQ(Json::parse(res->body)["error"], "Non autorizzato");
  }
  // None of the refused requests may have changed the file, the PUT included.
  EXPECT_EQ(service->content(uid), "abc");
}

TEST_F(StandInTest, UploadByNameReplacesTheContentKeepingTheUid) {
  // A JSON body with a name on this route creates a folder (201); a multipart body on the same
  // route is an upload.
  auto made = client().Post("/api/drive/files", R"({"name":"docs","parentId":null})", "application/json");
  ASSERT_EQ(made->status, 201);
  const std::string folder = Json::parse(made->body)["uid"];

  auto upload = [&](const std::string& content) {
    // The file part carries the name and content type; parentId travels as a text part with no
    // filename.
    httplib::MultipartFormDataItems form = {{"file", content, "nota.txt", "text/plain"},
                                            {"parentId", folder, "", ""}};
    auto res = client().Post("/api/drive/files", form);
    EXPECT_TRUE(res);
    return Json::parse(res->body);
  };
  Json first = upload("uno");
  Json second = upload("dueeee");
  // Taken right after the second upload, before the listings and updates below add their own
  // requests to the log.
  const auto logged = service->requests().back();
  EXPECT_EQ(second["uid"], first["uid"]);
  EXPECT_EQ(second["version"], 2);
  EXPECT_NE(second["updatedAt"], first["updatedAt"]);
  // The item's size is written as a string, while storage.used below is a number.
  EXPECT_EQ(second["size"], "6");

  Json listing = list("?parentId=" + folder);
  ASSERT_EQ(listing["files"].size(), 1u);
  EXPECT_EQ(listing["files"][0]["name"], "nota.txt");
  EXPECT_EQ(listing["files"][0]["mimeType"], "text/plain");
  EXPECT_EQ(listing["files"][0]["isFavorite"], false);
  EXPECT_EQ(listing["breadcrumb"], Json::parse(R"([{"uid":")" + folder + R"(","name":"docs"}])"));
  // Only the live content counts: 6 bytes for "dueeee"; the replaced "uno" adds nothing.
  EXPECT_EQ(listing["storage"]["used"], 6);
  EXPECT_EQ(service->content(first["uid"]), "dueeee");
  // The storage figure follows the trash both ways.
  const std::string item_path = "/api/drive/files/" + first["uid"].get<std::string>();
  ASSERT_EQ(client().Put(item_path, R"({"isDeleted":true})", "application/json")->status, 200);
  EXPECT_EQ(list("?parentId=" + folder)["storage"]["used"], 0);
  ASSERT_EQ(client().Put(item_path, R"({"isDeleted":false})", "application/json")->status, 200);
  EXPECT_EQ(list("?parentId=" + folder)["storage"]["used"], 6);

  // The logged parts are the second upload's: its file part holds "dueeee" (6 bytes) and its
  // parentId part holds the folder's uid as text.
  ASSERT_EQ(logged.parts.size(), 2u);
  EXPECT_EQ(logged.parts[0].name, "file");
  EXPECT_EQ(logged.parts[0].filename, "nota.txt");
  EXPECT_EQ(logged.parts[0].size, 6u);
  EXPECT_EQ(logged.parts[1].value, folder);
  // A parentId that names no folder is a 404, not an empty listing.
  EXPECT_EQ(client().Get("/api/drive/files?parentId=nope")->status, 404);
}

// A name is matched within its folder only: n.txt in folder "a" is a separate file, while a second
// put at the top replaces the first and makes version 2.
TEST_F(StandInTest, AnUploadReplacesOnlyTheLiveFileOfThatNameInItsFolder) {
  const std::string folder = service->add_folder(std::nullopt, "a");
  const std::string top = service->put_file(std::nullopt, "n.txt", "1");
  EXPECT_NE(service->put_file(folder, "n.txt", "2"), top);
  EXPECT_EQ(service->put_file(std::nullopt, "n.txt", "3"), top);
  EXPECT_EQ(service->drive().get(top)->version, 2);

  // A file in the trash is no longer the one of its name: the next put makes a new uid and leaves
  // the trashed file's "3" alone.
  ASSERT_TRUE(service->drive().update(top, true, std::nullopt));
  const std::string fresh = service->put_file(std::nullopt, "n.txt", "4");
  EXPECT_NE(fresh, top);
  EXPECT_EQ(service->content(top), "3");
  // Back from the trash, the older file of the name is the one an upload replaces again.
  ASSERT_TRUE(service->drive().update(top, false, std::nullopt));
  // Restored, top is the older live file of the name, so it is replaced, and fresh keeps "4".
  EXPECT_EQ(service->put_file(std::nullopt, "n.txt", "5"), top);
  EXPECT_EQ(service->content(fresh), "4");
}

// put_file_beside leaves two live files named n.txt; put_file then replaces the older one.
TEST_F(StandInTest, TestsCanLeaveTwoFilesOfOneNameAndRenameAnItem) {
  const std::string older = service->put_file(std::nullopt, "n.txt", "1");
  const std::string newer = service->put_file_beside(std::nullopt, "n.txt", "2");
  EXPECT_NE(newer, older);
  const Json files = list()["files"];
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0]["uid"], older) << "listed in the order they were made";
  EXPECT_EQ(service->put_file(std::nullopt, "n.txt", "3"), older) << "an upload replaces the older";

  // Once the older file is renamed to m.txt, the newer one is the only n.txt, and each name's put
  // reaches its own file; renaming an unknown uid returns false.
  ASSERT_TRUE(service->drive().rename(older, "m.txt"));
  EXPECT_EQ(service->drive().get(older)->name, "m.txt");
  EXPECT_EQ(service->put_file(std::nullopt, "n.txt", "4"), newer);
  EXPECT_EQ(service->put_file(std::nullopt, "m.txt", "5"), older);
  EXPECT_FALSE(service->drive().rename("nope", "x"));
}

// The listing's time ends in "Z"; with the switch on, the details of the same item must carry that
// time with "Z" swapped for "+00:00", while listings stay unchanged.
TEST_F(StandInTest, ItemAnswersCanSpellTheirTimeWithAnOffset) {
  const std::string uid = service->put_file(std::nullopt, "n.txt", "1");
  const std::string listed = list()["files"][0]["updatedAt"];
  ASSERT_TRUE(listed.ends_with("Z")) << listed;
  service->spell_item_times_with_offset(true);
  const std::string offset = listed.substr(0, listed.size() - 1) + "+00:00";
  EXPECT_EQ(Json::parse(client().Get("/api/drive/files/" + uid)->body)["updatedAt"], offset);
  EXPECT_EQ(list()["files"][0]["updatedAt"], listed) << "listings keep theirs";
  httplib::MultipartFormDataItems form = {{"file", "2", "n.txt", "text/plain"}};
  const Json uploaded = Json::parse(client().Post("/api/drive/files", form)->body);
  EXPECT_TRUE(uploaded["updatedAt"].get<std::string>().ends_with("+00:00"));
  // content_path must follow the item's current download_key, so a fault set on it hits that one
  // file's content request.
  EXPECT_EQ(service->content_path(uid), "/content/" + service->drive().get(uid)->download_key);
}

TEST_F(StandInTest, DetailsGiveADownloadUrlServedWithoutHeaders) {
  // 3 << 20 is 3 MiB of 'x', checked byte for byte after the download.
  const std::string content(3 << 20, 'x');
  const std::string uid = service->put_file(std::nullopt, "grande.bin", content);
  auto details = Json::parse(client().Get("/api/drive/files/" + uid)->body);
  // The downloadUrl is absolute under the service's origin; stripping the origin gives the path,
  // fetched by a client that sends no Authorization header.
  const std::string url = details["downloadUrl"];
  const std::string prefix = service->origin();
  ASSERT_TRUE(url.starts_with(prefix)) << url;
  httplib::Client plain("127.0.0.1", service->port());
  auto res = plain.Get(url.substr(prefix.size()));
  ASSERT_EQ(res->status, 200);
  EXPECT_EQ(res->body, content);
  EXPECT_EQ(plain.Get("/content/unknown")->status, 404);

  EXPECT_EQ(client().Put("/api/drive/files/" + uid, R"({"isFavorite":true})", "application/json")->status,
            200);
  EXPECT_EQ(list()["files"][0]["isFavorite"], true);
  // The share answer's URL must sit under the same origin as the service.
  auto share =
      client().Post("/api/drive/share", R"({"fileUid":")" + uid + R"(","isPublic":true,"expiresIn":168})",
                    "application/json");
  EXPECT_TRUE(Json::parse(share->body)["shareUrl"].get<std::string>().starts_with(prefix));
  EXPECT_EQ(client().Put("/api/drive/files/" + uid, R"({"isDeleted":true})", "application/json")->status,
            200);
  EXPECT_TRUE(list()["files"].empty());
  // The same download path that served 3 MiB before the trash must now get 404.
  EXPECT_EQ(plain.Get(url.substr(prefix.size()))->status, 404) << "trashed content is no longer served";
}

// Two faults on exactly "/api/drive/files": "/api/drive/files/x" is another path, so it gets its
// normal 404 for an unknown uid. The third listing is answered normally again.
TEST_F(StandInTest, FaultsHitTheNextRequestsOfTheirRouteOnly) {
  service->fail_next("GET", "/api/drive/files", {.status = 503, .body = R"({"error":"giù"})"}, 2);
  EXPECT_EQ(client().Get("/api/drive/files/x")->status, 404) << "another route is not affected";
  EXPECT_EQ(client().Get("/api/drive/files")->status, 503);
  EXPECT_EQ(client().Get("/api/drive/files")->body, R"({"error":"giù"})");
  EXPECT_EQ(client().Get("/api/drive/files")->status, 200);

  // The "*" matches every path starting with "/api/drive/"; the dropped connection gives the
  // client no response at all.
  service->fail_next("GET", "/api/drive/*", {.drop = true});
  auto dropped = client().Get("/api/drive/files");
  EXPECT_FALSE(dropped) << "the connection closes without an answer";
  EXPECT_EQ(client().Get("/api/drive/files")->status, 200);

  // With status 0 the fault only delays: after at least 300 ms the folder is still made (201).
  service->fail_next("POST", "/api/drive/files", {.delay = std::chrono::milliseconds(300)});
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(client().Post("/api/drive/files", R"({"name":"lento"})", "application/json")->status, 201);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(300));
}

TEST_F(StandInTest, FaultsTrickleABodyOrSendMoreThanItsLength) {
  // Ten bytes at 3 per piece go out as 3, 3, 3, 1: four pieces with three 50 ms pauses between
  // them, so at least 150 ms.
  service->fail_next("GET", "/api/drive/files",
                     {.status = 200,
                      .body = "0123456789",
                      .trickle_bytes = 3,
                      .trickle_pause = std::chrono::milliseconds(50)});
  const auto before = std::chrono::steady_clock::now();
  auto trickled = client().Get("/api/drive/files");
  ASSERT_TRUE(trickled);
  EXPECT_EQ(trickled->body, "0123456789");
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(150)) << "three pauses";

  // The header still announces Content-Length: 2 for "{}"; the extra text follows in the same
  // write. A raw socket is used because an HTTP client reads only the announced bytes, and
  // "Connection: close" lets the read end.
  service->fail_next("GET", "/api/drive/files", {.status = 200, .body = "{}", .overlong = "HTTP/1.1 junk"});
  const std::string token_header = "Authorization: Bearer " + token + "\r\n";
  const std::string answer =
      raw_exchange(service->port(), "GET /api/drive/files HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                                        token_header + "\r\n");
  EXPECT_NE(answer.find("Content-Length: 2\r\n"), std::string::npos) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\n{}HTTP/1.1 junk")) << answer;
}

// One kept-alive client sends three listings with an empty parentId (404 each) and one folder
// creation, all on a single connection, so the count rises by exactly 1.
TEST_F(StandInTest, LogsEveryRequestAndCountsConnections) {
  service->clear_log();
  const auto connections = service->connection_count();
  httplib::Client kept = client();
  kept.set_keep_alive(true);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(kept.Get("/api/drive/files?parentId=")->status, 404);
  ASSERT_EQ(kept.Post("/api/drive/files", R"({"name":"a","parentId":null})", "application/json")->status,
            201);
  EXPECT_EQ(service->connection_count() - connections, 1u);
  const auto log = service->requests();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].path, "/api/drive/files");
  EXPECT_TRUE(log[0].has_query);
  EXPECT_EQ(log[0].query, "parentId=");
  // The header lookup ignores case: the stored name is matched by "authorization".
  EXPECT_EQ(log[0].header("authorization"), "Bearer " + token);
  EXPECT_EQ(log[3].body, R"({"name":"a","parentId":null})");
  // {"name":"a","parentId":null} is 28 bytes, and it was logged whole as a plain non-multipart
  // body.
  EXPECT_EQ(log[3].body_size, 28u);
}

// A data directory of the caller's keeps the drive: started again there, the service lists what it
// held (uids, versions, times, trash, favourites, replaced contents), and an upload goes on from it.
TEST(StandInDataDirTest, AStartOnTheSameDataDirectoryGoesOnWithTheDrive) {
  // The directory is set by the caller, so the service keeps it (and its drive.journal) after it
  // stops, and the next start reads it back.
  const auto dir = std::filesystem::temp_directory_path() / ("quelto-kept-drive-" + random_hex(6));
  Options options;
  options.data_dir = dir;
  std::string folder, nota, vecchia;
  Json before;
  // Each running service is asked for a token of its own, and the listing is taken at the top or
  // inside the given folder.
  auto listing = [](StandIn& service, const std::optional<std::string>& parent) {
    httplib::Client c("127.0.0.1", service.port());
    c.set_default_headers({{"Authorization", "Bearer " + service.issue_token()}});
    auto res = c.Get("/api/drive/files" + (parent ? "?parentId=" + *parent : std::string()));
    EXPECT_TRUE(res && res->status == 200);
    return res ? Json::parse(res->body) : Json();
  };
  {
    auto first = StandIn::start(options);
    ASSERT_TRUE(first.ok()) << first.error();
    StandIn& service = **first;
    folder = service.add_folder(std::nullopt, "docs");
    nota = service.put_file(folder, "nota.txt", "uno", "text/plain");
    // The same name in the same folder gives back nota, now at version 2 with content "dueeee".
    ASSERT_EQ(service.put_file(folder, "nota.txt", "dueeee", "text/plain"), nota);
    vecchia = service.put_file(std::nullopt, "vecchia.txt", "x");
    // The file is renamed, then trashed, and the folder is marked as a favourite, so the restart
    // must bring back renames, trash and favourites too.
    ASSERT_TRUE(service.drive().rename(vecchia, "cestinata.txt"));
    ASSERT_TRUE(service.drive().update(vecchia, true, std::nullopt));
    ASSERT_TRUE(service.drive().update(folder, std::nullopt, true));
    before = {listing(service, std::nullopt), listing(service, folder)};
  }
  {
    auto second = StandIn::start(options);
    ASSERT_TRUE(second.ok()) << second.error();
    StandIn& service = **second;
    // Both listings after the restart must equal those taken before it, field for field.
    EXPECT_EQ((Json{listing(service, std::nullopt), listing(service, folder)}), before);
    EXPECT_EQ(before[0]["files"].size(), 1u) << "the trashed file stays out of the listing";
    EXPECT_EQ(before[1]["files"][0]["version"], 2);
    EXPECT_EQ(service.content(nota), "dueeee");
    ASSERT_TRUE(service.drive().get(vecchia));
    EXPECT_EQ(service.drive().get(vecchia)->name, "cestinata.txt");
    EXPECT_TRUE(service.drive().get(vecchia)->is_deleted);
    // An upload after the restart continues from the kept version: 2 becomes 3.
    EXPECT_EQ(service.put_file(folder, "nota.txt", "tre"), nota);
    EXPECT_EQ(service.drive().get(nota)->version, 3);
  }
  // A third start checks that the change made during the second run was kept as well.
  auto third = StandIn::start(options);
  ASSERT_TRUE(third.ok()) << third.error();
  EXPECT_EQ((*third)->content(nota), "tre");
  // The service is destroyed before the directory is removed, since a caller's directory is left
  // for the caller to delete.
  third.value().reset();
  std::filesystem::remove_all(dir);
}

// The journal's lines: a last one cut short by a stop is left out, any other bad one is refused.
TEST(StandInDataDirTest, AJournalLineThatIsNoEntryIsRefusedUnlessCutShortAtTheEnd) {
  // The directory is made first, because the journal is written here before any service starts.
  const auto dir = std::filesystem::temp_directory_path() / ("quelto-kept-drive-" + random_hex(6));
  std::filesystem::create_directories(dir);
  const std::string whole = journal_line(1, Item{.uid = "u1", .name = "a", .type = "folder"});
  struct Case {
    std::string journal;
    std::string error;  // empty: starts, with folder "a"
  };
  for (const Case& c : std::vector<Case>{{whole, ""},
                                         {whole + whole.substr(0, 20), ""},
                                         {"{}\n" + whole, "line 1"},
                                         {whole + "not json\n", "line 2"}}) {
    // The same directory is reused, so each case truncates the journal before writing its own.
    std::ofstream(dir / "drive.journal", std::ios::binary | std::ios::trunc) << c.journal;
    Options options;
    options.data_dir = dir;
    // The service started in one case is destroyed at the end of that loop pass, before the next
    // case rewrites the journal.
    auto started = StandIn::start(options);
    if (c.error.empty()) {
      ASSERT_TRUE(started.ok()) << c.journal << ": " << started.error();
      ASSERT_TRUE((*started)->drive().get("u1")) << c.journal;
      EXPECT_EQ((*started)->drive().get("u1")->name, "a");
    } else {
      ASSERT_FALSE(started.ok()) << c.journal;
      EXPECT_NE(started.error().find(c.error), std::string::npos) << started.error();
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quelto::stand_in
