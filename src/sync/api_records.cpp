#include "sync/api_records.h"

#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

namespace quelto::sync {

namespace {

// A parsed JSON value that keeps what the usual DOM loses: repeated keys, and whether a number
// was written as an integer or with a fraction or exponent.
struct Node {
  enum class Kind { kNull, kBool, kSigned, kUnsigned, kFloat, kString, kArray, kObject } kind = Kind::kNull;
  bool boolean = false;
  std::int64_t signed_value = 0;
  std::uint64_t unsigned_value = 0;
  std::string text{};  // a string's value, or a floating-point number as written
  std::vector<Node> items{};
  std::vector<std::pair<std::string, Node>> members{};
};

class NodeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return add(Node{}); }
  bool boolean(bool value) override { return add(Node{.kind = Node::Kind::kBool, .boolean = value}); }
  bool number_integer(number_integer_t value) override {
    return add(Node{.kind = Node::Kind::kSigned, .signed_value = value});
  }
  bool number_unsigned(number_unsigned_t value) override {
    return add(Node{.kind = Node::Kind::kUnsigned, .unsigned_value = value});
  }
  bool number_float(number_float_t, const string_t& written) override {
    return add(Node{.kind = Node::Kind::kFloat, .text = written});
  }
  bool string(string_t& value) override {
    return add(Node{.kind = Node::Kind::kString, .text = std::move(value)});
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    open_.push_back(Node{.kind = Node::Kind::kObject});
    return true;
  }
  bool key(string_t& name) override {
    open_.back().members.emplace_back(std::move(name), Node{});
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    open_.push_back(Node{.kind = Node::Kind::kArray});
    return true;
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    error_ = error.what();
    return false;
  }

  const std::string& error() const { return error_; }
  Node take_root() { return std::move(root_); }

 private:
  // Attaches a finished value to the innermost open array or object (or makes it the root).
  bool add(Node node) {
    if (open_.empty()) {
      root_ = std::move(node);
    } else if (open_.back().kind == Node::Kind::kArray) {
      open_.back().items.push_back(std::move(node));
    } else {
      open_.back().members.back().second = std::move(node);
    }
    return true;
  }
  bool close() {
    Node node = std::move(open_.back());
    open_.pop_back();
    return add(std::move(node));
  }

  std::vector<Node> open_;
  Node root_;
  std::string error_;
};

Result<Node> parse(std::string_view json) {
  NodeBuilder builder;
  // Strict: nothing but white space may follow the value.
  if (!nlohmann::json::sax_parse(json, &builder, nlohmann::json::input_format_t::json, true)) {
    return fail(builder.error().empty() ? "invalid JSON" : builder.error());
  }
  return builder.take_root();
}

std::string describe(const Node& node) {
  switch (node.kind) {
    case Node::Kind::kNull:
      return "null";
    case Node::Kind::kBool:
      return node.boolean ? "boolean `true`" : "boolean `false`";
    case Node::Kind::kSigned:
      return "integer `" + std::to_string(node.signed_value) + "`";
    case Node::Kind::kUnsigned:
      return "integer `" + std::to_string(node.unsigned_value) + "`";
    case Node::Kind::kFloat:
      return "floating point `" + node.text + "`";
    case Node::Kind::kString:
      return "string " + nlohmann::json(node.text).dump();
    case Node::Kind::kArray:
      return "sequence";
    case Node::Kind::kObject:
      return "map";
  }
  return "value";
}

Error invalid_type(const Node& node, std::string_view expected) {
  return fail("invalid type: " + describe(node) + ", expected " + std::string(expected));
}

Result<void> read_string(const Node& node, std::string& out) {
  if (node.kind != Node::Kind::kString) return invalid_type(node, "a string");
  out = node.text;
  return {};
}

Result<void> read_optional_string(const Node& node, std::optional<std::string>& out) {
  if (node.kind == Node::Kind::kNull) return {};
  out.emplace();
  return read_string(node, *out);
}

