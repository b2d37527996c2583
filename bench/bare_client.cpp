// bench_bare_client: the baselines of the benchmarks, and their fixtures. It sends the service
// the same requests as the engine (same addresses, headers and bodies) with nothing around them:
// one libcurl handle for the whole run, so one kept-alive connection, no hashing, no database,
// no events. Each command prints one JSON line.
//
//   login ORIGIN EMAIL PASSWORD        the sign-in token, as the interface would get it
//   push-tree ORIGIN TOKEN DIR         every file of DIR as a batch of pushes sends it: for each
//                                      file, each level of its folder found from the top and created
//                                      when missing, its folder looked through, then the upload; the
//                                      listings shared for two seconds as the engine shares them
//   upload ORIGIN TOKEN FILE           one upload at the top of the drive, streamed from the file
//   download ORIGIN TOKEN NAME OUT     the details and the content of the top-level file NAME
//   list-tree ORIGIN TOKEN             every folder of the drive listed, as a pull pass lists them;
//                                      also the size of the longest listing answer
//   seed-tree ORIGIN TOKEN FOLDERS FILES LOCAL DB
//                                      FOLDERS folders of FILES small files each, uploaded; the same
//                                      files written under LOCAL and recorded in the state database
//                                      DB as a completed pull would have recorded them
//   seed-folder ORIGIN TOKEN NAME FILES
//                                      one folder NAME at the top of the drive holding FILES small
//                                      files, uploaded in an order unlike their names' order
#include <curl/curl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sync/api_requests.h"
#include "sync/sha256.h"
#include "sync/state_db.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& text) {
  std::cerr << "bench_bare_client: " << text << "\n";
  std::exit(1);
}

size_t append_body(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

size_t write_file(char* data, size_t size, size_t count, void* out) {
  return std::fwrite(data, size, count, static_cast<FILE*>(out)) * size;
}

size_t find_token(char* data, size_t size, size_t count, void* out) {
  const std::string line(data, size * count);
  const std::string prefix = "set-cookie: quelto_token=";
  if (line.size() > prefix.size() &&
      std::equal(prefix.begin(), prefix.end(), line.begin(),
                 [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
    const std::string value = line.substr(prefix.size(), line.find(';') - prefix.size());
    int length = 0;
    char* decoded = curl_easy_unescape(nullptr, value.c_str(), static_cast<int>(value.size()), &length);
    static_cast<std::string*>(out)->assign(decoded, static_cast<size_t>(length));
    curl_free(decoded);
  }
  return size * count;
}

// One handle, so every request after the first reuses the connection.
class Client {
 public:
  Client(std::string origin, std::string token)
      : curl_(curl_easy_init()), origin_(std::move(origin)), token_(std::move(token)) {}
  ~Client() { curl_easy_cleanup(curl_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  long requests() const { return requests_; }
  CURL* handle() { return curl_; }

  // The items of a folder (none: the top).
  Json list(const std::optional<std::string>& parent) {
    std::string path = "/api/drive/files";
    if (parent) path += "?parentId=" + quelto::sync::encode_component(*parent);
    const std::string body = send("GET", path);
    largest_listing_ = std::max(largest_listing_, body.size());
    return Json::parse(body)["files"];
  }
  // The size in bytes of the longest listing answer so far.
  std::size_t largest_listing() const { return largest_listing_; }

  std::string create_folder(const std::string& name, const std::optional<std::string>& parent) {
    const Json body = {{"name", name}, {"parentId", parent ? Json(*parent) : Json(nullptr)}};
    return Json::parse(send("POST", "/api/drive/files", body.dump()))["uid"];
  }

  // Uploads from a file (streamed by libcurl) or from memory.
  Json upload(const std::string& name, const std::optional<std::string>& parent, const fs::path* file,
              std::string_view content = {}) {
    curl_mime* form = curl_mime_init(curl_);
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_name(part, "file");
    if (file) {
      curl_mime_filedata(part, file->c_str());
    } else {
      curl_mime_data(part, content.data(), content.size());
    }
    curl_mime_filename(part, name.c_str());
    curl_mime_type(part, "application/octet-stream");
    if (parent) {
      part = curl_mime_addpart(form);
      curl_mime_name(part, "parentId");
      curl_mime_data(part, parent->c_str(), CURL_ZERO_TERMINATED);
    }
    const std::string answer = send("POST", "/api/drive/files", std::nullopt, form);
    curl_mime_free(form);
    return Json::parse(answer);
  }

  std::string download_url(const std::string& uid) {
    return Json::parse(send("GET", "/api/drive/files/" + quelto::sync::encode_component(uid)))["downloadUrl"];
  }

  // The content request carries none of the service's headers.
  void download(const std::string& url, FILE* out) {
    reset();
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, write_file);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, out);
    perform(url);
  }

  std::string login(const std::string& email, const std::string& password) {
    std::string token;
    reset();
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, find_token);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &token);
    send("POST", "/api/auth/login", Json{{"email", email}, {"password", password}}.dump(), nullptr, false);
    if (token.empty()) die("the sign-in answer set no token");
    return token;
  }

 private:
  void reset() {
    // Resetting the options keeps the connection cache, so the connection stays open.
    curl_easy_reset(curl_);
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  }

  std::string send(const std::string& method, const std::string& path,
                   const std::optional<std::string>& json = std::nullopt, curl_mime* form = nullptr,
                   bool fresh_options = true) {
    if (fresh_options) reset();
    const std::string url = origin_ + path;
    std::string body;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, ("Authorization: Bearer " + token_).c_str());
    headers = curl_slist_append(headers, ("Origin: " + origin_).c_str());
    headers = curl_slist_append(headers, ("Referer: " + origin_ + "/dashboard/drive").c_str());
    if (json) headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body);
    if (form) {
      curl_easy_setopt(curl_, CURLOPT_MIMEPOST, form);
    } else if (json) {
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json->size()));
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, json->data());
    }
    curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method.c_str());
    perform(method + " " + url);
    curl_slist_free_all(headers);
    return body;
  }

  void perform(const std::string& what) {
    ++requests_;
    const CURLcode code = curl_easy_perform(curl_);
    if (code != CURLE_OK) die(what + ": " + curl_easy_strerror(code));
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) die(what + ": status " + std::to_string(status));
  }

  CURL* curl_;
  std::string origin_;
  std::string token_;
  long requests_ = 0;
  std::size_t largest_listing_ = 0;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void print(const Json& line) { std::cout << line.dump() << std::endl; }

