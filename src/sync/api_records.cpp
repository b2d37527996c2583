#include "sync/api_records.h"

#include <array>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <span>
#include <utility>
#include <variant>

namespace quelto::sync {

namespace {

using Json = nlohmann::json;

// A value as the parser meets it: a scalar with what it holds, or the kind of a container that begins.
// Kept apart from the DOM because that loses what the readers must see: whether a number was written
// as an integer, and keys given twice.
struct Value {
  enum class Kind { kNull, kBool, kSigned, kUnsigned, kFloat, kString, kArray, kObject } kind = Kind::kNull;
  bool boolean = false;
  std::int64_t signed_value = 0;
  std::uint64_t unsigned_value = 0;
  std::string text{};  // a string's value, or a floating-point number as written
};

std::string describe(const Value& value) {
  switch (value.kind) {
    case Value::Kind::kNull:
      return "null";
    case Value::Kind::kBool:
      return value.boolean ? "boolean `true`" : "boolean `false`";
    case Value::Kind::kSigned:
      return "integer `" + std::to_string(value.signed_value) + "`";
    case Value::Kind::kUnsigned:
      return "integer `" + std::to_string(value.unsigned_value) + "`";
    case Value::Kind::kFloat:
      return "floating point `" + value.text + "`";
    case Value::Kind::kString:
      return "string " + Json(value.text).dump(-1, ' ', false, Json::error_handler_t::replace);
    case Value::Kind::kArray:
      return "sequence";
    case Value::Kind::kObject:
      return "map";
  }
  return "value";
}

std::string invalid_type(const Value& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

enum class FieldType {
  kString,
  kOptionalString,  // a string, or null
  kI32,             // a signed 32-bit integer written without fraction or exponent
  kIgnored,         // any value, taken and not used
  kRecords,         // an array of records of the record's item rule
};

struct FieldRule {
  std::string_view key;
  bool required;
  FieldType type;
};

struct RecordRule {
  std::string_view name;  // as the failure texts name the record
  std::span<const FieldRule> fields;
  const RecordRule* items = nullptr;  // the records of a kRecords field
};

// The values of one record's fields, by the field's position in its rule.
using Slot = std::variant<std::monostate, std::string, std::int32_t>;
using Slots = std::array<Slot, 8>;

constexpr FieldRule kFileFields[] = {
    {"uid", true, FieldType::kString},       {"name", true, FieldType::kString},
    {"type", true, FieldType::kString},      {"mimeType", false, FieldType::kOptionalString},
    {"size", true, FieldType::kString},      {"version", true, FieldType::kI32},
    {"updatedAt", true, FieldType::kString}, {"_count", false, FieldType::kIgnored},
};
constexpr RecordRule kFileRule{"struct ApiFile", kFileFields};
constexpr FieldRule kListFields[] = {{"files", true, FieldType::kRecords}};
constexpr RecordRule kListRule{"struct ApiList", kListFields, &kFileRule};
constexpr FieldRule kDetailFields[] = {
    {"uid", true, FieldType::kString},  {"name", true, FieldType::kString},
    {"type", true, FieldType::kString}, {"downloadUrl", false, FieldType::kOptionalString},
    {"version", true, FieldType::kI32}, {"updatedAt", true, FieldType::kString},
    {"size", true, FieldType::kString},
};
constexpr RecordRule kDetailRule{"struct ApiFileDetail", kDetailFields};

// What every streaming reader here shares: the parser's own failure text, and the bound on nesting.
class StreamReader : public nlohmann::json_sax<Json> {
 public:
  bool binary(binary_t&) override { return false; }  // JSON text carries no binary values
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    stop_text_ = error.what();
    return false;
  }

  // Runs the parser over the whole text: one value, nothing but white space after it.
  Result<void> parse(std::string_view json) {
    if (!Json::sax_parse(json, this, Json::input_format_t::json, true)) {
      return fail(stop_text_.empty() ? "invalid JSON" : stop_text_);
    }
    return {};
  }

 protected:
  // False, and the parse ends, when a container would open deeper than the bound.
  bool may_open(std::size_t open_now) {
    if (open_now < kMaxJsonDepth) return true;
    stop_text_ = "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return false;
  }

 private:
  std::string stop_text_;
};

// Reads one record (and the records inside it) as the parser streams the text. Only the records' own
// fields are kept: the values of other keys are passed over, counting only their depth, so the memory
// taken is what the records hold, and nothing follows the nesting of the input but a bounded stack.
//
// The first failure is the one reported, in the order of the text, as reading the whole value and then
// the record would find it, with one exception kept from that order: a record written as an array of
// the wrong length fails with its length, whatever its elements held. A text that is not JSON fails
// with the parser's text whatever came before.
class RecordReader final : public StreamReader {
 public:
  RecordReader(const RecordRule& root, std::function<void(Slots&)> on_item)
      : root_rule_(root), on_item_(std::move(on_item)) {}