// A signed 32-bit integer written without fraction or exponent.
Result<void> read_i32(const Node& node, std::int32_t& out) {
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  if (node.kind == Node::Kind::kSigned && node.signed_value >= kMin && node.signed_value <= kMax) {
    out = static_cast<std::int32_t>(node.signed_value);
    return {};
  }
  if (node.kind == Node::Kind::kUnsigned && node.unsigned_value <= static_cast<std::uint64_t>(kMax)) {
    out = static_cast<std::int32_t>(node.unsigned_value);
    return {};
  }
  if (node.kind == Node::Kind::kSigned || node.kind == Node::Kind::kUnsigned) {
    return fail("invalid value: " + describe(node) + ", expected i32");
  }
  return invalid_type(node, "i32");
}

struct Field {
  std::string_view key;
  bool required;
  std::function<Result<void>(const Node&)> read;  // null for a value that is taken and not used
};

// Reads a record from an object (listed keys once each, others ignored) or from an array of
// exactly one value per field, in declaration order.
Result<void> read_record(const Node& node, std::string_view record, const std::vector<Field>& fields) {
  if (node.kind == Node::Kind::kArray) {
    if (node.items.size() != fields.size()) {
      return fail("invalid length " + std::to_string(node.items.size()) + ", expected " +
                  std::string(record) + " with " + std::to_string(fields.size()) +
                  (fields.size() == 1 ? " element" : " elements"));
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!fields[i].read) continue;
      if (auto read = fields[i].read(node.items[i]); !read) return read;
    }
    return {};
  }
  if (node.kind != Node::Kind::kObject) return invalid_type(node, record);
  std::vector<bool> seen(fields.size(), false);
  for (const auto& [key, value] : node.members) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != key) continue;
      if (seen[i]) return fail("duplicate field `" + key + "`");
      seen[i] = true;
      if (fields[i].read) {
        if (auto read = fields[i].read(value); !read) return read;
      }
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i]) return fail("missing field `" + std::string(fields[i].key) + "`");
  }
  return {};
}

Result<ApiFile> read_file(const Node& node) {
  ApiFile file;
  const std::vector<Field> fields = {
      {"uid", true, [&](const Node& n) { return read_string(n, file.uid); }},
      {"name", true, [&](const Node& n) { return read_string(n, file.name); }},
      {"type", true, [&](const Node& n) { return read_string(n, file.type); }},
      {"mimeType", false, [&](const Node& n) { return read_optional_string(n, file.mime_type); }},
      {"size", true, [&](const Node& n) { return read_string(n, file.size); }},
      {"version", true, [&](const Node& n) { return read_i32(n, file.version); }},
      {"updatedAt", true, [&](const Node& n) { return read_string(n, file.updated_at); }},
      {"_count", false, nullptr},
  };
  if (auto read = read_record(node, "struct ApiFile", fields); !read) return std::move(read).take_error();
  return file;
}

}  // namespace

Result<ApiList> read_api_list(std::string_view json) {
  auto root = parse(json);
  if (!root) return std::move(root).take_error();
  ApiList list;
  const std::vector<Field> fields = {
      {"files", true,
       [&](const Node& n) -> Result<void> {
         if (n.kind != Node::Kind::kArray) return invalid_type(n, "a sequence");
         std::vector<ApiFile> files;
         files.reserve(n.items.size());
         for (const Node& item : n.items) {
           auto file = read_file(item);
           if (!file) return std::move(file).take_error();
           files.push_back(std::move(file.value()));
         }
         list.files = std::move(files);
         return {};
       }},
  };
  if (auto read = read_record(*root, "struct ApiList", fields); !read) return std::move(read).take_error();
  return list;
}

Result<ApiFileDetail> read_api_file_detail(std::string_view json) {
  auto root = parse(json);
  if (!root) return std::move(root).take_error();
  ApiFileDetail detail;
  const std::vector<Field> fields = {
      {"uid", true, [&](const Node& n) { return read_string(n, detail.uid); }},
      {"name", true, [&](const Node& n) { return read_string(n, detail.name); }},
      {"type", true, [&](const Node& n) { return read_string(n, detail.type); }},
      {"downloadUrl", false, [&](const Node& n) { return read_optional_string(n, detail.download_url); }},
      {"version", true, [&](const Node& n) { return read_i32(n, detail.version); }},
      {"updatedAt", true, [&](const Node& n) { return read_string(n, detail.updated_at); }},
      {"size", true, [&](const Node& n) { return read_string(n, detail.size); }},
  };
  if (auto read = read_record(*root, "struct ApiFileDetail", fields); !read)
    return std::move(read).take_error();
  return detail;
}

}  // namespace quelto::sync
