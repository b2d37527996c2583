// The engine's HTTP client: one libcurl handle per task, so requests of one task may reuse a
// connection. It speaks http and https only (for the address, for redirects and for content
// addresses a service hands out) and verifies TLS certificates.
#pragma once

#include <chrono>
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
};

struct HttpExchange {
  // The request could not be built or sent, or no answer head came back.
  std::optional<std::string> send_error;
  long status = 0;
  std::string content_type{};
  std::string body;  // the whole body, unless a sink took it
  // The answer's body could not be read to its end (or the sink refused it).
  std::optional<std::string> body_error;

  bool success() const { return !send_error && status >= 200 && status <= 299; }
};

// Takes the body of a successful answer chunk by chunk; false stops the transfer.
using BodySink = std::function<bool(std::string_view chunk)>;

// Limits that keep a dead peer from holding a task forever; a slow but moving transfer is
// never cut, whatever its size.
struct HttpLimits {
  std::chrono::seconds connect_timeout{30};
  std::chrono::seconds stall_timeout{120};  // no byte moved for this long
};

class HttpClient {
 public:
  explicit HttpClient(HttpLimits limits = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // With a sink, the body of a 2xx answer goes to it and any other answer's body is not read.
  HttpExchange perform(const HttpRequest& request, const BodySink& sink = {});

 private:
  void* curl_;  // CURL*
  HttpLimits limits_;
};

// The body of an answer as text: decoded by the character set its content type names, UTF-8
// when it names none, malformed sequences replaced by U+FFFD.
std::string body_text(const HttpExchange& exchange);

}  // namespace quelto::sync
