/*
 * Writes and reads the drive journal as JSON lines. journal_line turns one sequence number and
 * Item into a single compact JSON object with a trailing newline. read_journal parses a journal
 * file back into JournalEntry values, in file order. Absent parent and mime_type are stored as
 * JSON null, and the two optional_text overloads convert in both directions so writer and reader
 * agree. Every key journal_line writes must be the one read_journal looks up with at(), or reading
 * fails.
 */
#include "drive_journal.h"

#include <fstream>
#include <nlohmann/json.hpp>

namespace quelto::stand_in {

namespace {

using Json = nlohmann::json;

// Absent text becomes JSON null so the key is still written; read_journal's at() needs every key
// to be present.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Inverse of the overload above: null gives nullopt, and any other non-string value throws a Json
// exception that read_journal reports as a line error.
std::optional<std::string> optional_text(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return value.get<std::string>();
}

}  // namespace

std::string journal_line(std::uint64_t seq, const Item& item) {
  return Json{{"seq", seq},
              {"uid", item.uid},
              {"name", item.name},
              {"type", item.type},
              {"parent", optional_text(item.parent)},
              {"size", item.size},
              {"version", item.version},
              {"updated_at", item.updated_at},
              {"mime_type", optional_text(item.mime_type)},
              {"is_favorite", item.is_favorite},
              {"is_deleted", item.is_deleted},
              {"blob", item.blob},
              {"download_key", item.download_key}}
             .dump() +
         "\n";
}

Result<std::vector<JournalEntry>> read_journal(const std::filesystem::path& file) {
  std::vector<JournalEntry> entries;
  std::error_code ec;
  // A missing file is an empty journal; only a failure to check whether it exists is reported.
  if (!std::filesystem::exists(file, ec)) {
    if (ec) return fail("journal " + file.string() + ": " + ec.message());
    return entries;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("journal " + file.string() + ": cannot be read");
  std::string line;
  // number starts at 1, so error messages carry the line number as counted in the file.
  for (int number = 1; std::getline(in, line); ++number) {
    // getline sets eof only when it reaches the end without a newline; a line ending in the
    // newline journal_line writes leaves eof clear, and the next getline fails and ends the loop.
    if (in.eof()) break;  // no newline: a write cut short
    try {
      const Json j = Json::parse(line);
      // at() throws on a missing key and the implicit conversions throw on a wrong type; both land
      // in the catch below.
      entries.push_back({j.at("seq").get<std::uint64_t>(), Item{.uid = j.at("uid"),
                                                                .name = j.at("name"),
                                                                .type = j.at("type"),
                                                                .parent = optional_text(j.at("parent")),
                                                                .size = j.at("size"),
                                                                .version = j.at("version"),
                                                                .updated_at = j.at("updated_at"),
                                                                .mime_type = optional_text(j.at("mime_type")),
                                                                .is_favorite = j.at("is_favorite"),
                                                                .is_deleted = j.at("is_deleted"),
                                                                .blob = j.at("blob"),
                                                                .download_key = j.at("download_key")}});
    } catch (const Json::exception& e) {
      // One bad line fails the whole read, and the entries gathered so far are dropped.
      return fail("journal " + file.string() + " line " + std::to_string(number) + ": " + e.what());
    }
  }
  // bad() marks a real I/O failure, unlike the eof and fail that normally end the getline loop.
  if (in.bad()) return fail("journal " + file.string() + ": read failed");
  return entries;
}

}  // namespace quelto::stand_in
