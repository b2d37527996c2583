#include "sync/http_client.h"

#include <curl/curl.h>
#include <glib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "common/http_header.h"
#include "common/http_reason.h"
#include "common/pace.h"
#include "common/utf8.h"

namespace quelto::sync {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kProtocols = "http,https";
constexpr std::string_view kBuilderError = "builder error";
// Enough of a failure answer's body to quote kQuotedBodyBytes of its text in any character set.
constexpr std::size_t kFailureBodyKept = 4096;

std::string send_error_text(const std::string& url) { return "error sending request for url (" + url + ")"; }

bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return g_ascii_tolower(x) == g_ascii_tolower(y); });
}

// Only absolute http and https addresses are taken: anything else (a file path, another
// protocol, a malformed address) is refused before a connection is made.
bool acceptable_url(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
  const bool ok = std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0;
  curl_free(scheme);
  return ok;
}

bool acceptable_header(const std::pair<std::string, std::string>& header) {
  return is_http_token(header.first) && is_header_value(header.second);
}

// What the header callback learns about the answer heads that arrive.
struct HeadState {
  long pending_status = 0;
  bool pending_location = false;
  bool head_done = false;  // the final head (not 1xx, not a redirect that will be followed) is complete
};

struct TransferState {
  HeadState head{};
  HttpExchange* exchange;
  const BodySink* sink;
  CURL* curl;
  std::uint64_t max_body;
  const HttpLimits* limits;
  std::optional<Clock::time_point> deadline;  // none for a transfer
  MinimumPace pace;
  bool skipped_failure_body = false;
  std::optional<std::string> cut{};  // why the client itself ended the request
};

size_t on_header(char* data, size_t size, size_t count, void* arg) {
  auto& head = static_cast<TransferState*>(arg)->head;
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    const auto space = line.find(' ');
    head.pending_status =
        space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    head.pending_location = false;
  } else if (line.size() > 9 && ascii_iequals(line.substr(0, 9), "location:")) {
    head.pending_location = true;
  } else if (line == "\r\n" || line == "\n") {
    const bool informational = head.pending_status < 200;
    const bool followed = head.pending_status >= 300 && head.pending_status <= 399 &&
                          head.pending_status != 304 && head.pending_location;
    if (!informational && !followed) head.head_done = true;
  }
  return size * count;
}

// Returning less than `count` stops the transfer; curl then closes its connection.
size_t on_body(char* data, size_t size, size_t count, void* arg) {
  auto& state = *static_cast<TransferState*>(arg);
  const size_t n = size * count;
  const bool success = state.head.pending_status >= 200 && state.head.pending_status <= 299;
  if (*state.sink) {
    if (success) return (*state.sink)(std::string_view(data, n)) ? n : 0;
    state.skipped_failure_body = true;
    return 0;
  }
  std::string& body = state.exchange->body;
  if (!success) {
    // An error text quotes only the start of a failure's body; the rest is not worth reading.
    const size_t room = kFailureBodyKept - body.size();
    body.append(data, std::min(n, room));
    if (n <= room) return n;
    state.exchange->body_cut = true;
    state.skipped_failure_body = true;
    return 0;
  }
  if (body.empty()) {
    curl_off_t announced = -1;
    curl_easy_getinfo(state.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced >= 0 && static_cast<std::uint64_t>(announced) <= state.max_body) {
      body.reserve(static_cast<size_t>(announced));
    }
  }
  if (body.size() + n > state.max_body) {
    state.cut = "larger than " + size_text(state.max_body);
    return 0;
  }
  body.append(data, n);
  return n;
}

// Called by curl at every step and about once a second while nothing moves: ends a small answer at
// its deadline, and any request whose last whole window moved fewer bytes than the minimum pace.
int on_progress(void* arg, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto& state = *static_cast<TransferState*>(arg);
  const HttpLimits& limits = *state.limits;
  const Clock::time_point now = Clock::now();
  if (state.deadline && now >= *state.deadline) {
    state.cut = "not complete within " + duration_text(limits.answer_deadline);
    return 1;
  }
  auto slow = state.pace.check(now, received + sent);
  if (!slow) return 0;
  state.cut = std::move(slow);
  return 1;
}

