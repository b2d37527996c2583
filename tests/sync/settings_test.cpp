/*
 * Checks read_sync_settings on the two shapes settings may come in, a JSON object or a
 * four-element array, and on the exact text of every failure it reports. Each case runs under
 * SCOPED_TRACE so a failing assertion names the input that caused it. The failure texts are
 * compared whole, so a change in wording, or in which of several faults the reader reports first,
 * breaks these cases.
 */
#include "sync/settings.h"

#include <gtest/gtest.h>

namespace quelto::sync {
namespace {

// Both forms must yield the same four values. The object ignores an unknown member even when it
// nests arrays and objects, and the array gives enabled, folder, api_base and token by position.
TEST(SyncSettingsReader, ReadsObjectAndArrayForms) {
  for (const char* text :
       {R"({"token":"t","folder":"/f","enabled":true,"api_base":"http://a","extra":[1,{"x":2}]})",
        R"([true,"/f","http://a","t"])"}) {
    SCOPED_TRACE(text);
    const auto settings = read_sync_settings(text);
    ASSERT_TRUE(settings.ok()) << settings.error();
    EXPECT_TRUE(settings->enabled);
    EXPECT_EQ(settings->folder, "/f");
    EXPECT_EQ(settings->api_base, "http://a");
    EXPECT_EQ(settings->token, "t");
  }
}

// A string holding the JSON text and the exact failure text expected for it.
TEST(SyncSettingsReader, FailureTexts) {
  struct Case {
    const char* json;
    const char* error;
  };
  // In the array form a wrong type at a position is reported before a wrong length: five elements
  // with a boolean third gives the type failure, and one string gives the boolean failure rather
  // than the short length.
  const Case cases[] = {
      // Missing members are named in declaration order, after every member was read.
      {R"({"enabled":true,"folder":"f","token":"t"})", "missing field `api_base`"},
      {R"({"folder":"f","api_base":"a","token":"t","unknown":1})", "missing field `enabled`"},
      {R"({})", "missing field `enabled`"},
      {R"({"enabled":true,"folder":"f","api_base":"a","token":"t","folder":"g"})",
       "duplicate field `folder`"},
      // Members are taken in sorted-name order: `api_base` fails before the earlier-written `token`.
      {R"({"token":5,"enabled":true,"folder":"f","api_base":null})", "invalid type: null, expected a string"},
      // The type failure of a member comes before the missing field it leaves behind.
      {R"({"enabled":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"enabled":true,"folder":1,"api_base":"a","token":"t"})",
       "invalid type: integer `1`, expected a string"},
      {R"({"enabled":1.5,"folder":"f","api_base":"a","token":"t"})",
       "invalid type: floating point `1.5`, expected a boolean"},
      {R"({"enabled":true,"folder":{},"api_base":"a","token":"t"})",
       "invalid type: object, expected a string"},
      {R"({"enabled":true,"folder":"f","api_base":"a","token":[]})",
       "invalid type: array, expected a string"},
      {R"([true,"f","a"])", "invalid length 3, expected struct SyncSettings with 4 elements"},
      {R"([])", "invalid length 0, expected struct SyncSettings with 4 elements"},
      {R"([true,"f","a","t",5])", "invalid length 5, expected fewer elements in array"},
      {R"([true,"f",false,"t",5])", "invalid type: boolean `false`, expected a string"},
      {R"(["x"])", "invalid type: string \"x\", expected a boolean"},
      {"null", "invalid type: null, expected struct SyncSettings"},
      {"true", "invalid type: boolean `true`, expected struct SyncSettings"},
      {"-3", "invalid type: integer `-3`, expected struct SyncSettings"},
      {R"("s")", "invalid type: string \"s\", expected struct SyncSettings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto settings = read_sync_settings(c.json);
    // Asserted rather than expected, so error() is never read from a result that succeeded.
    ASSERT_FALSE(settings.ok());
    EXPECT_EQ(settings.error(), c.error);
  }
}

// Text that is not JSON (empty, unclosed, a trailing comma, a missing comma) only has to fail; its
// message is not checked.
TEST(SyncSettingsReader, MalformedTextFails) {
  for (const char* text : {"", "{", R"({"enabled":true,})", "[1 2]"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_sync_settings(text).ok());
  }
}

}  // namespace
}  // namespace quelto::sync