// The folder named `name` among `items`, the first in the listing's order, as the push finds it.
std::optional<std::string> find_folder(const Json& items, const std::string& name) {
  for (const auto& item : items) {
    if (item["type"] == "folder" && item["name"] == name) return item["uid"].get<std::string>();
  }
  return std::nullopt;
}

// The listings a batch of pushes shares, as the engine keeps them: a folder is listed again once its
// listing is two seconds old, what the pushes make is added to it, and a folder just made is known empty
// for as long.
class SharedListings {
 public:
  explicit SharedListings(Client& client) : client_(client) {}

  const Json& items(const std::optional<std::string>& folder) {
    auto& listing = listings_[folder];
    if (Clock::now() - listing.at > std::chrono::seconds(2)) {
      listing = {client_.list(folder), Clock::now()};
    }
    return listing.items;
  }

  std::string create_folder(const std::string& name, const std::optional<std::string>& parent) {
    std::string made = client_.create_folder(name, parent);
    listings_[parent].items.push_back({{"type", "folder"}, {"name", name}, {"uid", made}});
    listings_[made] = {Json::array(), Clock::now()};
    return made;
  }

 private:
  struct Listing {
    Json items = Json::array();
    Clock::time_point at{};
  };
  Client& client_;
  std::map<std::optional<std::string>, Listing> listings_;
};

void push_tree(Client& client, const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  const auto start = Clock::now();
  SharedListings listings(client);
  for (const auto& file : files) {
    std::optional<std::string> parent;
    for (const auto& level : file.lexically_relative(dir).parent_path()) {
      const std::string name = level.string();
      auto found = find_folder(listings.items(parent), name);
      parent = found ? *found : listings.create_folder(name, parent);
    }
    listings.items(parent);  // the file's own folder, looked through for a file of its name
    client.upload(file.filename().string(), parent, &file);
  }
  print({{"files", files.size()}, {"requests", client.requests()}, {"seconds", seconds_since(start)}});
}

// Lists a folder and every folder below it, depth first as a pull pass does; counts the files.
void list_below(Client& client, const std::optional<std::string>& parent, long& folders, long& files) {
  ++folders;
  for (const auto& item : client.list(parent)) {
    if (item["type"] == "folder") {
      list_below(client, item["uid"].get<std::string>(), folders, files);
    } else {
      ++files;
    }
  }
}

void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) die(std::string("sqlite: ") + error);
}

