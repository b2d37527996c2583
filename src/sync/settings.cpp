#include "sync/settings.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

namespace quelto::sync {
namespace {

using json = nlohmann::json;

// What the reader needs of a JSON value: its kind, and for a scalar its value.
struct Found {
  enum class Kind { null, boolean, integer, floating, string, object, array } kind = Kind::null;
  bool flag = false;
  std::string text;  // the string's content, or the number as written

  std::string describe() const {
    switch (kind) {
      case Kind::null:
        return "null";
      case Kind::boolean:
        return flag ? "boolean `true`" : "boolean `false`";
      case Kind::integer:
        return "integer `" + text + "`";
      case Kind::floating:
        return "floating point `" + text + "`";
      case Kind::string:
        return "string " + json(text).dump(-1, ' ', false, json::error_handler_t::replace);
      case Kind::object:
        return "object";
      case Kind::array:
        return "array";
    }
    return {};
  }
};

// Streams the JSON text and keeps the top value and its direct members or elements in text order,
// duplicates included (a DOM would silently keep only one of two equal names).
class TopLevel final : public nlohmann::json_sax<json> {
 public:
  Found top;
  std::vector<std::pair<std::string, Found>> members;  // name (empty for array elements) and value
  std::string error;

  bool null() override { return found(Found::Kind::null); }
  bool boolean(bool value) override { return found(Found::Kind::boolean, value); }
  bool number_integer(number_integer_t value) override {
    return found(Found::Kind::integer, false, std::to_string(value));
  }
  bool number_unsigned(number_unsigned_t value) override {
    return found(Found::Kind::integer, false, std::to_string(value));
  }
  bool number_float(number_float_t, const string_t& written) override {
    return found(Found::Kind::floating, false, written);
  }
  bool string(string_t& value) override { return found(Found::Kind::string, false, value); }
  bool binary(binary_t&) override { return false; }  // JSON text carries no binary values
  bool start_object(std::size_t) override {
    found(Found::Kind::object);
    ++depth_;
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ == 1) key_ = name;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    found(Found::Kind::array);
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

 private:
  bool found(Found::Kind kind, bool flag = false, std::string text = {}) {
    Found value{kind, flag, std::move(text)};
    if (depth_ == 0) {
      top = std::move(value);
    } else if (depth_ == 1) {
      members.emplace_back(std::move(key_), std::move(value));
      key_.clear();
    }
    return true;
  }

  int depth_ = 0;
  std::string key_;
};

struct Field {
  const char* name;
  bool is_boolean;  // else a string
  void (*store)(SyncSettings&, Found&&);
};

// Declaration order: the order of the array form and of the missing-field checks.
const std::array<Field, 4> kFields{{
    {"enabled", true, [](SyncSettings& s, Found&& v) { s.enabled = v.flag; }},
    {"folder", false, [](SyncSettings& s, Found&& v) { s.folder = std::move(v.text); }},
    {"api_base", false, [](SyncSettings& s, Found&& v) { s.api_base = std::move(v.text); }},
    {"token", false, [](SyncSettings& s, Found&& v) { s.token = std::move(v.text); }},
}};

std::string invalid_type(const Found& value, std::string_view expected) {
  return "invalid type: " + value.describe() + ", expected " + std::string(expected);
}

std::optional<std::string> store(const Field& field, Found&& value, SyncSettings& settings) {
  const auto wanted = field.is_boolean ? Found::Kind::boolean : Found::Kind::string;
  if (value.kind != wanted) return invalid_type(value, field.is_boolean ? "a boolean" : "a string");
  field.store(settings, std::move(value));
  return std::nullopt;
}

Result<SyncSettings> read_object(std::vector<std::pair<std::string, Found>> members) {
  // Members are taken in the order of their names, so the first failure met does not depend on the
  // order in which the page happened to write them.
  std::stable_sort(members.begin(), members.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  SyncSettings settings;
  std::array<bool, kFields.size()> seen{};
  for (auto& [name, value] : members) {
    const auto field = std::find_if(kFields.begin(), kFields.end(),
                                    [&name = name](const Field& f) { return name == f.name; });
    if (field == kFields.end()) continue;
    const auto index = static_cast<size_t>(field - kFields.begin());
    if (seen[index]) return fail("duplicate field `" + name + "`");
    if (auto error = store(*field, std::move(value), settings)) return fail(std::move(*error));
    seen[index] = true;
  }
  for (size_t i = 0; i < kFields.size(); ++i) {
    if (!seen[i]) return fail(std::string("missing field `") + kFields[i].name + "`");
  }
  return settings;
}

Result<SyncSettings> read_array(std::vector<std::pair<std::string, Found>> elements) {
  SyncSettings settings;
  const size_t count = elements.size();
  for (size_t i = 0; i < std::min(count, kFields.size()); ++i) {
    if (auto error = store(kFields[i], std::move(elements[i].second), settings))
      return fail(std::move(*error));
  }
  if (count < kFields.size()) {
    return fail("invalid length " + std::to_string(count) + ", expected struct SyncSettings with 4 elements");
  }
  if (count > kFields.size()) {
    return fail("invalid length " + std::to_string(count) + ", expected fewer elements in array");
  }
  return settings;
}

}  // namespace

Result<SyncSettings> read_sync_settings(std::string_view json_text) {
  TopLevel reader;
  if (!json::sax_parse(json_text.begin(), json_text.end(), &reader)) return fail(std::move(reader.error));
  switch (reader.top.kind) {
    case Found::Kind::object:
      return read_object(std::move(reader.members));
    case Found::Kind::array:
      return read_array(std::move(reader.members));
    default:
      return fail(invalid_type(reader.top, "struct SyncSettings"));
  }
}

}  // namespace quelto::sync
