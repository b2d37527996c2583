/*
 * Tests the sync status layer: how time_text writes instants, how same_instant compares change
 * times, the JSON that status and activity records become, and display_text's repair of invalid
 * UTF-8. The Reporting fixture creates an engine in a temporary directory without starting it,
 * with a sink that records both events and log lines. Through the engine's ref, each report can
 * then be checked in the order the sink receives it.
 */
#include "sync/status.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/utf8.h"
#include "sync/engine.h"
#include "sync/time_text.h"
#include "test_support.h"

namespace quelto::sync {
namespace {

using namespace std::chrono;
using testing::RecordingSink;
using testing::TempDir;

// The fraction grows in groups of three digits only as far as needed: 250 ms gives ".250", 1500 us
// gives ".001500", 1 ns gives nine digits, and a whole second gives none. Instants before 1970,
// down to 1700, are written the same way.
TEST(TimeText, FractionDigitsFollowTheNanoseconds) {
  const sys_days day = 2024y / March / 5;
  const auto base = day + 7h + 8min + 9s;
  const std::pair<sys_time<nanoseconds>, const char*> cases[] = {
      {base, "2024-03-05T07:08:09+00:00"},
      {base + 250ms, "2024-03-05T07:08:09.250+00:00"},
      {base + 1500us, "2024-03-05T07:08:09.001500+00:00"},
      {base + 1ns, "2024-03-05T07:08:09.000000001+00:00"},
      {base + 123456789ns, "2024-03-05T07:08:09.123456789+00:00"},
      {base + 100ms + 1us, "2024-03-05T07:08:09.100001+00:00"},
      {sys_days{1970y / January / 1}, "1970-01-01T00:00:00+00:00"},
      {sys_days{1969y / December / 31} + 23h + 59min + 59s + 500ms, "1969-12-31T23:59:59.500+00:00"},
      {sys_days{1700y / February / 28} + 1ms, "1700-02-28T00:00:00.001+00:00"},
  };
  for (const auto& [moment, text] : cases) EXPECT_EQ(time_text(moment), text);
}

// Texts that parse as times compare as instants after applying their offsets. For example,
// 12:30+02:30 is 10:00Z, a leap second 23:59:60 equals the next midnight, and digits past
// nanoseconds are dropped. Texts that do not parse, such as 30 February, hour 24, a space
// separator or a missing offset, match only an identical text.
TEST(SameInstant, ChangeTimesAreComparedAsInstants) {
  const struct {
    const char *a, *b;
    bool same;
  } cases[] = {
      {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z", true},
      {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00+00:00", true},
      {"2024-05-01T10:00:00.000Z", "2024-05-01T10:00:00+00:00", true},
      {"2024-05-01T10:00:00.1Z", "2024-05-01T10:00:00.100000+00:00", true},
      {"2024-05-01T12:30:00+02:30", "2024-05-01T10:00:00Z", true},
      {"2024-05-01T00:30:00-01:00", "2024-05-01T01:30:00z", true},
      {"2024-05-01t10:00:00z", "2024-05-01T10:00:00Z", true},
      {"2024-12-31T23:59:60Z", "2025-01-01T00:00:00Z", true},                       // a leap second
      {"2024-05-01T10:00:00.1234567891Z", "2024-05-01T10:00:00.123456789Z", true},  // past nanoseconds
      {"2024-05-01T10:00:00.001Z", "2024-05-01T10:00:00Z", false},
      {"2024-05-01T10:00:00Z", "2024-05-01T10:00:01Z", false},
      {"2024-05-01T10:00:00+01:00", "2024-05-01T10:00:00Z", false},
      // Texts that are no times are the same only as texts.
      {"t", "t", true},
      {"", "", true},
      {"", "2024-05-01T10:00:00Z", false},
      {"2024-05-01 10:00:00Z", "2024-05-01T10:00:00Z", false},
      {"2024-02-30T10:00:00Z", "2024-03-01T10:00:00Z", false},
      {"2024-05-01T10:00:00", "2024-05-01T10:00:00Z", false},
      {"2024-05-01T10:00:00.Z", "2024-05-01T10:00:00Z", false},
      {"2024-05-01T10:00:00Z ", "2024-05-01T10:00:00Z", false},
      {"2024-05-01T24:00:00Z", "2024-05-02T00:00:00Z", false},
  };
  // Each pair is checked in both orders, so the relation must be symmetric.
  for (const auto& c : cases) {
    EXPECT_EQ(same_instant(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(same_instant(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
}

// to_json keeps the field order, writes an empty optional as null and quotes plain strings with
// their escapes.
TEST(Records, KeysComeInTheirOrder) {
  SyncStatus status{.running = true,
                    .folder = "/f",
                    .last_push_at = "p",
                    .last_pull_at = std::nullopt,
                    .queue_size = 0,
                    .error = "e"};
  EXPECT_EQ(
      to_json(status),
      R"({"running":true,"folder":"/f","last_push_at":"p","last_pull_at":null,"queue_size":0,"error":"e"})");
  SyncActivity activity{.kind = "pull", .path = "/f/a", .message = std::nullopt, .at = "t"};
  EXPECT_EQ(to_json(activity), R"({"kind":"pull","path":"/f/a","message":null,"at":"t"})");
  activity.message = "Scaricato v2 (3 byte)";
  EXPECT_EQ(to_json(activity),
            R"j({"kind":"pull","path":"/f/a","message":"Scaricato v2 (3 byte)","at":"t"})j");
  EXPECT_EQ(to_json(std::string_view("a \"b\"")), R"("a \"b\"")");
}

class Reporting : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = SyncEngine::create(dir_.path(), sink_);
    ASSERT_TRUE(created.ok()) << created.error();
    engine_ = std::move(*created);
  }

  TempDir dir_;
  // With logs taken, the engine's log lines land in the same list as its events, so their relative
  // order can be checked.
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>(/*takes_logs=*/true);
  std::unique_ptr<SyncEngine> engine_;
};

// One emit_error yields exactly three records in this order: the log line with a "[sync] " prefix,
// the message as a JSON string, then a status that carries it.
TEST_F(Reporting, ErrorIsStoredLoggedSentThenStatus) {
  const SyncEngineRef ref = engine_->ref();
  ref.emit_error("pull: list http: refused");
  const auto records = sink_->records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0],
            std::make_pair(std::string("log:error"), std::string("[sync] pull: list http: refused")));
  EXPECT_EQ(records[1],
            std::make_pair(std::string("sync:error"), std::string(R"("pull: list http: refused")")));
  EXPECT_EQ(records[2].first, "sync:status");
  EXPECT_EQ(nlohmann::json::parse(records[2].second)["error"], "pull: list http: refused");
  EXPECT_EQ(engine_->status().error, "pull: list http: refused");
  // A stopped engine reports the same way; the status shows it stopped.
  EXPECT_FALSE(nlohmann::json::parse(records[2].second)["running"].get<bool>());
}

// The activity path passes through display text, so the 0xFF byte arrives as U+FFFD, and "at" is
// taken from the clock in UTC.
TEST_F(Reporting, ActivityCarriesDisplayPathAndCurrentTime) {
  const auto before = system_clock::now();
  engine_->ref().emit_activity("delete", "/f/a\xff.txt",
                               "Eliminazione locale rilevata (delete remoto da implementare)");
  engine_->ref().emit_activity("push", "/f/b", std::nullopt);
  const auto records = sink_->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].first, "sync:activity");
  const auto first = nlohmann::ordered_json::parse(records[0].second);
  EXPECT_EQ(first["kind"], "delete");
  EXPECT_EQ(first["path"], "/f/a\xEF\xBF\xBD.txt");
  EXPECT_EQ(first["message"], "Eliminazione locale rilevata (delete remoto da implementare)");
  const std::string at = first["at"];
  EXPECT_TRUE(at.ends_with("+00:00")) << at;
  // `before` is floored to whole seconds, so its text has no fraction and stays no later than `at`
  // even when `at` has none. The two texts share one fixed form, so they can be compared as
  // strings.
  EXPECT_GE(at, time_text(floor<seconds>(before))) << at;  // same form, so texts of one year sort as times
  EXPECT_TRUE(nlohmann::json::parse(records[1].second)["message"].is_null());
}

// Each maximal invalid part becomes one U+FFFD. A truncated E2 82 gives one, while C0 80 gives two
// because C0 never starts a valid sequence. The surrogate ED A0 80 gives three.
TEST(DisplayText, InvalidSequencesBecomeReplacementCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain/ascii", "plain/ascii"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},  // a truncated sequence is one maximal invalid part
      {"\xE2\x82x", "\xEF\xBF\xBDx"},
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong form
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(display_text(bytes), text);
}

}  // namespace
}  // namespace quelto::sync
