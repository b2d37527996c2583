#include "shell/http_facility.h"

#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

#include "common/http_header.h"
#include "common/http_reason.h"
#include "common/pace.h"
#include "shell/facility_args.h"
#include "shell/private_file.h"

namespace quelto::shell {

using nlohmann::json;

namespace {

constexpr std::string_view kCookieFileName = "cookies.txt";
// Larger than curl's default, so a large body goes out in fewer, bigger writes.
constexpr long kUploadBuffer = 512 * 1024;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == text.npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

using CurlUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;
using CurlEasy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using CurlList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

std::string url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return {};
  std::string copy(text);
  curl_free(text);
  return copy;
}

using Clock = std::chrono::steady_clock;

// What the callbacks of one request share: where its answer goes, its limits, and why the
// facility itself ended it.
struct Transfer {
  RequestBody* request_body;
  std::string* body;
  uint64_t body_limit;
  const PageHttpLimits* limits;
  const std::atomic<bool>* cancelled;
  CURL* curl;
  std::optional<Clock::time_point> deadline;  // none for a request that sends content
  MinimumPace pace;
  std::optional<std::string> cut{};
};

std::string too_large(uint64_t limit) { return "the answer is larger than " + size_text(limit); }

// Returning less than `count` stops the transfer.
size_t on_body(char* data, size_t size, size_t count, void* arg) {
  auto& transfer = *static_cast<Transfer*>(arg);
  const size_t n = size * count;
  std::string& body = *transfer.body;
  if (body.empty()) {
    // A length announced beyond the limit is refused before any of it is taken; one within it
    // is the buffer's size, so the body is never moved while it grows.
    curl_off_t announced = -1;
    curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > static_cast<curl_off_t>(transfer.body_limit)) {
      transfer.cut = too_large(transfer.body_limit);
      return 0;
    }
    if (announced > 0) body.reserve(static_cast<size_t>(announced));
  }
  if (body.size() + n > transfer.body_limit) {
    transfer.cut = too_large(transfer.body_limit);
    return 0;
  }
  body.append(data, n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    headers->clear();  // a final answer follows an interim (1xx) one
  } else if (const auto colon = line.find(':'); colon != line.npos) {
    headers->emplace_back(lower(std::string(trim(line.substr(0, colon)))), trim(line.substr(colon + 1)));
  }
  return size * count;
}

// Called by curl at every step and about once a second while nothing moves: ends a request that
// was cancelled, one that is not answered by its deadline (a larger answer only needs its first
// `small_answer` bytes by then), and one whose last whole window moved fewer bytes than the pace.
int on_progress(void* arg, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto& transfer = *static_cast<Transfer*>(arg);
  if (transfer.cancelled->load()) return 1;
  const PageHttpLimits& limits = *transfer.limits;
  const Clock::time_point now = Clock::now();
  if (transfer.deadline && now >= *transfer.deadline &&
      static_cast<uint64_t>(received) < limits.small_answer) {
    transfer.cut = "no answer within " + duration_text(limits.answer_deadline);
    return 1;
  }
  auto slow = transfer.pace.check(now, received + sent);
  if (!slow) return 0;
  transfer.cut = std::move(slow);
  return 1;
}

// A stream's slice that does not come within the pace's window is a stall too; curl makes no
// progress call while it waits here.
size_t on_read(char* into, size_t size, size_t count, void* arg) {
  auto& transfer = *static_cast<Transfer*>(arg);
  const auto got = transfer.request_body->read(into, size * count, transfer.limits->slow_window);
  return got ? *got : CURL_READFUNC_ABORT;
}

// An address nobody can guess: only the page that made the request learns it.
std::string new_random_key() {
  unsigned char random[16];
  for (size_t got = 0; got < sizeof random;) {
    const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  std::string key;
  for (unsigned char byte : random) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    key += hex;
  }
  return key;
}

void close_all(const std::vector<std::shared_ptr<BodyStream>>& streams, const std::string& reason) {
  for (const auto& stream : streams) stream->close(reason);
}

