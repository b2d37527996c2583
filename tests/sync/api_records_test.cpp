#include "sync/api_records.h"

#include <gtest/gtest.h>

namespace quelto::sync {
namespace {

const std::string kItem =
    R"({"uid":"u1","name":"a.txt","type":"file","mimeType":"text/plain","size":"3","version":2,"updatedAt":"t"})";

struct ListCase {
  std::string label;
  std::string body;
  std::string error;  // empty: the read succeeds
};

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

TEST(ApiRecords, ListingRejectsWhatIsNotOneJsonValue) {
  for (const std::string body :
       {"", "{\"files\":[]} x", "{\"files\":[]}{}", "{\"files\":[],}", "{'files':[]}"}) {
    EXPECT_FALSE(read_api_list(body).ok()) << body;
  }
  auto empty = read_api_list(R"({"files":[]} )");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->files.empty());
}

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

TEST(ApiRecords, DetailsNeedEveryKeyButTheDownloadUrl) {
  const std::string full = R"({"uid":"u","name":"n","type":"file","downloadUrl":"http://h/c","version":1,)"
                           R"("updatedAt":"t","size":"9"})";
  auto detail = read_api_file_detail(full);
  ASSERT_TRUE(detail.ok()) << detail.error();
  EXPECT_EQ(detail->download_url, "http://h/c");

  struct Case {
    std::string body, error;
  };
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

}  // namespace
}  // namespace quelto::sync