  Result<void> read(std::string_view json) {
    if (auto parsed = parse(json); !parsed) return parsed;
    if (failure_) return fail(*failure_);
    return {};
  }
  Slots& root() { return root_; }

  bool null() override { return scalar(Value{}); }
  bool boolean(bool value) override { return scalar({.kind = Value::Kind::kBool, .boolean = value}); }
  bool number_integer(number_integer_t value) override {
    return scalar({.kind = Value::Kind::kSigned, .signed_value = value});
  }
  bool number_unsigned(number_unsigned_t value) override {
    return scalar({.kind = Value::Kind::kUnsigned, .unsigned_value = value});
  }
  bool number_float(number_float_t, const string_t& written) override {
    return scalar({.kind = Value::Kind::kFloat, .text = written});
  }
  bool string(string_t& value) override {
    return scalar({.kind = Value::Kind::kString, .text = std::move(value)});
  }
  bool start_object(std::size_t) override { return open(Value::Kind::kObject); }
  bool start_array(std::size_t) override { return open(Value::Kind::kArray); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    // Outside a passed-over value, only a record's own objects have keys.
    if (skipped_ > 0 || failure_) return true;
    Frame& frame = frames_.back();
    frame.field = -1;
    for (std::size_t i = 0; i < frame.rule->fields.size(); ++i) {
      if (frame.rule->fields[i].key != name) continue;
      if (frame.seen[i]) return failed("duplicate field `" + name + "`");
      frame.seen[i] = true;
      frame.field = static_cast<int>(i);
    }
    return true;
  }

 private:
  struct Frame {
    enum class Kind { kObjectRecord, kArrayRecord, kRecords } kind;
    const RecordRule* rule;  // the record's rule; for kRecords, the rule of its items
    Slots slots{};
    std::array<bool, 8> seen{};
    std::size_t position = 0;  // in an array: the index of the next element
    int field = -1;            // in an object: the field whose value comes next (-1: not a field)
  };

  // Where the next value goes: a whole record, one field of the record being read, or nowhere.
  struct Next {
    enum class Kind { kRecord, kField, kPassOver } kind;
    const RecordRule* rule = nullptr;
    std::size_t field = 0;
  };

  Next next() {
    if (skipped_ > 0) return {Next::Kind::kPassOver};
    if (frames_.empty()) return {Next::Kind::kRecord, &root_rule_};
    Frame& top = frames_.back();
    switch (top.kind) {
      case Frame::Kind::kObjectRecord:
        if (failure_ || top.field < 0) return {Next::Kind::kPassOver};
        return {Next::Kind::kField, top.rule, static_cast<std::size_t>(top.field)};
      case Frame::Kind::kArrayRecord: {
        // Elements are counted after a failure too: the length may still decide the text.
        const std::size_t position = top.position++;
        if (failure_ || position >= top.rule->fields.size()) return {Next::Kind::kPassOver};
        return {Next::Kind::kField, top.rule, position};
      }
      case Frame::Kind::kRecords:
        if (failure_) return {Next::Kind::kPassOver};
        return {Next::Kind::kRecord, top.rule};
    }
    return {Next::Kind::kPassOver};
  }

