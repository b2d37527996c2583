#include "stand_in.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

namespace quelto::stand_in {

namespace {

using Json = nlohmann::ordered_json;
// 10 GiB: 10 shifted left by 30 is 10 × 1,073,741,824 = 10,737,418,240 bytes, the limit reported
// in every listing.
constexpr std::uint64_t kStorageLimit = 10ull << 30;

// Runs the server's connections on a thread pool and counts them: the pool is handed one task
// per accepted connection.
class CountingPool : public httplib::TaskQueue {
 public:
  // count is the StandIn's connection_count_, shared so the total keeps growing across every pool
  // the server creates.
  CountingPool(std::size_t threads, std::shared_ptr<std::atomic<std::uint64_t>> count)
      : pool_(threads), count_(std::move(count)) {}
  // Counted on hand-off, so a connection still waiting for a free thread is already included.
  void enqueue(std::function<void()> fn) override {
    ++*count_;
    pool_.enqueue(std::move(fn));
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  std::shared_ptr<std::atomic<std::uint64_t>> count_;
};

// Bytes left as they are by encode_uri_component; every other byte, including each byte ≥ 0x80, is
// percent-encoded.
bool unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '!' || c == '~' || c == '*' ||
         c == '\'' || c == '(' || c == ')';
}

// The form of a URI component, as the interface decodes the sign-in cookie.
std::string encode_uri_component(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble, then low: '+' (0x2B) becomes %2B, and '=' (0x3D) becomes %3D.
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Decodes %XX only when two hex digits follow; a stray or short '%' is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      // stoi cannot throw here, since both characters were checked to be hex digits.
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Multipart encoders write `"`, CR and LF of a file name as %22, %0D and %0A.
std::string unescape_form_name(std::string name) {
  // Only these three escapes are undone; any other %XX in a file name stays as sent.
  for (auto [from, to] : {std::pair{"%22", "\""}, {"%0D", "\r"}, {"%0A", "\n"}}) {
    for (std::size_t at; (at = name.find(from)) != std::string::npos;) name.replace(at, 3, to);
  }
  return name;
}

// Standard Base64 with '=' padding. Each full 3 bytes give 4 characters; a leftover byte gives 2
// characters plus "==", and two leftover bytes give 3 plus "=". For "Ma" (0x4D 0x61), v = 0x4D6100
// splits into 19, 22, 4, giving "TWE=".
std::string base64(const std::string& bytes) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // i + 2 < size stops the loop once fewer than three bytes remain; the branches below encode that
  // rest.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += table[(v >> shift) & 63];
  }
  if (i + 1 == bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    unsigned v =
        (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    for (int shift : {18, 12, 6}) out += table[(v >> shift) & 63];
    out += '=';
  }
  return out;
}

// `time_with_offset`: `updatedAt` ends "+00:00" instead of "Z".
Json item_json(const Item& item, bool time_with_offset = false) {
  // ordered_json keeps keys in insertion order. size goes out as a decimal string, and an absent
  // mime type or parent goes out as null.
  Json j;
  j["uid"] = item.uid;
  j["name"] = item.name;
  j["type"] = item.type;
  j["size"] = std::to_string(item.size);
  j["version"] = item.version;
  // Only a time ending in 'Z' is rewritten: "…T10:00:00Z" becomes "…T10:00:00+00:00", while any
  // other form is passed through.
  j["updatedAt"] = time_with_offset && item.updated_at.ends_with('Z')
                       ? item.updated_at.substr(0, item.updated_at.size() - 1) + "+00:00"
                       : item.updated_at;
  j["mimeType"] = item.mime_type ? Json(*item.mime_type) : Json(nullptr);
  j["isFavorite"] = item.is_favorite;
  j["parentId"] = item.parent ? Json(*item.parent) : Json(nullptr);
  return j;
}

// error_handler_t::replace writes invalid UTF-8, for example in a file name, as U+FFFD instead of
// throwing while the answer is built.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

void answer(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(dump(body), "application/json");
}

void answer_error(httplib::Response& res, int status, const std::string& message) {
  answer(res, status, Json{{"error", message}});
}

// One JSON line a request, for tests in other processes; headers in the order the parser gives them.
void append_to_log(const std::filesystem::path& file, const LoggedRequest& entry) {
  // Headers go in as [name, value] pairs in an array, not as an object, so repeated names are
  // kept. The only caller shown holds log_mutex_, so lines from concurrent requests do not
  // interleave.
  Json headers = Json::array();
  for (const auto& [name, value] : entry.headers) headers.push_back(Json::array({name, value}));
  const Json line = {
      {"method", entry.method}, {"path", entry.path}, {"query", entry.query}, {"headers", headers}};
  std::ofstream(file, std::ios::app) << line.dump() << "\n";
}

// The server's end of the connection between these two ports, or -1.
int connection_socket(int local_port, int remote_port) {
  auto port_of = [](const sockaddr_storage& a) {
    // Gives the port of either IP family and 0 for any other family, such as a Unix socket.
    if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
    return std::uint16_t{0};
  };
  // Scans this process's open descriptors in /proc; getsockname and getpeername fail on anything
  // that is not a connected socket, which skips it.
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int found = -1;
  while (dirent* entry = readdir(dir)) {
    // "." and ".." give 0 from atoi and are skipped together with stdin, stdout and stderr; the
    // directory's own descriptor is skipped too.
    int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == dirfd(dir)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t len = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) continue;
    len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
    // Only ports are compared, not addresses, and the first match in directory order wins.
    if (port_of(local) == local_port && port_of(peer) == remote_port) {
      found = fd;
      break;
    }
  }
  closedir(dir);
  return found;
}

// Ends the connection that carries `req` without an answer: finds its socket by the two
// addresses and shuts it down; the server then fails to write and closes it.
void drop_connection(const httplib::Request& req) {
  // Shuts the socket down without closing it: the descriptor stays the server's, which closes it
  // once its write fails.
  if (const int fd = connection_socket(req.local_port, req.remote_port); fd >= 0) shutdown(fd, SHUT_RDWR);
}

// Waits until the client sends more on the connection (its next request) or goes away, at most as
// long as the server waits for a next request.
void wait_for_next_request(int local_port, int remote_port) {
  pollfd connection{.fd = connection_socket(local_port, remote_port), .events = POLLIN, .revents = 0};
  // 60,000 ms matches the 60 s read timeout set in install_routes; if no socket is found, this
  // returns at once.
  if (connection.fd >= 0) poll(&connection, 1, 60'000);
}

bool matches(const std::string& pattern, const std::string& path) {
  // A trailing '*' makes a prefix pattern: "/api/drive/files*" matches both "/api/drive/files" and
  // "/api/drive/files/abc". Without it, the whole string must be equal.
  if (!pattern.empty() && pattern.back() == '*')
    return path.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == path;
}

std::optional<Json> parse_object(const LoggedRequest& entry) {
  // A body over the limit was logged only in part, so it is refused rather than parsed truncated.
  if (entry.body_size > StandIn::kLoggedBodyLimit) return std::nullopt;
  // With exceptions off, bad JSON parses to a discarded value, which is not an object and so gives
  // nullopt.
  Json body = Json::parse(entry.body, nullptr, false);
  if (!body.is_object()) return std::nullopt;
  return body;
}

// Reads `parentId` of a JSON body: absent or null is the top of the drive.
bool read_parent(const Json& body, std::optional<std::string>& parent) {
  // Fails only for a present parentId that is neither null nor a string; parent is left untouched
  // when the key is absent or null.
  auto it = body.find("parentId");
  if (it == body.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  parent = it->get<std::string>();
  return true;
}

bool valid_name(const std::string& name) {
  // Refuses the empty name, "." and "..", and any name holding '/' or NUL.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  // Header names are compared case-insensitively; the first match, in the order received, is
  // returned.
  for (const auto& [key, value] : headers) {
    if (std::equal(key.begin(), key.end(), name.begin(), name.end(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      return value;
    }
  }
  return std::nullopt;
}

StandIn::StandIn(Options options, std::filesystem::path data_dir, bool owns_data_dir)
    : options_(std::move(options)),
      owns_data_dir_(owns_data_dir),
      drive_(std::move(data_dir)),
      server_(std::make_unique<httplib::Server>()),
      user_uid_(random_hex(8)) {}

Result<std::unique_ptr<StandIn>> StandIn::start(Options options) {
  std::filesystem::path dir = options.data_dir;
  // An empty data_dir makes start create a temporary directory, which the destructor removes.
  bool owns = dir.empty();
  std::error_code ec;
  if (owns) {
    dir = std::filesystem::temp_directory_path(ec) / ("quelto-stand-in-" + random_hex(6));
  }
  // create_directories also succeeds on a directory that already exists, so a caller's directory
  // from an earlier start is reused.
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("data dir: " + ec.message());

  std::unique_ptr<StandIn> service(new StandIn(std::move(options), dir, owns));
  // A data directory of the caller's keeps the drive for the next start.
  if (!owns) {
    // An error from keep_in_data_dir ends start before any route is installed or any port is
    // bound.
    if (auto kept = service->drive_.keep_in_data_dir(); !kept) return std::move(kept).take_error();
  }
  service->install_routes();
  httplib::Server& server = *service->server_;
  // Port 0 asks bind_to_any_port for any free port and takes the port it returns; a fixed port is
  // recorded only when binding succeeds.
  if (service->options_.port == 0) {
    service->port_ = server.bind_to_any_port(service->options_.host);
  } else if (server.bind_to_port(service->options_.host, service->options_.port)) {
    service->port_ = service->options_.port;
  }
  if (service->port_ <= 0) return fail("bind: cannot listen on " + service->options_.host);
  // server is captured by reference. It lives behind server_'s unique_ptr, so its address stays
  // the same when the returned unique_ptr<StandIn> is moved.
  service->listener_ = std::thread([&server] { server.listen_after_bind(); });
  // A stop before the listener runs would be lost, leaving it to wait for connections forever.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every millisecond for up to 10 s. On timeout the error return destroys service, whose
  // destructor stops and joins the listener.
  while (!server.is_running()) {
    if (std::chrono::steady_clock::now() > deadline) return fail("listen: the server did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return service;
}

StandIn::~StandIn() {
  {
    // stopping_ is set and announced first, so handlers parked on a silent fault wake, drop their
    // connection and return before the server and its pool are stopped and joined.
    std::lock_guard lock(stopping_mutex_);
    stopping_ = true;
  }
  stopping_changed_.notify_all();
  server_->stop();
  if (listener_.joinable()) listener_.join();
  // Only a directory created by start is removed; a caller's directory keeps the drive.
  if (owns_data_dir_) {
    std::error_code ec;
    std::filesystem::remove_all(drive_.data_dir(), ec);
  }
}

// Built from the configured host, not the Host header a client sent.
std::string StandIn::origin() const { return "http://" + options_.host + ":" + std::to_string(port_); }

// Base64 tokens hold "+", "/" and "=", so the sign-in cookie really needs its percent-encoding.
std::string StandIn::issue_token() {
  // When 31 characters are taken, 31 = 3 × 10 + 1 leaves one byte over, so the token ends in "==".
  std::string token = base64(random_hex(16).substr(0, 31));
  std::lock_guard lock(tokens_mutex_);
  tokens_.insert(token);
  return token;
}

std::string StandIn::add_folder(const std::optional<std::string>& parent, const std::string& name) {
  auto item = drive_.create_folder(parent, name);
  // Empty string when create_folder gives no item.
  return item ? item->uid : std::string();
}

std::string StandIn::put_file(const std::optional<std::string>& parent, const std::string& name,
                              std::string_view content, const std::string& mime_type) {
  // The blob is written before the commit. If the commit fails, the orphan blob is removed; if it
  // replaced an older file, it hands back that file's old blob, which is removed here.
  std::string blob = Drive::new_blob_name();
  std::ofstream(drive_.blob_path(blob), std::ios::binary).write(content.data(), content.size());
  auto commit = drive_.commit_file(parent, name, mime_type, content.size(), blob);
  std::error_code ec;
  if (!commit) {
    std::filesystem::remove(drive_.blob_path(blob), ec);
    return {};
  }
  if (!commit->stale_blob.empty()) std::filesystem::remove(drive_.blob_path(commit->stale_blob), ec);
  return commit->item.uid;
}

std::string StandIn::put_file_beside(const std::optional<std::string>& parent, const std::string& name,
                                     std::string_view content) {
  std::string blob = Drive::new_blob_name();
  std::ofstream(drive_.blob_path(blob), std::ios::binary).write(content.data(), content.size());
  // Same steps as put_file, but the type is fixed to octet-stream and commit_file is asked with
  // beside=true.
  auto commit = drive_.commit_file(parent, name, "application/octet-stream", content.size(), blob,
                                   /*beside=*/true);
  std::error_code ec;
  if (!commit) std::filesystem::remove(drive_.blob_path(blob), ec);
  return commit ? commit->item.uid : std::string();
}

std::string StandIn::content_path(const std::string& uid) const {
  auto item = drive_.get(uid);
  // Path of the /content/ route for the item's download key, or empty for an unknown uid;
  // is_deleted is not checked.
  return item ? "/content/" + item->download_key : std::string();
}

std::string StandIn::content(const std::string& uid) const {
  auto item = drive_.get(uid);
  // Empty for an unknown uid and for an item without a blob, such as a folder; otherwise the whole
  // blob is read into memory.
  if (!item || item->blob.empty()) return {};
  std::ifstream in(drive_.blob_path(item->blob), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void StandIn::fail_next(std::string method, std::string path, Fault fault, int times) {
  std::lock_guard lock(faults_mutex_);
  // Faults are queued in the order given; take_fault applies the first one that matches, so
  // several faults for one request apply one after another.
  faults_.push_back({std::move(method), std::move(path), std::move(fault), times});
}

void StandIn::clear_faults() {
  std::lock_guard lock(faults_mutex_);
  faults_.clear();
}

std::optional<Fault> StandIn::take_fault(const std::string& method, const LoggedRequest& request) {
  std::lock_guard lock(faults_mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    // A pattern with a query is matched against the whole target: one folder's listing, say.
    const bool with_query = it->path.find('?') != std::string::npos;
    // A pattern "/api/drive/files?parentId=abc" is compared with the path plus query. A pattern
    // without '?' sees only the path, so it matches the listing of every folder.
    const std::string target = with_query ? request.path + "?" + request.query : request.path;
    if (it->method == method && matches(it->path, target)) {
      Fault fault = it->fault;
      // remaining counts down once per match, so times = 3 hits three matching requests. A times
      // of 0 or less still hits once, because the fault is copied before it is erased.
      if (--it->remaining <= 0) faults_.erase(it);
      return fault;
    }
  }
  return std::nullopt;
}

std::vector<LoggedRequest> StandIn::requests() const {
  std::lock_guard lock(log_mutex_);
  return log_;
}

void StandIn::clear_log() {
  std::lock_guard lock(log_mutex_);
  log_.clear();
}

bool StandIn::authorized(const httplib::Request& req) const {
  const std::string value = req.get_header_value("Authorization");
  // The token is the text after "Bearer "; it is accepted only if issue_token made it and logout
  // has not removed it.
  if (!value.starts_with("Bearer ")) return false;
  std::lock_guard lock(tokens_mutex_);
  return tokens_.contains(value.substr(7));
}

void StandIn::install_routes() {
  httplib::Server& server = *server_;
  // Each pool the server creates shares connection_count_, so counts add up across pools.
  server.new_task_queue = [count = connection_count_] { return new CountingPool(32, count); };
  // The defaults (5 requests, 5 s read time-out) would close kept-alive connections and
  // cut slow multi-GiB transfers short.
  server.set_keep_alive_max_count(100000);
  // An answer goes out as two writes (head, then body); with Nagle's delay the body waits for
  // the client's delayed acknowledgement, about 40 ms a request on a kept-alive connection.
  server.set_tcp_nodelay(true);
  server.set_read_timeout(60);
  server.set_write_timeout(60);
  // Every GET, POST and PUT goes to handle; only POST and PUT are given a body reader.
  auto plain = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res, nullptr); };
  auto with_body = [this](const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader& reader) { handle(req, res, &reader); };
  // The regex ".*" matches every path, so handle does all routing itself.
  server.Get(".*", plain);
  server.Post(".*", with_body);
  server.Put(".*", with_body);
}

void StandIn::handle(const httplib::Request& req, httplib::Response& res,
                     const httplib::ContentReader* reader) {
  ++request_count_;
  LoggedRequest entry;
  entry.method = req.method;
  // target is the raw request target, so entry.path keeps its percent-escapes; the item route
  // decodes them itself.
  const auto question = req.target.find('?');
  entry.path = req.target.substr(0, question);
  if (question != std::string::npos) {
    entry.has_query = true;
    entry.query = req.target.substr(question + 1);
  }
  for (const auto& [key, value] : req.headers) {
    // The server adds these two itself; they were not sent.
    if (key != "REMOTE_ADDR" && key != "REMOTE_PORT" && key != "LOCAL_ADDR" && key != "LOCAL_PORT") {
      entry.headers.emplace_back(key, value);
    }
  }
  const bool is_api = entry.path.starts_with("/api/");
  // Every /api/ path except login needs a valid token; paths outside /api/, such as /content/, are
  // open.
  const bool allowed = !is_api || entry.path == "/api/auth/login" || authorized(req);
  const bool upload =
      allowed && req.method == "POST" && entry.path == "/api/drive/files" && req.is_multipart_form_data();

  // Bodies are streamed: an uploaded file goes straight into a new blob, the rest is counted
  // and kept only up to the log's limit.
  std::string blob;
  std::ofstream blob_out;
  std::optional<std::size_t> file_part;
  bool body_ok = true;
  // Multipart bodies arrive as part headers, each followed by that part's bytes; every header
  // opens a logged part, and the data callback adds to the last one.
  if (reader && req.is_multipart_form_data()) {
    body_ok = (*reader)(
        [&](const httplib::MultipartFormData& part) {
          entry.parts.push_back({part.name, unescape_form_name(part.filename), part.content_type, 0, {}});
          // Only the first part named "file" that has a file name, and only on an allowed upload,
          // goes into a blob; later file parts are counted but their bytes are not kept.
          if (upload && !file_part && part.name == "file" && !part.filename.empty()) {
            file_part = entry.parts.size() - 1;
            blob = Drive::new_blob_name();
            blob_out.open(drive_.blob_path(blob), std::ios::binary);
          }
          return true;
        },
        [&](const char* data, std::size_t size) {
          // Bytes arriving before any part header are ignored.
          if (entry.parts.empty()) return true;
          LoggedPart& part = entry.parts.back();
          part.size += size;
          entry.body_size += size;
          if (file_part && *file_part == entry.parts.size() - 1) {
            blob_out.write(data, static_cast<std::streamsize>(size));
          } else if (part.filename.empty() && part.value.size() < kLoggedBodyLimit) {
            part.value.append(data, std::min(size, kLoggedBodyLimit - part.value.size()));
          }
          return true;
        });
  } else if (reader) {
    // Any other body is counted in full but logged only up to kLoggedBodyLimit.
    body_ok = (*reader)([&](const char* data, std::size_t size) {
      entry.body_size += size;
      if (entry.body.size() < kLoggedBodyLimit) {
        entry.body.append(data, std::min(size, kLoggedBodyLimit - entry.body.size()));
      }
      return true;
    });
  }
  blob_out.close();
  // blob_written is used only when a file part opened the stream; a failed write, or closing a
  // stream that was never opened, sets failbit.
  const bool blob_written = !blob_out.fail();
  bool blob_kept = false;
  // Removes the new blob on every return path unless the upload commit sets blob_kept. It holds
  // references, so it sees blob_kept changed later in the handler.
  struct BlobGuard {
    const Drive& drive;
    const std::string& blob;
    const bool& kept;
    ~BlobGuard() {
      std::error_code ec;
      if (!blob.empty() && !kept) std::filesystem::remove(drive.blob_path(blob), ec);
    }
  } blob_guard{drive_, blob, blob_kept};

  {
    // The entry is logged before faults and authorization, so refused and faulted requests also
    // appear in requests() and in the log file.
    std::lock_guard lock(log_mutex_);
    if (!options_.request_log.empty()) append_to_log(options_.request_log, entry);
    log_.push_back(entry);
  }
  // A body the reader could not finish ends the handler with no answer set.
  if (!body_ok) return;

  if (auto fault = take_fault(req.method, entry)) {
    // The delay comes before every kind of fault, and a fault with only a delay falls through to
    // normal handling.
    std::this_thread::sleep_for(fault->delay);
    if (fault->silent) {
      std::unique_lock lock(stopping_mutex_);
      // Holds this handler until the StandIn is destroyed, then drops the connection, so the
      // client gets no answer for as long as the test runs.
      stopping_changed_.wait(lock, [this] { return stopping_; });
      drop_connection(req);
      return;
    }
    if (fault->drop) {
      drop_connection(req);
      return;
    }
    // status 0 means the fault sets no answer of its own.
    if (fault->status != 0) {
      res.status = fault->status;
      if (fault->trickle_bytes == 0 && fault->overlong.empty()) {
        res.set_content(fault->body, fault->content_type);
        return;
      }
      // The announced length is the body's; the provider writes the body piece by piece and then
      // whatever the fault adds beyond it.
      res.set_content_provider(
          fault->body.size(), fault->content_type,
          [fault = *fault, local = req.local_port, remote = req.remote_port, sent = overlong_sent_](
              std::size_t, std::size_t, httplib::DataSink& sink) {
            // When waits is true, the overlong bytes are held back until the delay, the released
            // future or the client's next request, then written after the announced body;
            // otherwise they are simply added to the body.
            const bool waits = fault.overlong_delay.count() > 0 || fault.overlong_release.valid() ||
                               fault.overlong_after_next_request;
            std::string body = fault.body;
            if (!fault.overlong.empty() && !waits) body += fault.overlong;
            // trickle_bytes 0 sends everything in one write; with 10 bytes and a 25-byte text,
            // writes of 10, 10 and 5 go out with trickle_pause between them.
            const std::size_t piece = fault.trickle_bytes == 0 ? body.size() : fault.trickle_bytes;
            for (std::size_t at = 0; at < body.size(); at += piece) {
              if (at > 0) std::this_thread::sleep_for(fault.trickle_pause);
              // A failed write, for example when the client has gone, stops the provider, and the
              // overlong count is not raised.
              if (!sink.write(body.data() + at, std::min(piece, body.size() - at))) return false;
            }
            if (!fault.overlong.empty() && waits) {
              std::this_thread::sleep_for(fault.overlong_delay);
              if (fault.overlong_release.valid()) fault.overlong_release.wait();
              if (fault.overlong_after_next_request) wait_for_next_request(local, remote);
              // The late write's result is not checked, so the count below rises even if those
              // bytes never arrived.
              sink.write(fault.overlong.data(), fault.overlong.size());
            }
            if (!fault.overlong.empty()) ++*sent;
            return true;
          });
      return;
    }
  }
  // Authorization is checked only after faults, so a fault can still be put on a request that
  // would be refused.
  if (!allowed) return answer_error(res, 401, "Non autorizzato");

  const std::string& path = entry.path;
  const std::string files_prefix = "/api/drive/files/";
  if (req.method == "POST" && path == "/api/auth/login") {
    auto body = parse_object(entry);
    if (!body) return answer_error(res, 400, "Richiesta non valida");
    if (body->value("email", Json()) != Json(options_.email) ||
        body->value("password", Json()) != Json(options_.password)) {
      return answer_error(res, 401, "Email o password errati");
    }
    const std::string token = issue_token();
    // The cookie carries the token percent-encoded, while the Authorization header carries it as
    // is.
    res.set_header("Set-Cookie", "quelto_token=" + encode_uri_component(token) + "; Path=/; HttpOnly");
    const std::string& email = options_.email;
    return answer(res, 200,
                  Json{{"user",
                        {{"uid", user_uid_},
                         {"email", email},
                         {"name", email.substr(0, email.find('@'))},
                         {"role", "user"},
                         {"plan", "free"}}}});
  }
  if (req.method == "POST" && path == "/api/auth/logout") {
    std::lock_guard lock(tokens_mutex_);
    // Logout lies under /api/ and so is reached only with a valid "Bearer " header; substr(7) is
    // therefore an issued token.
    tokens_.erase(req.get_header_value("Authorization").substr(7));
    return answer(res, 200, Json::object());
  }
  if (req.method == "GET" && path == "/api/drive/files") {
    std::optional<std::string> parent;
    // Without parentId the listing is the top of the drive; an unknown folder gives 404.
    if (req.has_param("parentId")) parent = req.get_param_value("parentId");
    auto items = drive_.children(parent);
    if (!items) return answer_error(res, 404, "Cartella non trovata");
    Json crumbs = Json::array();
    for (const auto& folder : drive_.breadcrumb(parent))
      crumbs.push_back({{"uid", folder.uid}, {"name", folder.name}});
    const std::uint64_t used = drive_.used_bytes();
    const Json storage = {
        {"used", used},
        {"limit", kStorageLimit},
        {"percentage", static_cast<double>(used) * 100.0 / static_cast<double>(kStorageLimit)}};
    // Written item by item: one JSON tree of a folder of 100,000 items made the stand-in take
    // longer over the listing than the program over showing it.
    std::string body = R"({"files":[)";
    for (std::size_t i = 0; i < items->size(); ++i) {
      if (i > 0) body += ',';
      body += dump(item_json((*items)[i]));
    }
    body += R"(],"breadcrumb":)" + dump(crumbs) + R"(,"storage":)" + dump(storage) + "}";
    res.status = 200;
    res.set_content(std::move(body), "application/json");
    return;
  }
  if (req.method == "POST" && path == "/api/drive/files" && upload) {
    // upload already holds for this route, so a missing file part here means no part named "file"
    // had a file name.
    if (!file_part) return answer_error(res, 400, "File mancante");
    if (!blob_written) return answer_error(res, 500, "Archiviazione non riuscita");
    const LoggedPart& file = entry.parts[*file_part];
    std::optional<std::string> parent;
    for (const auto& part : entry.parts) {
      // The last parentId field that is not a file wins; without one, the file goes to the top of
      // the drive.
      if (part.name == "parentId" && part.filename.empty()) parent = part.value;
    }
    if (!valid_name(file.filename)) return answer_error(res, 400, "Nome non valido");
    const std::string mime = file.content_type.empty() ? "application/octet-stream" : file.content_type;
    auto commit = drive_.commit_file(parent, file.filename, mime, file.size, blob);
    if (!commit) return answer_error(res, 404, "Cartella non trovata");
    // Set only after a successful commit, so the guard leaves the blob for the drive to use.
    blob_kept = true;
    std::error_code ec;
    if (!commit->stale_blob.empty()) std::filesystem::remove(drive_.blob_path(commit->stale_blob), ec);
    // 201 when commit_file created the item, 200 otherwise.
    return answer(res, commit->created ? 201 : 200, item_json(commit->item, item_times_with_offset_));
  }
  if (req.method == "POST" && path == "/api/drive/files") {
    // Reached by non-multipart POSTs, which create a folder from a JSON body.
    auto body = parse_object(entry);
    std::optional<std::string> parent;
    if (!body || !body->contains("name") || !(*body)["name"].is_string() || !read_parent(*body, parent)) {
      return answer_error(res, 400, "Richiesta non valida");
    }
    const std::string name = (*body)["name"].get<std::string>();
    if (!valid_name(name)) return answer_error(res, 400, "Nome non valido");
    auto folder = drive_.create_folder(parent, name);
    if (!folder) return answer_error(res, 404, "Cartella non trovata");
    return answer(res, 201, item_json(*folder, item_times_with_offset_));
  }
  if ((req.method == "GET" || req.method == "PUT") && path.starts_with(files_prefix)) {
    // The uid is the rest of the path, percent-decoded because entry.path is raw.
    const std::string uid = percent_decode(std::string_view(path).substr(files_prefix.size()));
    if (req.method == "PUT") {
      auto body = parse_object(entry);
      if (!body) return answer_error(res, 400, "Richiesta non valida");
      std::optional<bool> is_deleted, is_favorite;
      // An absent or non-boolean field leaves that flag as nullopt for update.
      if (auto it = body->find("isDeleted"); it != body->end() && it->is_boolean())
        is_deleted = it->get<bool>();
      if (auto it = body->find("isFavorite"); it != body->end() && it->is_boolean())
        is_favorite = it->get<bool>();
      auto item = drive_.update(uid, is_deleted, is_favorite);
      if (!item) return answer_error(res, 404, "Elemento non trovato");
      return answer(res, 200, item_json(*item, item_times_with_offset_));
    }
    auto item = drive_.get(uid);
    // GET hides deleted items, while the PUT branch above does not check is_deleted.
    if (!item || item->is_deleted) return answer_error(res, 404, "Elemento non trovato");
    Json details = item_json(*item, item_times_with_offset_);
    // The content is served by this same service, at the address the client used to reach it.
    const std::string host = req.has_header("Host") ? req.get_header_value("Host") : origin().substr(7);
    details["downloadUrl"] =
        item->type == "file" ? Json("http://" + host + "/content/" + item->download_key) : Json(nullptr);
    return answer(res, 200, details);
  }
  if (req.method == "POST" && path == "/api/drive/share") {
    auto body = parse_object(entry);
    if (!body || !body->contains("fileUid") || !(*body)["fileUid"].is_string()) {
      return answer_error(res, 400, "Richiesta non valida");
    }
    auto item = drive_.get((*body)["fileUid"].get<std::string>());
    if (!item || item->is_deleted) return answer_error(res, 404, "Elemento non trovato");
    // The share address is random on each call, and nothing here records it.
    return answer(res, 200, Json{{"shareUrl", origin() + "/s/" + random_hex(12)}});
  }
  if (req.method == "GET" && path.starts_with("/content/")) {
    // substr(9) strips "/content/" and leaves the download key.
    auto item = drive_.by_download_key(path.substr(9));
    const int fd = item ? ::open(drive_.blob_path(item->blob).c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) return answer_error(res, 404, "Contenuto non trovato");
    // The open descriptor keeps the content readable even when a new upload replaces it.
    auto file = std::shared_ptr<int>(new int(fd), [](int* p) {
      ::close(*p);
      delete p;
    });
    res.set_content_provider(item->size, item->mime_type.value_or("application/octet-stream"),
                             [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               // Each call reads at most 64 KiB at the offset httplib asks for; a
                               // read of 0 bytes or a read error returns false and ends the
                               // transfer.
                               char buffer[64 * 1024];
                               const ssize_t got = ::pread(*file, buffer, std::min(length, sizeof buffer),
                                                           static_cast<off_t>(offset));
                               return got > 0 && sink.write(buffer, static_cast<std::size_t>(got));
                             });
    return;
  }
  // Any method and path not matched above gets 404.
  answer_error(res, 404, "Non trovato");
}

}  // namespace quelto::stand_in
