/*
 * Checks the embedded file table: which files it holds, that each decompresses back to the built
 * interface's bytes, its media types and script hashes, and how a request path becomes lookup
 * keys. FileTable::get takes an exact path only. serve() tries lookup_keys() in turn and answers
 * with the first entry that exists. A second table built from a fixture tree covers extensionless
 * pages, folders, escaped names, a large file, and stored data that is broken or cut short.
 */
#include "config/file_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace quelto::config {

std::span<const EmbeddedFile> fixture_files();  // generated from fixtures/site

namespace {

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  // Reads the whole file as raw bytes; when it cannot be opened, the expectation fails and an
  // empty vector comes back.
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

constexpr const char* kInterfaceFiles[] = {"/index.html", "/assets/index-B2KEfgTR.js",
                                           "/assets/index-Cm1a3hs8.css", "/favicon.svg", "/icons.svg"};

TEST(EmbeddedFiles, HoldExactlyTheFiveInterfaceFiles) {
  const FileTable table(embedded_files());
  ASSERT_EQ(table.entries().size(), 5u);
  for (const char* path : kInterfaceFiles) EXPECT_NE(table.find(path), nullptr) << path;
}

TEST(EmbeddedFiles, EveryFileDecompressesToItsSourceBytes) {
  const FileTable table(embedded_files());
  for (const EmbeddedFile& f : table.entries()) {
    const auto bytes = table.get(f.path);
    ASSERT_TRUE(bytes) << f.path;
    // The leading "/" is dropped first, because joining an absolute path with operator/ would
    // replace the dist directory instead of appending to it.
    const auto original = read_file(std::filesystem::path(QUELTO_UI_DIST) / std::string(f.path.substr(1)));
    EXPECT_EQ(*bytes, original) << f.path;
    // Stored compressed: never more than the original plus the format's few bytes of framing.
    EXPECT_LE(f.stored.size(), original.size() + 8) << f.path;
  }
}

TEST(EmbeddedFiles, MediaTypeByName) {
  const FileTable table(embedded_files());
  EXPECT_EQ(table.find("/index.html")->media_type, "text/html");
  EXPECT_EQ(table.find("/assets/index-B2KEfgTR.js")->media_type, "text/javascript");
  EXPECT_EQ(table.find("/assets/index-Cm1a3hs8.css")->media_type, "text/css");
  EXPECT_EQ(table.find("/favicon.svg")->media_type, "image/svg+xml");
  EXPECT_EQ(table.find("/icons.svg")->media_type, "image/svg+xml");
}

TEST(EmbeddedFiles, EntryPageNamesTheOtherFiles) {
  const auto page = FileTable(embedded_files()).get("/index.html");
  ASSERT_TRUE(page);
  const std::string html = text(*page);
  for (const char* ref :
       {"/favicon.svg", "/assets/index-B2KEfgTR.js", "/assets/index-Cm1a3hs8.css", "id=\"root\""}) {
    EXPECT_NE(html.find(ref), std::string::npos) << ref;
  }
}

TEST(EmbeddedFiles, ScriptHashes) {
  const FileTable table(embedded_files());
  ASSERT_EQ(table.global_script_hashes().size(), 1u);
  const std::string_view hash = table.global_script_hashes()[0];
  // The quoted 'sha256- prefix takes eight characters and the closing quote one, leaving 44 for
  // the digest.
  EXPECT_EQ(hash.size(), 53u);
  EXPECT_TRUE(hash.starts_with("'sha256-") && hash.ends_with("'")) << hash;
  // The entry page carries no script hashes of its own; its one hash is global.
  EXPECT_TRUE(table.page_script_hashes("/index.html").empty());
}

TEST(LookupKeys, ResolveRequestPaths) {
  struct Case {
    const char* request;
    std::string key;  // tried first; then + ".html", + "/index.html", then "/index.html"
  };
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"index.html", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/missing.js", "/assets/missing.js"},
      {"/docs/", "/docs"},
      {"/a%20b", "/a b"},
      {"/caf%C3%A9", "/caf\xC3\xA9"},
      {"/caf%c3%a9", "/caf\xC3\xA9"},
      {"/x%FFy", "/x\xEF\xBF\xBDy"},    // not UTF-8: replaced
      {"/x%E2%82", "/x\xEF\xBF\xBD"},   // a cut-off sequence is one replacement
      {"/x%C3%28", "/x\xEF\xBF\xBD("},  // the byte after a bad lead is kept
      {"/100%", "/100%"},               // a "%" without two hex digits stays
      {"/%zz", "/%zz"},
      {"//twice", "//twice"},  // one leading "/" removed, then one put back
      {"/a/b//", "/a/b/"},     // one trailing "/" removed
  };
  for (const Case& c : cases) {
    // Every request gives exactly four keys, the last always "/index.html"; for example "/docs/"
    // gives "/docs", "/docs.html", "/docs/index.html" and "/index.html".
    EXPECT_EQ(lookup_keys(c.request),
              (std::vector<std::string>{c.key, c.key + ".html", c.key + "/index.html", "/index.html"}))
        << c.request;
  }
}

