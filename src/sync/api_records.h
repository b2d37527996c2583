// The service's records as the engine reads them from answers. The readers are strict: the
// body is one JSON value (an object, or an array of the values in declaration order) with
// nothing after it; every required key present exactly once with its exact type; unknown keys
// ignored; an optional key may be absent or null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quelto::sync {

// One item of a folder listing.
struct ApiFile {
  std::string uid;
  std::string name;
  std::string type;  // "folder" for a folder; anything else is a file
  std::optional<std::string> mime_type;
  std::string size;  // the service writes the byte count as a JSON string
  std::int32_t version = 0;
  std::string updated_at;
};

// The answer of a folder listing.
struct ApiList {
  std::vector<ApiFile> files;
};

// The answer of an item's details.
struct ApiFileDetail {
  std::string uid;
  std::string name;
  std::string type;
  std::optional<std::string> download_url;
  std::int32_t version = 0;
  std::string updated_at;
  std::string size;
};

// How deep an answer may nest: far beyond what any record of the service needs. A deeper text fails
// the read as soon as the parser reaches that depth.
inline constexpr std::size_t kMaxJsonDepth = 128;

// The readers stream the text: what they keep is the records, never a tree of the whole answer, and
// nothing recurses on its depth. Failures read "missing field `k`", "duplicate field `k`", "invalid
// type: …", "invalid length …", "nesting deeper than 128 levels" or the JSON reader's own text. A
// listing that fails anywhere yields no item.
Result<ApiList> read_api_list(std::string_view json);
Result<ApiFileDetail> read_api_file_detail(std::string_view json);

// Which version of an item the service holds: its `version` and `updatedAt`.
struct ItemVersion {
  std::int32_t version = 0;
  std::string updated_at;
};

// What a folder creation or upload answer says of the new item.
struct NewItem {
  std::string uid;
  std::optional<ItemVersion> version;
};

// Reads a folder creation or upload answer: it may be any JSON value. Anything but a string under its
// top-level key `uid` gives the empty uid; the version is there only when the top-level `version` is an
// integer within 32 bits and `updatedAt` a string (of a key given twice, the last counts). Fails only on
// a text that is not one JSON value, or that nests too deep.
Result<NewItem> read_new_item(std::string_view json);

}  // namespace quelto::sync
