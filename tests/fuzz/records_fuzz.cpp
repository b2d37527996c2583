// Fuzz target for the readers of outside text: the service's records (a listing, an item's details, a
// new item's answer) and the interface's settings. Every input must end in a value or a failure text:
// no crash, leak or undefined behaviour, whatever its size, nesting or bytes. What a reader accepts
// must also agree with a plain reading of the same text by the JSON library's own document model.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "sync/api_records.h"
#include "sync/settings.h"

namespace {

using Json = nlohmann::json;
using namespace quelto::sync;

void expect(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "records_fuzz: %s\n", what);
  std::abort();
}

// A record's field in either of its forms: by key in an object, by position in an array.
const Json& field(const Json& record, const char* key, std::size_t position) {
  return record.is_object() ? record.at(key) : record.at(position);
}

void check_listing(const Json& document, const ApiList& list) {
  const Json& files = field(document, "files", 0);
  expect(files.is_array() && files.size() == list.files.size(), "a listing keeps every item");
  for (std::size_t i = 0; i < list.files.size(); ++i) {
    const Json& item = files[i];
    const ApiFile& file = list.files[i];
    expect(field(item, "uid", 0) == file.uid, "uid");
    expect(field(item, "name", 1) == file.name, "name");
    expect(field(item, "type", 2) == file.type, "type");
    expect(field(item, "size", 4) == file.size, "size");
    expect(field(item, "version", 5) == file.version, "version");
    expect(field(item, "updatedAt", 6) == file.updated_at, "updatedAt");
    const bool has_mime = item.is_object() ? item.contains("mimeType") : true;
    const Json mime = has_mime ? field(item, "mimeType", 3) : Json();
    expect(mime.is_null() ? !file.mime_type : file.mime_type && mime == *file.mime_type, "mimeType");
  }
}

void check_detail(const Json& document, const ApiFileDetail& detail) {
  expect(field(document, "uid", 0) == detail.uid, "detail uid");
  expect(field(document, "version", 4) == detail.version, "detail version");
  const bool has_url = document.is_object() ? document.contains("downloadUrl") : true;
  const Json url = has_url ? field(document, "downloadUrl", 3) : Json();
  expect(url.is_null() ? !detail.download_url : detail.download_url && url == *detail.download_url,
         "downloadUrl");
}

void check_settings(const Json& document, const SyncSettings& settings) {
  expect(field(document, "enabled", 0) == settings.enabled, "enabled");
  expect(field(document, "folder", 1) == settings.folder, "folder");
  expect(field(document, "api_base", 2) == settings.api_base, "api_base");
  expect(field(document, "token", 3) == settings.token, "token");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto list = read_api_list(text);
  auto detail = read_api_file_detail(text);
  auto item = read_new_item(text);
  auto settings = read_sync_settings(text);
  if (!list && !detail && !item && !settings) return 0;

  // Whatever one reader accepted is one JSON value, which the document model reads too.
  const Json document = Json::parse(text, nullptr, false);
  expect(!document.is_discarded(), "an accepted text is JSON");
  if (list) check_listing(document, *list);
  if (detail) check_detail(document, *detail);
  if (item) {
    const bool has_uid = document.is_object() && document.contains("uid") && document["uid"].is_string();
    expect(item->uid == (has_uid ? document["uid"].get<std::string>() : std::string()), "new item uid");
    if (item->version) {
      expect(document["version"].is_number_integer() &&
                 document["version"].get<std::int64_t>() == item->version->version,
             "new item version");
      expect(document["updatedAt"] == item->version->updated_at, "new item change time");
    }
  }
  if (settings) check_settings(document, *settings);
  return 0;
}