// Whether a line of the cookie list (domain, tab, ...) names a cookie that goes to `host`.
bool cookie_is_for(std::string_view line, std::string_view host) {
  std::string_view domain = line.substr(0, line.find('\t'));
  if (domain.starts_with("#HttpOnly_")) domain.remove_prefix(std::string_view("#HttpOnly_").size());
  if (domain.starts_with('.')) domain.remove_prefix(1);
  const std::string wanted = lower(std::string(host)), named = lower(std::string(domain));
  return wanted == named || (wanted.size() > named.size() && wanted.ends_with("." + named));
}

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* locks) {
  (*static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(locks))[data].lock();
}

void unlock_share(CURL*, curl_lock_data data, void* locks) {
  (*static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(locks))[data].unlock();
}

}  // namespace

HttpFacility::HttpFacility(std::filesystem::path cache_dir, UrlCheck check_url, OpenFile open_file,
                           std::string stream_address, std::string answer_address, PageHttpLimits limits)
    : cookie_file_(std::move(cache_dir) / kCookieFileName),
      check_url_(std::move(check_url)),
      open_file_(std::move(open_file)),
      stream_address_(std::move(stream_address)),
      answer_address_(std::move(answer_address)),
      limits_(limits) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  share_ = curl_share_init();
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock_share);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock_share);
  curl_share_setopt(share_, CURLSHOPT_USERDATA, &share_locks_);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  load_cookies();
}

HttpFacility::~HttpFacility() {
  curl_share_cleanup(share_);
  curl_global_cleanup();
}

Result<json> HttpFacility::call(std::string_view command, const json& args, Owner owner) {
  if (command == "fetch") return fetch(args, owner);
  if (command == "fetch_send") return send(args);
  if (command == "fetch_read_body") return read_body(args);
  if (command == "fetch_cancel" || command == "fetch_cancel_body") return cancel(command, args);
  return unknown_command("http", command);
}

Result<json> HttpFacility::cancel(std::string_view command, const json& args) {
  auto rid = argument<uint64_t>(args, "rid", "http " + std::string(command));
  if (!rid) return std::move(rid).take_error();
  std::vector<std::shared_ptr<BodyStream>> streams;
  {
    std::lock_guard lock(requests_mutex_);
    if (const auto it = requests_.find(*rid); it != requests_.end()) streams = drop(it);
  }
  close_all(streams, "request cancelled");
  return json(nullptr);
}

void HttpFacility::forget(Owner owner) {
  std::vector<std::shared_ptr<BodyStream>> streams;
  {
    std::lock_guard lock(requests_mutex_);
    if (owner != 0) gone_.insert(owner);
    for (auto it = requests_.begin(); it != requests_.end();) {
      if (it->second.owner != owner) {
        ++it;
        continue;
      }
      auto held = drop(it++);
      streams.insert(streams.end(), held.begin(), held.end());
    }
    std::erase_if(answers_, [owner](const auto& entry) { return entry.second.owner == owner; });
  }
  close_all(streams, "request cancelled: the page that made it is gone");
}

std::vector<std::shared_ptr<BodyStream>> HttpFacility::drop(std::map<uint64_t, Request>::iterator it) {
  // A send under way stops at its next progress check, or at once when it waits for a stream.
  it->second.cancelled->store(true);
  auto streams = take_streams(it->second);
  requests_.erase(it);
  return streams;
}

std::vector<std::shared_ptr<BodyStream>> HttpFacility::take_streams(Request& request) {
  std::vector<std::shared_ptr<BodyStream>> streams;
  for (const std::string& key : request.stream_keys) {
    if (const auto found = streams_.find(key); found != streams_.end()) {
      streams.push_back(found->second);
      streams_.erase(found);
    }
  }
  request.stream_keys.clear();
  return streams;
}

void HttpFacility::feed(std::string_view key, std::string slice, BodyStream::Taken taken) {
  std::shared_ptr<BodyStream> stream;
  {
    std::lock_guard lock(requests_mutex_);
    if (const auto found = streams_.find(key); found != streams_.end()) stream = found->second;
  }
  if (!stream) return taken(fail("no request takes a body at this address"));
  stream->feed(std::move(slice), std::move(taken));
}

