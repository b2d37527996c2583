// The engine's five requests to the service: folder listing, folder creation, upload, item
// details (for a content address) and content. Each returns
// once with its result or one error text and never retries. They run on the calling task with that task's
// HttpClient, so one task may reuse a connection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sync/api_records.h"
#include "sync/http_client.h"

namespace quelto::sync {

// Where and as whom a request goes; copied from the settings for each request.
struct ApiTarget {
  std::string api_base;  // the service origin, used unchanged
  std::string token;     // the sign-in token
};

// "Bearer " followed by the token.
std::string auth_header(const ApiTarget& target);

// Percent-encodes every byte except A-Z a-z 0-9 - . _ ~ as "%" and two upper-case hex digits.
std::string encode_component(std::string_view text);

// The items of a folder (none: the top of the drive), in the order of the answer.
Result<std::vector<ApiFile>> list_remote(HttpClient& client, const ApiTarget& target,
                                         const std::optional<std::string>& parent);

// Creates a folder; the result is the new folder's uid, empty when the answer has none.
Result<std::string> create_folder(HttpClient& client, const ApiTarget& target, std::string_view name,
                                  const std::optional<std::string>& parent);

// What an upload sent and got: the new item's uid (empty when the answer has none), the
// digest and length of exactly the bytes that went up, which may differ from an earlier read
// of the file if it changed since, and the version the service gave them when its answer says.
struct UploadReceipt {
  std::string uid;
  std::string sha256;
  std::uint64_t size = 0;
  std::optional<ItemVersion> version;
};

// Uploads the file at `source`, streamed from disk, under `file_name` with `mime_type`.
Result<UploadReceipt> upload_file(HttpClient& client, const ApiTarget& target,
                                  const std::filesystem::path& source, std::string_view file_name,
                                  std::string_view mime_type, const std::optional<std::string>& parent);

// The address of a file's content, from its details.
Result<std::string> fetch_download_url(HttpClient& client, const ApiTarget& target, std::string_view uid);

// Streams the content at `download_url` into `sink`, chunk by chunk, without the service's
// headers. A failure of the sink ends the request with the sink's own text, unchanged.
using ContentSink = std::function<Result<void>(std::string_view chunk)>;
Result<void> fetch_content(HttpClient& client, const std::string& download_url, const ContentSink& sink);

}  // namespace quelto::sync
