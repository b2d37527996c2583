// The engine's HTTP client: one libcurl handle per task, so requests of one task may reuse a
// connection. It speaks http and https only (for the address, for redirects and for content
// addresses a service hands out) and verifies TLS certificates. No answer can hold it without
// bound: every request has a minimum pace, a small answer a deadline, a body kept in memory a
// size limit, and a connection that carried more than its answer is not used again.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quelto::sync {

// The code, a space and its reason phrase: "404 Not Found", "599 <unknown status code>".
std::string status_text(long code);

// A file streamed from an open descriptor as the file part of a multipart form. The client
// reports every chunk it sends, and a restart whenever it rewinds to send the part again,
// so `on_bytes` always sees exactly the bytes of the last complete sending.
struct FileSource {
  int fd = -1;
  std::uint64_t size = 0;
  std::string file_name{};
  std::string content_type{};
  std::function<void()> on_restart;
  std::function<void(std::string_view)> on_bytes;
  std::optional<std::string> read_error{};  // set by the client when reading the file failed
};

struct FormPart {
  std::string name{};
  std::string value{};         // a text part, when `file` is null
  FileSource* file = nullptr;  // a file part
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::optional<std::string> body;                           // sent as is; give its Content-Type in `headers`
  std::vector<FormPart> form;                                // when not empty: sent as a multipart form
  // A content transfer (up or down) takes as long as it takes while it keeps the minimum pace; any
  // other request is a small answer and must also be complete within the answer deadline.
  bool transfer = false;
  // The most bytes of a successful answer's body that are taken into memory (a sink's content has
  // no bound); a longer body fails the request.
  std::uint64_t max_body = 1 << 20;
};

struct HttpExchange {
  // The request could not be built or sent, or no answer head came back.
  std::optional<std::string> send_error;
  long status = 0;
  std::string content_type{};
  std::string body;  // the whole body, unless a sink took it
  // The answer's body could not be read to its end (or the sink refused it).
  std::optional<std::string> body_error;
  // Only the start of a failure answer's body was kept: the rest was not read.
  bool body_cut = false;

  bool success() const { return !send_error && status >= 200 && status <= 299; }
};

// Takes the body of a successful answer chunk by chunk; false stops the transfer.
using BodySink = std::function<bool(std::string_view chunk)>;

// Limits that keep a dead, stalled or trickling peer from holding a task. A transfer that moves at
// the pace of a poor mobile link is never cut, whatever its size.
struct HttpLimits {
  std::chrono::milliseconds connect_timeout{30000};
  // A small answer (a listing, an item's details, a folder's creation) must be complete this long after
  // its request began: enough for a listing of tens of thousands of items over a slow mobile link.
  std::chrono::milliseconds answer_deadline{300000};
  // Any request is cut once it has moved fewer than `min_rate` bytes a second, up and down together,
  // over a whole window of this length: far below the slowest mobile link, and long enough to ride out
  // a link that drops for a minute.
  std::uint64_t min_rate = 1024;
  std::chrono::milliseconds slow_window{120000};
};

class HttpClient {
 public:
  explicit HttpClient(HttpLimits limits = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // With a sink, the body of a 2xx answer goes to it and any other answer's body is not read;
  // without one, only the start of a failure answer's body is kept. A request cut by a limit says
  // which in its send or body failure text.
  HttpExchange perform(const HttpRequest& request, const BodySink& sink = {});

 private:
  struct Attempt;
  Attempt attempt(const HttpRequest& request, const BodySink& sink);
  void drop_connections();

  void* curl_;  // CURL*
  HttpLimits limits_;
};

// How much of a failure answer's body an error text quotes, in bytes of its text.
inline constexpr std::size_t kQuotedBodyBytes = 256;

// The start of a failure answer's body as text for an error message: decoded by the character set
// its content type names (UTF-8 when it names none, malformed sequences replaced by U+FFFD), cut
// to at most kQuotedBodyBytes on a character boundary, and followed by "…" when more of it came.
std::string quoted_body_text(const HttpExchange& exchange);

}  // namespace quelto::sync