Result<json> HttpFacility::fetch(const json& args, Owner owner) {
  auto url = argument<std::string>(args, "url", "http fetch");
  if (!url) return std::move(url).take_error();
  // Nothing about the request is looked at, let alone sent, before the address passes.
  if (auto allowed = check_url_(*url); !allowed) return std::move(allowed).take_error();

  CurlUrl parsed(curl_url(), &curl_url_cleanup);
  if (curl_url_set(parsed.get(), CURLUPART_URL, url->c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return fail("http fetch: invalid url: " + *url);
  }
  const std::string scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") return fail("http fetch: scheme not allowed: " + *url);
  // The address goes out as curl reads it; checking that form too leaves no room for two
  // readings of one text to disagree about where the request goes.
  Request request;
  request.url = url_part(parsed.get(), CURLUPART_URL);
  if (request.url != *url) {
    if (auto allowed = check_url_(request.url); !allowed) return std::move(allowed).take_error();
  }

  auto method = argument<std::string>(args, "method", "http fetch");
  if (!method) return std::move(method).take_error();
  if (!is_http_token(*method)) return fail("http fetch: invalid method: " + *method);
  request.method = std::move(*method);

  if (args.contains("headers") && !args["headers"].is_null()) {
    auto headers = argument<Headers>(args, "headers", "http fetch");
    if (!headers) return std::move(headers).take_error();
    for (const auto& [name, value] : *headers) {
      if (!is_http_token(name) || !is_header_value(value)) return fail("http fetch: invalid header: " + name);
    }
    request.headers = std::move(*headers);
  }
  request.answer_limit = limits_.small_answer;
  if (args.contains("answerLimit") && !args["answerLimit"].is_null()) {
    auto asked = argument<uint64_t>(args, "answerLimit", "http fetch");
    if (!asked) return std::move(asked).take_error();
    request.answer_limit = std::min(*asked, limits_.max_answer);
  }
  auto body = RequestBody::parse(args.contains("body") ? args["body"] : json(), open_file_);
  if (!body) return fail("http fetch: " + body.error());
  // A request that opens a new session, or ends one, goes without the cookies of the last one,
  // and none of them is sent afterwards, nor kept for the next start. The requests of the last
  // session end first, so that no answer of theirs brings a cookie back.
  if (args.contains("forgetCookies") && args["forgetCookies"] == true) {
    end_session();
    forget_cookies(url_part(parsed.get(), CURLUPART_HOST));
    request.session = true;
  }
  request.owner = owner;
  if (!body->carries_content()) request.deadline = Clock::now() + limits_.answer_deadline;
  request.body = std::make_shared<RequestBody>(std::move(*body));

  json streams = json::array();
  std::lock_guard lock(requests_mutex_);
  if (gone_.contains(owner)) return fail("http fetch: request cancelled: the page that made it is gone");
  for (auto& stream : request.body->streams()) {
    const std::string key = new_random_key();
    streams_.emplace(key, std::move(stream));
    request.stream_keys.push_back(key);
    streams.push_back(stream_address_ + key);
  }
  const uint64_t id = next_id_++;
  request.generation = generation_;
  requests_.emplace(id, std::move(request));
  if (streams.empty()) return json(id);
  return json{{"rid", id}, {"streams", std::move(streams)}};
}

Result<json> HttpFacility::send(const json& args) {
  auto rid = argument<uint64_t>(args, "rid", "http fetch_send");
  if (!rid) return std::move(rid).take_error();
  Request request;
  std::shared_ptr<RequestBody> body;
  {
    std::lock_guard lock(requests_mutex_);
    const auto it = requests_.find(*rid);
    if (it == requests_.end()) return fail("http fetch_send: no request with id " + std::to_string(*rid));
    if (it->second.sent) return fail("http fetch_send: request " + std::to_string(*rid) + " already sent");
    it->second.sent = true;
    body = std::move(it->second.body);
    request = it->second;
    performing_.insert(request.generation);
  }

  CurlEasy curl(curl_easy_init(), &curl_easy_cleanup);
  auto answer = perform(request, body.get(), curl.get());
  // An answer of a session that ended meanwhile keeps its cookies out of the file; end_session
  // waits for this send to end, then forgets what it set in memory.
  bool current = false;
  {
    std::lock_guard lock(requests_mutex_);
    current = request.generation == generation_;
  }
  if (answer && current) save_cookies(curl.get());
  {
    std::lock_guard lock(requests_mutex_);
    performing_.erase(performing_.find(request.generation));
  }
  performs_ended_.notify_all();
  // The body is freed once sent; a slice the page still sends is refused.
  std::vector<std::shared_ptr<BodyStream>> streams;
  {
    std::lock_guard lock(requests_mutex_);
    const auto it = requests_.find(*rid);
    if (it != requests_.end()) streams = take_streams(it->second);
  }
  close_all(streams, "the request no longer takes a body");
  streams.clear();
  body.reset();
  {
    std::lock_guard lock(requests_mutex_);
    const auto it = requests_.find(*rid);
    if (it == requests_.end()) return fail("http fetch_send: request cancelled");
    if (!answer) {
      requests_.erase(it);
      return std::move(answer).take_error();
    }
    it->second.response_body = std::move(answer->body);
  }
  json headers = json::array();
  for (const auto& [name, value] : answer->headers) headers.push_back(json::array({name, value}));
  return json{{"status", answer->status},
              {"statusText", reason_phrase(answer->status)},
              {"url", answer->url},
              {"headers", std::move(headers)},
              {"rid", *rid}};
}

Result<json> HttpFacility::read_body(const json& args) {
  auto rid = argument<uint64_t>(args, "rid", "http fetch_read_body");
  if (!rid) return std::move(rid).take_error();
  const std::string key = new_random_key();
  std::lock_guard lock(requests_mutex_);
  const auto it = requests_.find(*rid);
  if (it == requests_.end() || !it->second.response_body) {
    return fail("http fetch_read_body: no answer with id " + std::to_string(*rid));
  }
  // The body goes to the page as the answer to a request of its own, as bytes: the channel
  // would carry it only as text inside a JSON value, copied several times on the way.
  answers_.emplace(key, HeldAnswer{it->second.owner, std::move(*it->second.response_body)});
  requests_.erase(it);
  return json{{"address", answer_address_ + key}};
}

HttpFacility::Queueing HttpFacility::queueing(const json& send_args) {
  auto rid = argument<uint64_t>(send_args, "rid", "http fetch_send");
  if (!rid) return {};
  std::lock_guard lock(requests_mutex_);
  const auto it = requests_.find(*rid);
  if (it == requests_.end()) return {};
  return {it->second.session, it->second.deadline};
}

Result<json> HttpFacility::expire(const json& send_args) {
  auto rid = argument<uint64_t>(send_args, "rid", "http fetch_send");
  if (!rid) return std::move(rid).take_error();
  std::vector<std::shared_ptr<BodyStream>> streams;
  bool waited = false;
  {
    std::lock_guard lock(requests_mutex_);
    const auto it = requests_.find(*rid);
    if (it != requests_.end() && !it->second.sent) {
      streams = drop(it);
      waited = true;
    }
  }
  close_all(streams, "request cancelled");
  // One that is gone already was cancelled while it waited (by the page, or with its session).
  if (!waited) return fail("http fetch_send: request cancelled");
  return fail("http fetch_send: " + no_answer_in_time());
}

std::string HttpFacility::no_answer_in_time() const {
  return "no answer within " + duration_text(limits_.answer_deadline);
}

void HttpFacility::end_session() {
  std::vector<std::shared_ptr<BodyStream>> streams;
  std::unique_lock lock(requests_mutex_);
  const uint64_t ended = generation_++;
  for (auto it = requests_.begin(); it != requests_.end();) {
    auto held = drop(it++);
    streams.insert(streams.end(), held.begin(), held.end());
  }
  lock.unlock();
  close_all(streams, "request cancelled: the session ended");
  lock.lock();
  // A cancelled send stops at its next progress check, about once a second at the latest; the
  // bound only keeps a sign-out from hanging on a send that would not stop.
  performs_ended_.wait_for(lock, limits_.answer_deadline,
                           [&] { return performing_.empty() || *performing_.begin() > ended; });
}

Result<std::string> HttpFacility::take_answer(std::string_view key) {
  std::lock_guard lock(requests_mutex_);
  const auto it = answers_.find(key);
  if (it == answers_.end()) return fail("no answer at this address");
  std::string body = std::move(it->second.body);
  answers_.erase(it);
  return body;
}

Result<HttpFacility::Answer> HttpFacility::perform(const Request& request, RequestBody* body, CURL* curl) {
  if (curl == nullptr) return fail("http fetch_send: out of memory");
  // The page's headers go out as given; curl's own defaults for these would add to them.
  CurlList header_list(nullptr, &curl_slist_free_all);
  auto add_header = [&](const std::string& line) {
    header_list.reset(curl_slist_append(header_list.release(), line.c_str()));
  };
  for (const auto& [name, value] : request.headers)
    add_header(value.empty() ? name + ";" : name + ": " + value);
  for (const std::string name : {"Accept", "Content-Type", "Expect"}) {
    const bool given = std::any_of(request.headers.begin(), request.headers.end(),
                                   [&](const auto& header) { return lower(header.first) == lower(name); });
    if (!given) add_header(name + ":");
  }

  Answer answer;
  Transfer transfer{body,
                    &answer.body,
                    request.answer_limit,
                    &limits_,
                    request.cancelled.get(),
                    curl,
                    request.deadline,
                    MinimumPace(limits_.min_rate, limits_.slow_window)};
  // Its time went by while every thread served other requests: the page hears so now.
  if (request.deadline && Clock::now() >= *request.deadline)
    return fail("http fetch_send: " + no_answer_in_time());
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Redirects are not followed: their targets would bypass the address check.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_SHARE, share_);
  curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");  // switches the cookie engine on, reading no file
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
  const bool carries_body =
      !body->empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (carries_body) {
    // Also for a POST without a body, so that it goes out with "Content-Length: 0".
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.headers);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);

  const CURLcode code = curl_easy_perform(curl);
  if (request.cancelled->load()) return fail("http fetch_send: request cancelled");
  if (transfer.cut) return fail("http fetch_send: " + *transfer.cut);
  if (!body->error().empty()) return fail("http fetch_send: " + body->error());
  if (code != CURLE_OK)
    return fail(std::string("http fetch_send: ") + (*error ? error : curl_easy_strerror(code)));
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  char* effective_url = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective_url);
  answer.url = effective_url ? effective_url : request.url;
  return answer;
}