TEST(FileTable, ServesTheFirstKeyThatExists) {
  const FileTable table(fixture_files());
  struct Case {
    const char* request;
    const char* answered_by;
  };
  // "/about" misses its first key and is answered by the second, "/about.html". "/docs" is
  // answered by the third. Paths with no entry fall through to the entry page.
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"index.html", "/index.html"},
      {"/about", "/about.html"},
      {"/about.html", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/a%20b", "/a b.html"},
      {"/caf%C3%A9", "/caf\xC3\xA9.html"},
      {"/assets/missing.js", "/index.html"},
      {"/About", "/index.html"},  // case counts
      {"/..%2Fetc%2Fpasswd", "/index.html"},
  };
  for (const Case& c : cases) {
    const auto answer = table.serve(c.request);
    ASSERT_TRUE(answer) << c.request;
    EXPECT_EQ(answer->path, c.answered_by) << c.request;
    // The body must match the fixture file of whichever key answered, not the file the request
    // named.
    EXPECT_EQ(answer->body, read_file(std::filesystem::path(QUELTO_FIXTURE_DIR) / (answer->path.substr(1))));
  }
  EXPECT_EQ(table.serve("/about")->media_type, "text/html");
}

TEST(FileTable, LargeFileRoundTripsThroughManyWindows) {
  const FileTable table(fixture_files());
  const auto bytes = table.get("/noise.bin");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, read_file(std::filesystem::path(QUELTO_FIXTURE_DIR) / "noise.bin"));
  // Longer than four 4096-byte windows, so decompression has to go round several times.
  EXPECT_GT(bytes->size(), 4 * 4096u);
}

TEST(FileTable, MissingOrBrokenFilesAnswerNothing) {
  const FileTable fixture(fixture_files());
  const EmbeddedFile& about = *fixture.find("/about.html");
  // The stored (compressed) form minus its last byte, which must fail rather than give a short
  // body.
  const std::vector<std::uint8_t> truncated(about.stored.begin(), about.stored.end() - 1);
  static const std::uint8_t kGarbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x13, 0x37};
  const EmbeddedFile broken[] = {
      {"/truncated", truncated, "text/html"},
      {"/garbage", kGarbage, "text/html"},
      {"/empty", {}, "text/html"},
  };
  // This table holds no "/index.html", so serve() has nothing to fall back to.
  const FileTable table(broken);
  EXPECT_FALSE(table.get("/truncated"));
  EXPECT_FALSE(table.get("/garbage"));
  EXPECT_FALSE(table.get("/empty"));
  EXPECT_FALSE(table.get("/missing"));
  EXPECT_FALSE(fixture.get("/About.html"));
  EXPECT_FALSE(fixture.get("about.html"));  // exact paths only: no leading "/" added here
  // No entry page to fall back on either.
  EXPECT_FALSE(table.serve("/garbage"));
}

TEST(FileTable, EachLookupGivesAFreshBuffer) {
  const FileTable table(embedded_files());
  auto first = table.get("/index.html");
  ASSERT_TRUE(first);
  (*first)[0] ^= 0xff;
  // Changing the first result leaves the second unchanged, so each get decompresses into a new
  // vector rather than handing out a shared one.
  EXPECT_NE(*table.get("/index.html"), *first);
}

}  // namespace
}  // namespace quelto::config
