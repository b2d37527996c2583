/*
 * Builds the service's HTTP requests for listing, folder creation, upload and download-link
 * lookup, sends them through an HttpClient, and turns each exchange into a Result. Each service
 * call starts from service_request and passes its exchange to answer_body, which reports the first
 * failure among send, status and body. The body then goes to a reader from api_records. A reader
 * failure is replaced by one fixed decode text under the request's prefix. fetch_content skips the
 * service frame and streams a download into the caller's sink.
 */
#include "sync/api_requests.h"

#include <nlohmann/json.hpp>

#include "sync/mime.h"
#include "sync/regular_file.h"
#include "sync/sha256.h"

namespace quelto::sync {

namespace {

using Json = nlohmann::ordered_json;
constexpr std::string_view kFilesPath = "/api/drive/files";
// The readers' detailed failure text is dropped; every decode failure reads the same under its
// prefix.
constexpr std::string_view kDecodeError = "error decoding response body";
// A listing is the one answer that grows with the drive: this bound holds a folder of about a quarter of
// a million items, far beyond a real one. The other answers keep the client's bound of 1 MiB.
constexpr std::uint64_t kMaxListingBytes = 64 << 20;

// The common frame: the service headers, in this order, before any content type.
HttpRequest service_request(const ApiTarget& target, std::string method, std::string path) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = target.api_base + path;
  request.headers = {{"Authorization", auth_header(target)},
                     {"Origin", target.api_base},
                     {"Referer", target.api_base + "/dashboard/drive"}};
  return request;
}

// Prefixes of one request's failures: send ("list http: "), status ("list "), body ("list json: ").
struct Prefixes {
  std::string_view send, status, body;
};

// The body of a successful answer, or the request's failure text.
Result<std::string> answer_body(HttpExchange exchange, const Prefixes& prefixes) {
  // A send failure wins over a status failure, which wins over a body-read failure.
  if (exchange.send_error) return fail(std::string(prefixes.send) + *exchange.send_error);
  if (!exchange.success()) {
    // A failed status quotes the body unless reading it failed, then the text ends at ": ".
    const std::string body = exchange.body_error ? std::string() : quoted_body_text(exchange);
    return fail(std::string(prefixes.status) + status_text(exchange.status) + ": " + body);
  }
  if (exchange.body_error) return fail(std::string(prefixes.body) + *exchange.body_error);
  return std::move(exchange.body);
}

// What a creation or upload answer says of the new item, or the request's body failure.
Result<NewItem> answered_item(const std::string& body, std::string_view body_prefix) {
  auto item = read_new_item(body);
  // read_new_item fails only on invalid or too-deep JSON, so an answer without a string `uid`
  // still succeeds with an empty uid.
  if (!item) return fail(std::string(body_prefix) + std::string(kDecodeError));
  return item;
}

}  // namespace

std::string auth_header(const ApiTarget& target) { return "Bearer " + target.token; }