void HttpFacility::load_cookies() {
  auto content = read_file_if_present(cookie_file_);
  // An unreadable cookie store starts empty and is rewritten at the next save, whatever it holds.
  if (!content) return;
  // What the file holds is what was written: a store emptied later differs from it, and is saved.
  written_cookies_ = content->value_or("");
  if (!*content) return;
  CurlEasy curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return;
  curl_easy_setopt(curl.get(), CURLOPT_SHARE, share_);
  std::istringstream lines(**content);
  for (std::string line; std::getline(lines, line);) {
    // Lines are in the cookie-file format that curl lists them in; "#HttpOnly_" marks a flag, not a comment.
    if (line.empty() || (line.starts_with("#") && !line.starts_with("#HttpOnly_"))) continue;
    curl_easy_setopt(curl.get(), CURLOPT_COOKIELIST, line.c_str());
  }
}

void HttpFacility::forget_cookies(const std::string& host) {
  CurlEasy curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return;
  curl_easy_setopt(curl.get(), CURLOPT_SHARE, share_);
  curl_slist* cookies = nullptr;
  if (curl_easy_getinfo(curl.get(), CURLINFO_COOKIELIST, &cookies) != CURLE_OK) return;
  CurlList owned(cookies, &curl_slist_free_all);
  // curl removes no single cookie: the store is emptied and the other hosts' cookies put back.
  curl_easy_setopt(curl.get(), CURLOPT_COOKIELIST, "ALL");
  for (const curl_slist* item = cookies; item != nullptr; item = item->next) {
    if (!cookie_is_for(item->data, host)) curl_easy_setopt(curl.get(), CURLOPT_COOKIELIST, item->data);
  }
  save_cookies(curl.get(), true);
}

void HttpFacility::save_cookies(CURL* curl, bool force) {
  std::lock_guard lock(cookie_file_mutex_);
  curl_slist* cookies = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_COOKIELIST, &cookies) != CURLE_OK) return;
  CurlList owned(cookies, &curl_slist_free_all);
  std::string text;
  for (const curl_slist* item = cookies; item != nullptr; item = item->next)
    text += std::string(item->data) + "\n";
  if (!force && text == written_cookies_) return;
  // A failed write keeps the cookies in memory and leaves written_cookies_ stale, so the next
  // answer tries again; the answer itself has arrived and is not failed for it.
  if (write_private_file(cookie_file_, text)) written_cookies_ = std::move(text);
}

}  // namespace quelto::shell
