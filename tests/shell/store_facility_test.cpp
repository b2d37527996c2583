/*
 * Exercises StoreFacility through its one entry point, `call`, which takes a command name and JSON
 * arguments and returns a Result<json>. A "load" with a name relative to the data directory yields
 * an id (rid) that every later command names. "set" writes nothing to disk until "save" writes the
 * file, and "reload" reads the saved file back. The tests check the bytes and modes left on disk,
 * which names are refused, the exact error texts, and saves from several threads at once.
 */
#include "shell/store_facility.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "temp_dir.h"

namespace quelto::shell {
namespace {

using nlohmann::json;
using testing::mode_of;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Unwraps a result that must succeed: on failure it records a test failure with the error text and
// returns a null json, so the test carries on instead of dereferencing an error.
json ok(Result<json> result) {
  EXPECT_TRUE(result) << result.error();
  return result ? *result : json();
}

TEST(StoreFacility, RoundTripsThroughAPrivateFileWithTwoSpaceIndentation) {
  TempDir temp;
  // Neither this directory nor its parent exists yet; the store must create both, and the checks
  // below expect both at 0700.
  const auto data_dir = temp.path() / "data" / "com.quelto.drive";
  {
    StoreFacility store(data_dir);
    const json rid = ok(store.call("load", {{"path", "quelto-drive.json"}}));
    ok(store.call("set", {{"rid", rid}, {"key", "auth.token"}, {"value", "tok"}}));
    ok(store.call("set", {{"rid", rid}, {"key", "auth.user"}, {"value", {{"email", "a@b.it"}}}}));
    EXPECT_FALSE(std::filesystem::exists(data_dir)) << "nothing is written before save";
    ok(store.call("save", {{"rid", rid}}));
  }
  const auto file = data_dir / "quelto-drive.json";
  EXPECT_EQ(read_file(file),
            "{\n  \"auth.token\": \"tok\",\n  \"auth.user\": {\n    \"email\": \"a@b.it\"\n  }\n}\n");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(data_dir), 0700u);
  EXPECT_EQ(mode_of(data_dir.parent_path()), 0700u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data_dir), {}), 1) << "no temporary file left";

  StoreFacility again(data_dir);
  const json rid = ok(again.call("load", {{"path", "quelto-drive.json"}}));
  // "get" answers a pair [value, found], so a missing key gives [null, false] and stays apart from
  // a key stored with a null value.
  EXPECT_EQ(ok(again.call("get", {{"rid", rid}, {"key", "auth.token"}})), json::array({"tok", true}));
  EXPECT_EQ(ok(again.call("get", {{"rid", rid}, {"key", "nope"}})), json::array({nullptr, false}));
}

TEST(StoreFacility, SaveReplacesAReadableFileWithAPrivateOne) {
  TempDir temp;
  const auto file = temp.path() / "quelto-drive.json";
  write_file(file, R"({"auth.token": "old", "other": 1})");
  // The file starts readable by everyone (0644); saving must leave it at 0600 rather than keep the
  // old mode.
  std::filesystem::permissions(file, std::filesystem::perms(0644));

  StoreFacility store(temp.path());
  const json rid = ok(store.call("load", {{"path", "quelto-drive.json"}}));
  // "delete" answers whether the key was there: true the first time, false when the same key is
  // deleted again.
  EXPECT_EQ(ok(store.call("delete", {{"rid", rid}, {"key", "auth.token"}})), true);
  EXPECT_EQ(ok(store.call("delete", {{"rid", rid}, {"key", "auth.token"}})), false);
  ok(store.call("save", {{"rid", rid}}));
  EXPECT_EQ(read_file(file), "{\n  \"other\": 1\n}\n");
  EXPECT_EQ(mode_of(file), 0600u);
}