// True when the connection kept from the last request holds bytes beyond that request's answer. A peer
// that sends more than an answer's length would have them taken for the start of the next answer on
// the same connection. Only HTTP/1 needs the look: HTTP/2 frames every answer.
bool has_unread_bytes(CURL* curl) {
  long version = 0;
  curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &version);
  if (version != CURL_HTTP_VERSION_1_0 && version != CURL_HTTP_VERSION_1_1) return false;
  curl_socket_t socket = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD) {
    return false;
  }
  char byte = 0;
  return ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

size_t read_file_part(char* buffer, size_t size, size_t count, void* arg) {
  auto& source = *static_cast<FileSource*>(arg);
  // The offset sent so far is kept in the descriptor's own position.
  const off_t offset = lseek(source.fd, 0, SEEK_CUR);
  if (offset < 0) {
    source.read_error = std::strerror(errno);
    return CURL_READFUNC_ABORT;
  }
  const std::uint64_t left = source.size - static_cast<std::uint64_t>(offset);
  const size_t want = static_cast<size_t>(std::min<std::uint64_t>(size * count, left));
  if (want == 0) return 0;
  const ssize_t got = read(source.fd, buffer, want);
  if (got < 0) {
    source.read_error = std::strerror(errno);
    return CURL_READFUNC_ABORT;
  }
  if (got == 0) {
    source.read_error = "file shrank while it was being sent";
    return CURL_READFUNC_ABORT;
  }
  if (source.on_bytes) source.on_bytes(std::string_view(buffer, static_cast<size_t>(got)));
  return static_cast<size_t>(got);
}

int seek_file_part(void* arg, curl_off_t offset, int origin) {
  auto& source = *static_cast<FileSource*>(arg);
  if (origin != SEEK_SET || offset != 0 || lseek(source.fd, 0, SEEK_SET) != 0) return CURL_SEEKFUNC_CANTSEEK;
  if (source.on_restart) source.on_restart();
  return CURL_SEEKFUNC_OK;
}

}  // namespace