void seed_tree(Client& client, long folders, long files, const fs::path& local, const fs::path& db_file) {
  // The engine's own schema, then the rows in one transaction: a row per commit would cost a
  // journal sync per file and make the fixture slower than the benchmark.
  if (auto schema = quelto::sync::StateDb::open(db_file); !schema) die(schema.error());
  sqlite3* db = nullptr;
  if (sqlite3_open(db_file.c_str(), &db) != SQLITE_OK) die("sqlite open failed");
  exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO sync_state (local_path, remote_uid, hash_sha256, size, mtime_local, "
                     "version_remote, updated_at_remote, kind) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'file')",
                     -1, &insert, nullptr);
  const auto start = Clock::now();
  char name[32];
  for (long d = 0; d < folders; ++d) {
    std::snprintf(name, sizeof name, "d%04ld", d);
    const std::string folder = client.create_folder(name, std::nullopt);
    const fs::path local_dir = local / name;
    fs::create_directories(local_dir);
    for (long f = 0; f < files; ++f) {
      std::snprintf(name, sizeof name, "f%05ld.txt", f);
      const std::string content =
          "quelto bench " + (local_dir / name).lexically_relative(local).string() + "\n";
      const Json item = client.upload(name, folder, nullptr, content);
      const fs::path path = local_dir / name;
      std::ofstream(path, std::ios::binary) << content;
      struct stat info {};
      stat(path.c_str(), &info);
      quelto::sync::Sha256 hash;
      hash.update(content);
      const std::string key = path.string(), uid = item["uid"], digest = hash.hex_digest(),
                        updated = item["updatedAt"];
      sqlite3_reset(insert);
      sqlite3_bind_text(insert, 1, key.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, uid.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, digest.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 4, static_cast<sqlite3_int64>(content.size()));
      sqlite3_bind_int64(insert, 5, info.st_mtim.tv_sec);
      sqlite3_bind_int(insert, 6, item["version"].get<int>());
      sqlite3_bind_text(insert, 7, updated.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) die(std::string("sqlite insert: ") + sqlite3_errmsg(db));
    }
  }
  sqlite3_finalize(insert);
  exec(db, "COMMIT");
  sqlite3_close(db);
  print({{"folders", folders}, {"files", folders * files}, {"seconds", seconds_since(start)}});
}

void seed_folder(Client& client, const std::string& name, long files) {
  const auto start = Clock::now();
  const std::string folder = client.create_folder(name, std::nullopt);
  // Shuffled, so the page's sort has real work to do, as with names that users chose.
  std::vector<long> order(static_cast<size_t>(files));
  for (long f = 0; f < files; ++f) order[static_cast<size_t>(f)] = f;
  std::shuffle(order.begin(), order.end(), std::mt19937(19));
  char file_name[32];
  for (const long f : order) {
    std::snprintf(file_name, sizeof file_name, "documento-%06ld.txt", f);
    client.upload(file_name, folder, nullptr, std::string(static_cast<size_t>(1 + f % 4096), 'q'));
  }
  print({{"folder", folder}, {"files", files}, {"seconds", seconds_since(start)}});
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto need = [&](std::size_t count) {
    if (args.size() != count) die("wrong arguments; see the comment at the top of bare_client.cpp");
  };
  if (args.empty()) need(1);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string& command = args[0];
  if (command == "login") {
    need(4);
    Client client(args[1], "");
    print({{"token", client.login(args[2], args[3])}});
    return 0;
  }
  if (args.size() < 3) need(3);
  Client client(args[1], args[2]);
  if (command == "push-tree") {
    need(4);
    push_tree(client, args[3]);
  } else if (command == "upload") {
    need(4);
    const fs::path file = args[3];
    const auto start = Clock::now();
    client.upload(file.filename().string(), std::nullopt, &file);
    print({{"bytes", fs::file_size(file)}, {"seconds", seconds_since(start)}});
  } else if (command == "download") {
    need(5);
    FILE* out = std::fopen(args[4].c_str(), "wb");
    if (!out) die("cannot write " + args[4]);
    const auto start = Clock::now();
    std::optional<std::string> uid;
    for (const auto& item : client.list(std::nullopt)) {
      if (item["name"] == args[3]) uid = item["uid"];
    }
    if (!uid) die("no top-level file " + args[3]);
    client.download(client.download_url(*uid), out);
    if (std::fclose(out) != 0) die("cannot write " + args[4]);
    print({{"bytes", fs::file_size(args[4])}, {"seconds", seconds_since(start)}});
  } else if (command == "list-tree") {
    need(3);
    long folders = 0, files = 0;
    const auto start = Clock::now();
    list_below(client, std::nullopt, folders, files);
    print({{"listings", folders},
           {"files", files},
           {"seconds", seconds_since(start)},
           {"largest_listing_bytes", client.largest_listing()}});
  } else if (command == "seed-tree") {
    need(7);
    seed_tree(client, std::atol(args[3].c_str()), std::atol(args[4].c_str()), args[5], args[6]);
  } else if (command == "seed-folder") {
    need(5);
    seed_folder(client, args[3], std::atol(args[4].c_str()));
  } else {
    die("unknown command " + command);
  }
  return 0;
}