TEST(StoreFacility, AnswersTheCollectionCommands) {
  TempDir temp;
  StoreFacility store(temp.path());
  const json rid = ok(store.call("load", {{"path", "s.json"}}));
  // Loading the same name again returns the existing rid instead of opening a second store on the
  // file.
  EXPECT_EQ(ok(store.call("load", {{"path", "s.json"}})), rid) << "one store per file";
  ok(store.call("set", {{"rid", rid}, {"key", "b"}, {"value", 2}}));
  ok(store.call("set", {{"rid", rid}, {"key", "a"}, {"value", json::array({1})}}));

  EXPECT_EQ(ok(store.call("has", {{"rid", rid}, {"key", "a"}})), true);
  EXPECT_EQ(ok(store.call("has", {{"rid", rid}, {"key", "c"}})), false);
  // Keys, values and entries come back in key order: "a" before "b", although "b" was set first.
  EXPECT_EQ(ok(store.call("keys", {{"rid", rid}})), json::parse(R"(["a", "b"])"));
  EXPECT_EQ(ok(store.call("values", {{"rid", rid}})), json::parse(R"([[1], 2])"));
  EXPECT_EQ(ok(store.call("entries", {{"rid", rid}})), json::parse(R"([["a", [1]], ["b", 2]])"));
  EXPECT_EQ(ok(store.call("length", {{"rid", rid}})), 2);

  ok(store.call("save", {{"rid", rid}}));
  // "clear" empties memory only; the file saved just before still holds both keys, which "reload"
  // brings back.
  ok(store.call("clear", {{"rid", rid}}));
  EXPECT_EQ(ok(store.call("length", {{"rid", rid}})), 0);
  ok(store.call("reload", {{"rid", rid}}));
  EXPECT_EQ(ok(store.call("length", {{"rid", rid}})), 2) << "reload reads the saved file back";
  ok(store.call("reset", {{"rid", rid}}));
  EXPECT_EQ(ok(store.call("keys", {{"rid", rid}})), json::array());
}

TEST(StoreFacility, RefusesNamesOutsideTheDataDirectory) {
  TempDir temp;
  StoreFacility store(temp.path() / "data");
  // Absolute paths, parent steps, empty or dot names and a trailing slash are refused, and so are
  // "sub/../x.json" and "./x.json", which would stay inside: the name itself is judged, not where
  // it resolves.
  for (const char* name : {"/tmp/evil.json", "../evil.json", "sub/../../evil.json", "sub/../x.json", "", ".",
                           "sub/", "./x.json"}) {
    auto rid = store.call("load", {{"path", name}});
    ASSERT_FALSE(rid) << name;
    EXPECT_EQ(rid.error(), std::string("store load: path not allowed: ") + name);
  }
}

TEST(StoreFacility, ReportsBadCalls) {
  TempDir temp;
  write_file(temp.path() / "broken.json", "{\"a\": ");
  write_file(temp.path() / "list.json", "[1, 2]");
  StoreFacility store(temp.path());
  const json rid = ok(store.call("load", {{"path", "s.json"}}));

  // Each call runs once while the vector is built; the loop then checks that it failed with
  // exactly this text, "store <command>: ..." or "store: unknown command ..." for an unknown name.
  const std::vector<std::pair<Result<json>, std::string>> cases = {
      {store.call("load", {{"path", "broken.json"}}),
       "store load: " + (temp.path() / "broken.json").string() + ": not a JSON object"},
      {store.call("load", {{"path", "list.json"}}),
       "store load: " + (temp.path() / "list.json").string() + ": not a JSON object"},
      {store.call("get", {{"rid", 99}, {"key", "a"}}), "store get: no store with id 99"},
      {store.call("get", {{"rid", rid}}), "store get: missing argument `key`"},
      {store.call("set", {{"rid", rid}, {"key", "a"}}), "store set: missing argument `value`"},
      {store.call("save", {{"rid", "one"}}), "store save: invalid argument `rid`"},
      {store.call("get_store", {{"rid", rid}}), "store: unknown command get_store"},
  };
  for (const auto& [result, text] : cases) {
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error(), text);
  }
}

TEST(StoreFacility, ConcurrentWritersLeaveTheNewestContentOnDisk) {
  TempDir temp;
  StoreFacility store(temp.path());
  const json rid = ok(store.call("load", {{"path", "s.json"}}));
  {
    // The jthreads join when the vector leaves this block, so the file is read only after every
    // writer has finished.
    std::vector<std::jthread> writers;
    for (int t = 0; t < 4; ++t) {
      writers.emplace_back([&, t] {
        for (int i = 0; i < 25; ++i) {
          // Keys never collide across threads: thread 3 writes keys 300 to 324, so four threads of
          // 25 give 100 keys.
          ok(store.call("set", {{"rid", rid}, {"key", std::to_string(t * 100 + i)}, {"value", i}}));
          ok(store.call("save", {{"rid", rid}}));
        }
      });
    }
  }
  // The file must hold all 100 keys, so an earlier snapshot saved after a later one would show up
  // as fewer.
  EXPECT_EQ(json::parse(read_file(temp.path() / "s.json")).size(), 100u);
}

}  // namespace
}  // namespace quelto::shell
