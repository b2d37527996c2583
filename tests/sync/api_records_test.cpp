/*
 * Checks the three readers of service answers, read_api_list, read_api_file_detail and
 * read_new_item, by feeding them JSON text and comparing either the values read or the exact error
 * text. Listings and file details take each record as an object or as a fixed-length array, reject
 * repeated known keys and wrong value types, and ignore unknown keys. The new-item reader fails
 * only on text that is not one JSON value and leaves missing or mistyped values empty. Each reader
 * reports nesting beyond 128 levels with one shared message.
 */
#include "sync/api_records.h"

#include <gtest/gtest.h>

#include <functional>

namespace quelto::sync {
namespace {

// A complete item object with every key of ApiFile; good listing cases embed it and expect uid u1
// and version 2 back.
const std::string kItem =
    R"({"uid":"u1","name":"a.txt","type":"file","mimeType":"text/plain","size":"3","version":2,"updatedAt":"t"})";

// One listing body and the outcome it must have; the label names the case in failure output.
struct ListCase {
  std::string label;
  std::string body;
  std::string error;  // empty: the read succeeds
};

// Each case tests one rule. Extra top-level keys, null optional values, a _count of any shape and
// a repeated unknown key are accepted. Keys match with case, size must be a JSON string, and
// version must be an integer that fits a signed 32-bit value, so 1.5, 1e2 and 2147483648 all fail.
// An item written as an array needs all eight positions even when the last is null, and one bad
// item fails the whole listing.
TEST(ApiRecords, ListingReadsOnlyWellFormedAnswers) {
  const std::vector<ListCase> cases = {
      {"object with extra keys", R"({"files":[)" + kItem + R"(],"breadcrumb":[],"storage":{}})", ""},
      {"optional keys null, _count any value",
       R"({"files":[{"uid":"u1","name":"a.txt","type":"file","mimeType":null,"size":"3","version":2,)"
       R"("updatedAt":"t","_count":{"x":[1]}}]})",
       ""},
      {"unknown key twice is ignored",
       R"({"files":[{"uid":"u1","name":"a.txt","type":"file","size":"3","version":2,"updatedAt":"t","x":1,"x":2}]})",
       ""},
      {"item as an array", R"({"files":[["u1","a.txt","file",null,"3",2,"t",null]]})", ""},
      {"listing as an array", "  [[" + kItem + "]]\n", ""},
      {"size as a number",
       R"({"files":[{"uid":"u1","name":"a","type":"file","size":3,"version":2,"updatedAt":"t"}]})",
       "invalid type: integer `3`, expected a string"},
      {"version with a fraction",
       R"({"files":[{"uid":"u1","name":"a","type":"file","size":"3","version":1.5,"updatedAt":"t"}]})",
       "invalid type: floating point `1.5`, expected i32"},
      {"version with an exponent",
       R"({"files":[{"uid":"u1","name":"a","type":"file","size":"3","version":1e2,"updatedAt":"t"}]})",
       "invalid type: floating point `1e2`, expected i32"},
      {"version outside 32 bits",
       R"({"files":[{"uid":"u1","name":"a","type":"file","size":"3","version":2147483648,"updatedAt":"t"}]})",
       "invalid value: integer `2147483648`, expected i32"},
      {"missing uid", R"({"files":[{"name":"a","type":"file","size":"3","version":2,"updatedAt":"t"}]})",
       "missing field `uid`"},
      {"Uid is another key",
       R"({"files":[{"Uid":"u1","name":"a","type":"file","size":"3","version":2,"updatedAt":"t"}]})",
       "missing field `uid`"},
      {"duplicate uid",
       R"({"files":[{"uid":"u1","uid":"u2","name":"a","type":"file","size":"3","version":2,"updatedAt":"t"}]})",
       "duplicate field `uid`"},
      {"uid null",
       R"({"files":[{"uid":null,"name":"a","type":"file","size":"3","version":2,"updatedAt":"t"}]})",
       "invalid type: null, expected a string"},
      {"one bad item fails all", R"({"files":[)" + kItem + R"(,{"uid":"u2"}]})", "missing field `name`"},
      {"item array too short", R"({"files":[["u1","a.txt","file",null,"3",2,"t"]]})",
       "invalid length 7, expected struct ApiFile with 8 elements"},
      {"duplicate files", R"({"files":[],"files":[]})", "duplicate field `files`"},
      {"no files", R"({"breadcrumb":[]})", "missing field `files`"},
      {"files null", R"({"files":null})", "invalid type: null, expected a sequence"},
      {"not a record", R"("files")", "invalid type: string \"files\", expected struct ApiList"},
  };
  // ASSERT inside the loop ends the test at the first wrong case, so later cases go unchecked
  // until it passes.
  for (const auto& c : cases) {
    auto list = read_api_list(c.body);
    if (c.error.empty()) {
      ASSERT_TRUE(list.ok()) << c.label << ": " << list.error();
      ASSERT_EQ(list->files.size(), 1u) << c.label;
      EXPECT_EQ(list->files[0].uid, "u1") << c.label;
      EXPECT_EQ(list->files[0].version, 2) << c.label;
    } else {
      ASSERT_FALSE(list.ok()) << c.label;
      EXPECT_EQ(list.error(), c.error) << c.label;
    }
  }
}

// Each body is not exactly one JSON value: empty text, trailing text, two values, a trailing
// comma, or single-quoted keys.
TEST(ApiRecords, ListingRejectsWhatIsNotOneJsonValue) {
  for (const std::string body :
       {"", "{\"files\":[]} x", "{\"files\":[]}{}", "{\"files\":[],}", "{'files':[]}"}) {
    EXPECT_FALSE(read_api_list(body).ok()) << body;
  }
  // Whitespace after the value is allowed, and an empty files array reads as an empty listing, not
  // a failure.
  auto empty = read_api_list(R"({"files":[]} )");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->files.empty());
}

// The second item uses the eight-element array form; its null mimeType must become std::nullopt
// and its negative version -7 is kept as read.
TEST(ApiRecords, ItemKeepsEveryValue) {
  auto list = read_api_list(R"({"files":[)" + kItem + R"(,["u2","b","folder",null,"0",-7,"t2",1]]})");
  ASSERT_TRUE(list.ok()) << list.error();
  const ApiFile& a = list->files[0];
  EXPECT_EQ(a.name, "a.txt");
  EXPECT_EQ(a.type, "file");
  EXPECT_EQ(a.mime_type, "text/plain");
  EXPECT_EQ(a.size, "3");
  EXPECT_EQ(a.updated_at, "t");
  EXPECT_EQ(list->files[1].type, "folder");
  EXPECT_EQ(list->files[1].mime_type, std::nullopt);
  EXPECT_EQ(list->files[1].version, -7);
}

// File details are a seven-key record; the array form takes the values in the same order as the
// object written in full.
TEST(ApiRecords, DetailsNeedEveryKeyButTheDownloadUrl) {
  const std::string full = R"({"uid":"u","name":"n","type":"file","downloadUrl":"http://h/c","version":1,)"
                           R"("updatedAt":"t","size":"9"})";
  auto detail = read_api_file_detail(full);
  ASSERT_TRUE(detail.ok()) << detail.error();
  EXPECT_EQ(detail->download_url, "http://h/c");

  struct Case {
    std::string body, error;
  };
  // A null downloadUrl must read as std::nullopt; a missing size, a repeated downloadUrl, a
  // six-element array and a number in place of the URL each fail with their own text.
  for (
      const Case& c : std::vector<Case>{
          {R"({"uid":"u","name":"n","type":"file","downloadUrl":null,"version":1,"updatedAt":"t","size":"9"})",
           ""},
          {R"(["u","n","file",null,1,"t","9"])", ""},
          {R"({"uid":"u","name":"n","type":"file","downloadUrl":"x","version":1,"updatedAt":"t"})",
           "missing field `size`"},
          {R"({"uid":"u","name":"n","type":"file","downloadUrl":"x","downloadUrl":"y","version":1,"updatedAt":"t",)"
           R"("size":"9"})",
           "duplicate field `downloadUrl`"},
          {R"(["u","n","file",null,1,"t"])",
           "invalid length 6, expected struct ApiFileDetail with 7 elements"},
          {R"({"uid":"u","name":"n","type":"file","downloadUrl":5,"version":1,"updatedAt":"t","size":"9"})",
           "invalid type: integer `5`, expected a string"},
      }) {
    auto read = read_api_file_detail(c.body);
    if (c.error.empty()) {
      ASSERT_TRUE(read.ok()) << c.body << ": " << read.error();
      EXPECT_EQ(read->download_url, std::nullopt);
    } else {
      ASSERT_FALSE(read.ok()) << c.body;
      EXPECT_EQ(read.error(), c.error);
    }
  }
}

// Inputs of hundreds of thousands of brackets must come back as the bound's error rather than end
// the process, whether or not they are closed and also when the deep value sits under a key the
// reader otherwise skips.
TEST(ApiRecords, NestingIsBoundedWithoutRecursingOnIt) {
  // Builds levels opening brackets, followed by as many closing ones when closed is true.
  const auto nested = [](std::size_t levels, bool closed) {
    return std::string(levels, '[') + (closed ? std::string(levels, ']') : std::string());
  };
  // The root object, `files` and the item hold three levels; `_count` may take the rest of the bound.
  const auto with_count = [&](std::size_t levels) {
    return R"({"files":[{"uid":"u1","name":"a","type":"file","size":"3","version":2,"updatedAt":"t","_count":)" +
           nested(levels, true) + "}]}";
  };
  const std::string too_deep = "nesting deeper than 128 levels";
  struct Case {
    std::string label;
    // Wraps one reader call so readers with different result types fit one table.
    std::function<Result<void>()> read;
    std::string error;  // empty: the read succeeds
  };
  const auto as_void = [](auto result) -> Result<void> {
    if (!result) return fail(result.error());
    return {};
  };
  // Worked count: with_count(125) reaches 3 + 125 = 128 levels and passes, with_count(126) reaches
  // 129 and fails. The unclosed case fails with the same message, so depth is checked as brackets
  // open, not once the text ends. read_new_item accepts 128 bare arrays because it does not need
  // an object.
  const std::vector<Case> cases = {
      {"listing at the bound", [&] { return as_void(read_api_list(with_count(125))); }, ""},
      {"listing one level deeper", [&] { return as_void(read_api_list(with_count(126))); }, too_deep},
      {"listing half a million levels, never closed",
       [&] { return as_void(read_api_list(nested(500000, false))); }, too_deep},
      {"listing half a million levels, closed", [&] { return as_void(read_api_list(nested(500000, true))); },
       too_deep},
      {"deep value of an unknown key",
       [&] { return as_void(read_api_list(R"({"x":)" + nested(300000, true) + R"(,"files":[]})")); },
       too_deep},
      {"details", [&] { return as_void(read_api_file_detail(R"({"uid":)" + nested(300000, true) + "}")); },
       too_deep},
      {"creation answer", [&] { return as_void(read_new_item(R"({"a":)" + nested(300000, true) + "}")); },
       too_deep},
      {"creation answer at the bound", [&] { return as_void(read_new_item(nested(128, true))); }, ""},
  };
  for (const auto& c : cases) {
    auto read = c.read();
    if (c.error.empty()) {
      EXPECT_TRUE(read.ok()) << c.label << ": " << read.error();
    } else {
      ASSERT_FALSE(read.ok()) << c.label;
      EXPECT_EQ(read.error(), c.error) << c.label;
    }
  }
}

// uid is taken only from a string value of the top-level object's uid key; a missing, non-string
// or nested uid, or a top level that is not an object, gives an empty uid instead of a failure.
// With a repeated key the last one decides: first then last gives last, while a last value of 1
// gives empty.
TEST(ApiRecords, NewItemUidIsTheTopLevelStringOrEmpty) {
  struct Case {
    std::string body;
    std::optional<std::string> uid;  // none: the read fails
  };
  for (const Case& c : std::vector<Case>{
           {R"({"uid":"n1","name":"x"})", "n1"},
           {R"({"name":"x"})", ""},
           {R"({"uid":7})", ""},
           {R"({"uid":null})", ""},
           {R"({"uid":{"uid":"inner"}})", ""},
           {R"({"item":{"uid":"inner"}})", ""},
           {R"([{"uid":"inner"}])", ""},
           {R"("uid")", ""},
           {R"({"uid":"first","uid":"last"})", "last"},
           {R"({"uid":"first","uid":1})", ""},
           {"", std::nullopt},
           {R"({"uid":"n1"} x)", std::nullopt},
       }) {
    auto read = read_new_item(c.body);
    if (c.uid) {
      ASSERT_TRUE(read.ok()) << c.body << ": " << read.error();
      EXPECT_EQ(read->uid, *c.uid) << c.body;
    } else {
      EXPECT_FALSE(read.ok()) << c.body;
    }
  }
}

// A version is set only when the top-level object holds version as a signed 32-bit integer and
// updatedAt as a string; uid is not needed. 2147483648, 2^64 - 1, 3.0 and "3" give no version, as
// do a missing or null updatedAt and values under another key, and none of these fails the read.
// The last repeated version decides: 1 then 4 gives 4, 4 then "x" gives none.
TEST(ApiRecords, NewItemVersionNeedsAnIntegerVersionAndAChangeTime) {
  struct Case {
    std::string body;
    std::optional<std::int32_t> version;  // none: the answer gives no version
  };
  const std::string at = R"("updatedAt":"2024-01-01T00:00:00.000Z")";
  for (const Case& c : std::vector<Case>{
           {R"({"uid":"n1","version":3,)" + at + "}", 3},
           {R"({"version":-2147483648,)" + at + "}", INT32_MIN},
           {R"({"version":2147483648,)" + at + "}", std::nullopt},
           {R"({"version":18446744073709551615,)" + at + "}", std::nullopt},
           {R"({"version":3.0,)" + at + "}", std::nullopt},
           {R"({"version":"3",)" + at + "}", std::nullopt},
           {R"({"version":3})", std::nullopt},
           {R"({"version":3,"updatedAt":null})", std::nullopt},
           {R"({"item":{"version":3,)" + at + "}}", std::nullopt},
           {R"({"version":1,"version":4,)" + at + "}", 4},
           {R"({"version":4,"version":"x",)" + at + "}", std::nullopt},
       }) {
    auto read = read_new_item(c.body);
    ASSERT_TRUE(read.ok()) << c.body << ": " << read.error();
    ASSERT_EQ(read->version.has_value(), c.version.has_value()) << c.body;
    if (c.version) {
      EXPECT_EQ(read->version->version, *c.version) << c.body;
      EXPECT_EQ(read->version->updated_at, "2024-01-01T00:00:00.000Z") << c.body;
    }
  }
}

// The first failure in the order of the text, except that a record written as an array of the wrong
// length fails with its length, and a text that is not JSON with the parser's own text.
TEST(ApiRecords, AWrongLengthOutranksWhatTheElementsHold) {
  // Traced: the first item has 7 elements, so its length wins over the integer 5 in second place;
  // the second body is a listing array of 2 elements where 1 is expected; the third has the right
  // length, so the 5 is reported; in the fourth the object's uid 1 comes first in the text, before
  // the short array; in the fifth the trailing x outranks the bad uid.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"files":[["u1",5,"file",null,"3",2,"t"]]})",
       "invalid length 7, expected struct ApiFile with 8 elements"},
      {R"([[["u1",5,"file",null,"3",2,"t",null]],1])",
       "invalid length 2, expected struct ApiList with 1 element"},
      {R"({"files":[["u1",5,"file",null,"3",2,"t",null]]})", "invalid type: integer `5`, expected a string"},
      {R"({"files":[{"uid":1},["u1","a","file",null,"3",2,"t"]]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"files":[{"uid":1}]} x)", "syntax error"},
  };
  for (const auto& [body, error] : cases) {
    auto read = read_api_list(body);
    ASSERT_FALSE(read.ok()) << body;
    // Only a substring is compared, so the message may carry more text around the expected part.
    EXPECT_NE(read.error().find(error), std::string::npos) << read.error();
  }
}

}  // namespace
}  // namespace quelto::sync