  bool scalar(Value value) {
    const Next next_value = next();
    if (next_value.kind == Next::Kind::kRecord) return failed(invalid_type(value, next_value.rule->name));
    if (next_value.kind == Next::Kind::kField)
      store(frames_.back().slots[next_value.field], next_value, std::move(value));
    return true;
  }

  void store(Slot& slot, const Next& next_value, Value value) {
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    switch (next_value.rule->fields[next_value.field].type) {
      case FieldType::kOptionalString:
        if (value.kind == Value::Kind::kNull) return;
        [[fallthrough]];
      case FieldType::kString:
        if (value.kind != Value::Kind::kString) {
          failed(invalid_type(value, "a string"));
          return;
        }
        slot = std::move(value.text);
        return;
      case FieldType::kI32:
        if (value.kind == Value::Kind::kSigned && value.signed_value >= kMin && value.signed_value <= kMax) {
          slot = static_cast<std::int32_t>(value.signed_value);
        } else if (value.kind == Value::Kind::kUnsigned &&
                   value.unsigned_value <= static_cast<std::uint64_t>(kMax)) {
          slot = static_cast<std::int32_t>(value.unsigned_value);
        } else if (value.kind == Value::Kind::kSigned || value.kind == Value::Kind::kUnsigned) {
          failed("invalid value: " + describe(value) + ", expected i32");
        } else {
          failed(invalid_type(value, "i32"));
        }
        return;
      case FieldType::kIgnored:
        return;
      case FieldType::kRecords:
        failed(invalid_type(value, "a sequence"));
        return;
    }
  }

  bool open(Value::Kind kind) {
    if (!may_open(frames_.size() + skipped_)) return false;
    const Next next_value = next();
    const bool is_array = kind == Value::Kind::kArray;
    if (next_value.kind == Next::Kind::kRecord) {
      frames_.push_back({.kind = is_array ? Frame::Kind::kArrayRecord : Frame::Kind::kObjectRecord,
                         .rule = next_value.rule});
      return true;
    }
    if (next_value.kind == Next::Kind::kField) {
      const FieldType type = next_value.rule->fields[next_value.field].type;
      if (type == FieldType::kRecords && is_array) {
        frames_.push_back({.kind = Frame::Kind::kRecords, .rule = next_value.rule->items});
        return true;
      }
      if (type != FieldType::kIgnored) {
        const char* expected = type == FieldType::kRecords ? "a sequence"
                               : type == FieldType::kI32   ? "i32"
                                                           : "a string";
        failed(invalid_type(Value{.kind = kind}, expected));
      }
    }
    ++skipped_;
    return true;
  }

  bool close() {
    if (skipped_ > 0) {
      --skipped_;
      return true;
    }
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    if (frame.kind == Frame::Kind::kRecords) return true;
    const auto& fields = frame.rule->fields;
    if (frame.kind == Frame::Kind::kArrayRecord && frame.position != fields.size()) {
      // A record frame opens only while nothing has failed, so whatever failed since came from inside it,
      // and its length is what a reader of the whole value would have looked at first.
      failure_ = "invalid length " + std::to_string(frame.position) + ", expected " +
                 std::string(frame.rule->name) + " with " + std::to_string(fields.size()) +
                 (fields.size() == 1 ? " element" : " elements");
      return true;
    }
    if (failure_) return true;
    if (frame.kind == Frame::Kind::kObjectRecord) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].required && !frame.seen[i])
          return failed("missing field `" + std::string(fields[i].key) + "`");
      }
    }
    if (frames_.empty()) {
      root_ = std::move(frame.slots);
    } else {
      on_item_(frame.slots);
    }
    return true;
  }

  // Keeps the first failure; the parse goes on, so that a text that is not JSON still says so.
  bool failed(std::string text) {
    if (!failure_) failure_ = std::move(text);
    return true;
  }

  const RecordRule& root_rule_;
  std::function<void(Slots&)> on_item_;
  std::vector<Frame> frames_;
  std::size_t skipped_ = 0;  // containers open inside a value that is passed over
  std::optional<std::string> failure_;
  Slots root_{};
};