// Percent-encodes every byte but the unreserved letters, digits and `-._~`: a space (0x20) becomes
// "%20", and the UTF-8 bytes C3 A9 become "%C3%A9".
std::string encode_component(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble first, then low, in uppercase hex.
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

Result<std::vector<ApiFile>> list_remote(HttpClient& client, const ApiTarget& target,
                                         const std::optional<std::string>& parent) {
  std::string path(kFilesPath);
  // Without a parent the request has no query and lists the top level.
  if (parent) path += "?parentId=" + encode_component(*parent);
  HttpRequest request = service_request(target, "GET", path);
  request.max_body = kMaxListingBytes;
  auto body = answer_body(client.perform(request), {"list http: ", "list ", "list json: "});
  if (!body) return std::move(body).take_error();
  auto list = read_api_list(*body);
  if (!list) return fail("list json: " + std::string(kDecodeError));
  return std::move(list->files);
}

Result<std::string> create_folder(HttpClient& client, const ApiTarget& target, std::string_view name,
                                  const std::optional<std::string>& parent) {
  HttpRequest request = service_request(target, "POST", std::string(kFilesPath));
  Json body;
  body["name"] = std::string(name);
  // A missing parent is sent as an explicit null, not left out.
  body["parentId"] = parent ? Json(*parent) : Json(nullptr);
  // Invalid UTF-8 in the name is replaced instead of making dump throw.
  request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Appended after the service headers, so it comes last as service_request requires.
  request.headers.emplace_back("Content-Type", "application/json");
  auto answer = answer_body(client.perform(request), {"mkdir http: ", "mkdir ", "mkdir json: "});
  if (!answer) return std::move(answer).take_error();
  auto created = answered_item(*answer, "mkdir json: ");
  if (!created) return std::move(created).take_error();
  return std::move(created->uid);
}

Result<UploadReceipt> upload_file(HttpClient& client, const ApiTarget& target,
                                  const std::filesystem::path& source, std::string_view file_name,
                                  std::string_view mime_type, const std::optional<std::string>& parent) {
  // The media type is checked before the file is opened, so a bad type opens nothing.
  if (auto checked = check_media_type(mime_type); !checked) return fail("mime: " + checked.error());
  auto file = RegularFile::open(source);
  if (!file) return fail("read: " + file.error());

  // Hash and size count the bytes actually handed to the transfer; on_restart starts them over, so
  // an abandoned attempt is not counted twice.
  Sha256 sent_hash;
  std::uint64_t sent_size = 0;
  FileSource content{
      .fd = file->fd(),
      .size = file->size(),
      .file_name = std::string(file_name),
      .content_type = std::string(mime_type),
      .on_restart =
          [&] {
            sent_hash.reset();
            sent_size = 0;
          },
      .on_bytes =
          [&](std::string_view bytes) {
            sent_hash.update(bytes);
            sent_size += bytes.size();
          },
  };
  HttpRequest request = service_request(target, "POST", std::string(kFilesPath));
  request.transfer = true;
  // The form holds a pointer to the local `content`, which lives only as long as this call.
  request.form.push_back({.name = "file", .file = &content});
  // Unlike create_folder, a missing parent leaves the field out.
  if (parent) request.form.push_back({.name = "parentId", .value = *parent});

  HttpExchange exchange = client.perform(request);
  // A file read failure is reported before any HTTP failure of the same exchange.
  if (content.read_error) return fail("read: " + *content.read_error);
  auto answer = answer_body(std::move(exchange), {"http: ", "upload ", "json: "});
  if (!answer) return std::move(answer).take_error();
  auto item = answered_item(*answer, "json: ");
  if (!item) return std::move(item).take_error();
  return UploadReceipt{.uid = std::move(item->uid),
                       .sha256 = sent_hash.hex_digest(),
                       .size = sent_size,
                       .version = std::move(item->version)};
}

Result<std::string> fetch_download_url(HttpClient& client, const ApiTarget& target, std::string_view uid) {
  // The uid is encoded as one path segment, so a `/` in it becomes "%2F".
  HttpExchange exchange =
      client.perform(service_request(target, "GET", std::string(kFilesPath) + "/" + encode_component(uid)));
  auto body = answer_body(std::move(exchange), {"detail http: ", "detail ", "detail json: "});
  if (!body) return std::move(body).take_error();
  auto detail = read_api_file_detail(*body);
  if (!detail) return fail("detail json: " + std::string(kDecodeError));
  // An absent or null downloadUrl in an otherwise valid detail fails here.
  if (!detail->download_url) return fail("no downloadUrl");
  return std::move(*detail->download_url);
}

Result<void> fetch_content(HttpClient& client, const std::string& download_url, const ContentSink& sink) {
  // No service headers: the download URL is requested without the Authorization header.
  HttpRequest request;
  request.url = download_url;
  request.transfer = true;
  std::optional<std::string> sink_error;
  HttpExchange exchange = client.perform(request, [&](std::string_view chunk) {
    auto taken = sink(chunk);
    if (!taken) sink_error = taken.error();
    // Returning false stops the transfer once the sink refuses a chunk.
    return taken.ok();
  });
  // Checked first, so the sink's own text wins over whatever the stopped transfer leaves in the
  // exchange.
  if (sink_error) return fail(*sink_error);
  if (exchange.send_error) return fail("dl http: " + *exchange.send_error);
  // Unlike answer_body, a failed download status quotes no body.
  if (!exchange.success()) return fail("dl " + status_text(exchange.status));
  if (exchange.body_error) return fail("dl body: " + *exchange.body_error);
  return {};
}

}  // namespace quelto::sync