std::string status_text(long code) {
  const std::string_view phrase = reason_phrase(code);
  return std::to_string(code) + " " +
         (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

struct HttpClient::Attempt {
  HttpExchange exchange;
  // A connection kept from an earlier request answered with something that is not an answer.
  bool stale_connection = false;
};

HttpClient::HttpClient(HttpLimits limits) : limits_(limits) {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  curl_ = curl_easy_init();
}

HttpClient::~HttpClient() {
  if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

void HttpClient::drop_connections() {
  if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
  curl_ = curl_easy_init();
}

HttpExchange HttpClient::perform(const HttpRequest& request, const BodySink& sink) {
  Attempt first = attempt(request, sink);
  // Bytes that a peer sent beyond an earlier answer can arrive after that answer was taken, where this
  // request's answer should begin. That connection is gone now; a GET, which changes nothing on the
  // service, goes once more on a new one.
  if (!first.stale_connection || request.method != "GET") return std::move(first.exchange);
  drop_connections();
  return attempt(request, sink).exchange;
}

HttpClient::Attempt HttpClient::attempt(const HttpRequest& request, const BodySink& sink) {
  Attempt result;
  HttpExchange& exchange = result.exchange;
  auto* curl = static_cast<CURL*>(curl_);
  if (!curl || !acceptable_url(request.url) ||
      !std::all_of(request.headers.begin(), request.headers.end(), acceptable_header)) {
    exchange.send_error = std::string(kBuilderError);
    return result;
  }

  // Whatever arrived since the last answer was taken cannot be the start of this request's answer.
  if (has_unread_bytes(curl)) {
    drop_connections();
    curl = static_cast<CURL*>(curl_);
  }
  // A reset keeps the handle's open connections for the next request.
  curl_easy_reset(curl);
  TransferState state{
      .exchange = &exchange,
      .sink = &sink,
      .curl = curl,
      .max_body = request.max_body,
      .limits = &limits_,
      .deadline = request.transfer ? std::nullopt : std::optional(Clock::now() + limits_.answer_deadline),
      .pace = MinimumPace(limits_.min_rate, limits_.slow_window)};
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, kProtocols);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
  // A proxy tunnel's own "200 Connection established" must not count as the answer's head.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);

  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers)
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  // No "Expect: 100-continue" pause before a large body.
  headers = curl_slist_append(headers, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, curl_slist_free_all);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

  std::unique_ptr<curl_mime, decltype(&curl_mime_free)> form(nullptr, curl_mime_free);
  if (!request.form.empty()) {
    form.reset(curl_mime_init(curl));
    for (const FormPart& part : request.form) {
      curl_mimepart* p = curl_mime_addpart(form.get());
      curl_mime_name(p, part.name.c_str());
      if (part.file) {
        curl_mime_filename(p, part.file->file_name.c_str());
        curl_mime_type(p, part.file->content_type.c_str());
        curl_mime_data_cb(p, static_cast<curl_off_t>(part.file->size), read_file_part, seek_file_part,
                          nullptr, part.file);
      } else {
        curl_mime_data(p, part.value.data(), part.value.size());
      }
    }
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, form.get());
  } else if (request.body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
  }
  if (request.method != "GET" && request.method != "POST") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET" && (request.body || !request.form.empty())) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "GET");
  }

  const CURLcode rc = curl_easy_perform(curl);
  const std::string cut = state.cut ? ": " + *state.cut : std::string();
  if (!state.head.head_done) {
    long new_connections = 0;
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &new_connections);
    result.stale_connection =
        new_connections == 0 && (rc == CURLE_WEIRD_SERVER_REPLY || rc == CURLE_UNSUPPORTED_PROTOCOL);
    exchange.send_error = send_error_text(request.url) + cut;
    exchange.body.clear();
    return result;
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &exchange.status);
  char* content_type = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type) {
    exchange.content_type = content_type;
  }
  if (rc != CURLE_OK && !state.skipped_failure_body)
    exchange.body_error = "error reading response body" + cut;
  return result;
}

namespace {

// The body decoded by the character set its content type names, UTF-8 when it names none, malformed
// sequences replaced by U+FFFD.
std::string body_text(const HttpExchange& exchange) {
  std::string charset;
  const std::string& type = exchange.content_type;
  for (size_t at = 0; (at = type.find(';', at)) != std::string::npos;) {
    size_t start = type.find_first_not_of(" \t", at + 1);
    at += 1;
    if (start == std::string::npos || !ascii_iequals(std::string_view(type).substr(start, 8), "charset="))
      continue;
    charset = type.substr(start + 8, type.find(';', start) - start - 8);
    std::erase(charset, '"');
    std::erase(charset, ' ');
  }
  if (!charset.empty() && !ascii_iequals(charset, "utf-8") && !ascii_iequals(charset, "utf8")) {
    std::string_view bytes = exchange.body;
    gsize read = 0, written = 0;
    gchar* converted = g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", charset.c_str(),
                                 &read, &written, nullptr);
    // A body kept only in part may end inside a character; what comes before it still converts.
    if (!converted && exchange.body_cut && read > 0) {
      converted = g_convert(bytes.data(), static_cast<gssize>(read), "UTF-8", charset.c_str(), nullptr,
                            &written, nullptr);
    }
    if (converted) {
      std::string out(converted, written);
      g_free(converted);
      return out;
    }
  }
  return lossy_utf8(exchange.body);
}

}  // namespace

std::string quoted_body_text(const HttpExchange& exchange) {
  std::string text = body_text(exchange);
  if (text.size() <= kQuotedBodyBytes && !exchange.body_cut) return text;
  std::size_t end = std::min(text.size(), kQuotedBodyBytes);
  // The text is UTF-8: step back over continuation bytes to the start of a character.
  if (end < text.size()) {
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  }
  text.resize(end);
  return text + "…";
}

}  // namespace quelto::sync