// The `uid` of a creation or upload answer. A key given twice counts as given last, as a DOM reading of
// the same text would keep it.
class NewItemReader final : public StreamReader {
 public:
  std::string uid;
  std::optional<std::int64_t> version;  // within 32 bits
  std::optional<std::string> updated_at;

  bool null() override { return value(std::nullopt); }
  bool boolean(bool) override { return value(std::nullopt); }
  bool number_integer(number_integer_t number) override {
    return value(std::nullopt, std::optional<std::int64_t>(number));
  }
  bool number_unsigned(number_unsigned_t number) override {
    return value(std::nullopt, number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                                   ? std::optional<std::int64_t>(static_cast<std::int64_t>(number))
                                   : std::nullopt);
  }
  bool number_float(number_float_t, const string_t&) override { return value(std::nullopt); }
  bool string(string_t& text) override { return value(std::move(text)); }
  bool start_object(std::size_t) override { return open(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    // Keys at the first level are the root object's own.
    at_ = depth_ == 1 ? name : std::string();
    return true;
  }

 private:
  bool value(std::optional<std::string> text, std::optional<std::int64_t> integer = std::nullopt) {
    if (depth_ == 1) {
      if (at_ == "uid") uid = text.value_or(std::string());
      if (at_ == "updatedAt") updated_at = std::move(text);
      if (at_ == "version") {
        const bool fits = integer && *integer >= std::numeric_limits<std::int32_t>::min() &&
                          *integer <= std::numeric_limits<std::int32_t>::max();
        version = fits ? integer : std::nullopt;
      }
    }
    at_.clear();
    return true;
  }
  bool open() {
    if (!may_open(depth_)) return false;
    value(std::nullopt);
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  std::string at_;  // the root object's key whose value comes next, if any
};

std::string take_string(Slot& slot) {
  auto* text = std::get_if<std::string>(&slot);
  return text ? std::move(*text) : std::string();
}

std::optional<std::string> take_optional_string(Slot& slot) {
  auto* text = std::get_if<std::string>(&slot);
  return text ? std::optional<std::string>(std::move(*text)) : std::nullopt;
}

std::int32_t take_i32(const Slot& slot) {
  const auto* number = std::get_if<std::int32_t>(&slot);
  return number ? *number : 0;
}

}  // namespace

Result<ApiList> read_api_list(std::string_view json) {
  ApiList list;
  RecordReader reader(kListRule, [&](Slots& item) {
    list.files.push_back(ApiFile{.uid = take_string(item[0]),
                                 .name = take_string(item[1]),
                                 .type = take_string(item[2]),
                                 .mime_type = take_optional_string(item[3]),
                                 .size = take_string(item[4]),
                                 .version = take_i32(item[5]),
                                 .updated_at = take_string(item[6])});
  });
  if (auto read = reader.read(json); !read) return std::move(read).take_error();
  return list;
}

Result<ApiFileDetail> read_api_file_detail(std::string_view json) {
  RecordReader reader(kDetailRule, [](Slots&) {});
  if (auto read = reader.read(json); !read) return std::move(read).take_error();
  Slots& detail = reader.root();
  return ApiFileDetail{.uid = take_string(detail[0]),
                       .name = take_string(detail[1]),
                       .type = take_string(detail[2]),
                       .download_url = take_optional_string(detail[3]),
                       .version = take_i32(detail[4]),
                       .updated_at = take_string(detail[5]),
                       .size = take_string(detail[6])};
}

Result<NewItem> read_new_item(std::string_view json) {
  NewItemReader reader;
  if (auto read = reader.parse(json); !read) return std::move(read).take_error();
  NewItem item{.uid = std::move(reader.uid), .version = std::nullopt};
  if (reader.version && reader.updated_at)
    item.version = ItemVersion{static_cast<std::int32_t>(*reader.version), std::move(*reader.updated_at)};
  return item;
}

}  // namespace quelto::sync
