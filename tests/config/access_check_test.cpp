/*
 * Exercises the access check that decides, for each command call, whether a window's page may use
 * a command, together with the URL matchers its scopes rely on. Each AccessCheck is built from the
 * built-in catalogue and the built-in grants for one origin, expanded for the main window only.
 * check returns either a result, which carries the native flag, the matching grants and their
 * scope, or an error text. That scope is then fed to check_http_url or check_opener_url, and the
 * pattern helpers are also tested on their own.
 */
#include "config/access_check.h"

#include <gtest/gtest.h>

#include "config/app_config.h"

namespace quelto::config {
namespace {

constexpr std::string_view kOrigin = "https://drive.quelto.com";

AccessCheck make_check(std::string_view origin) {
  // The origin decides which URLs the http and opener scopes admit. A failed expansion fails the
  // test and leaves an empty table, so later calls are refused instead of crashing.
  auto table = expand_grants(built_in_catalogue(), built_in_grants(origin), {"main"});
  EXPECT_TRUE(table) << table.error();
  return AccessCheck(built_in_catalogue(), table ? *table : PermissionTable{});
}

// Marks whether the caller is local content or a page on another site. A remote page is refused
// even in the main window.
const CallingPage kLocal{.local = true, .url = "quelto://localhost/index.html"};
const CallingPage kRemote{.local = false, .url = "https://elsewhere.example/"};

TEST(AccessCheck, DecidesEachCall) {
  const AccessCheck access = make_check(kOrigin);
  struct Case {
    const char* name;
    const char* window;
    const CallingPage& page;
    bool allowed;
  };
  // Grants exist only for the main window, so another label or an empty one is refused. Names must
  // match exactly, so a trailing space or a bare prefix is refused.
  const Case cases[] = {
      {"plugin:store|load", "main", kLocal, true},
      {"plugin:store|save", "main", kLocal, true},
      {"plugin:http|fetch", "main", kLocal, true},
      {"plugin:dialog|open", "main", kLocal, true},  // two grants, same outcome
      {"plugin:fs|read_file", "main", kLocal, true},
      {"plugin:event|listen", "main", kLocal, true},
      {"plugin:opener|open_url", "main", kLocal, true},
      {"plugin:store|load", "other", kLocal, false},
      {"plugin:store|load", "", kLocal, false},
      {"plugin:store|load", "main", kRemote, false},
      {"plugin:fs|write_file", "main", kLocal, false},
      {"plugin:shell|execute", "main", kLocal, false},
      {"plugin:log|log", "main", kLocal, false},
      {"plugin:opener|open_path", "main", kLocal, false},
      {"plugin:store|load ", "main", kLocal, false},
      {"plugin:", "main", kLocal, false},
  };
  for (const Case& c : cases) {
    const auto r = access.check(c.name, c.window, "", c.page);
    EXPECT_EQ(r.ok(), c.allowed) << c.name << " from " << c.window;
    if (r) {
      EXPECT_FALSE(r->native) << c.name;
      EXPECT_FALSE(r->grants.empty()) << c.name;
    } else {
      // Every refusal carries the same text, naming the command as it was asked for.
      EXPECT_EQ(r.error(), std::string("Command ") + c.name + " not allowed by ACL");
    }
  }
}

TEST(AccessCheck, NativeCommandsPassFromLocalContentOnly) {
  const AccessCheck access = make_check(kOrigin);
  for (const char* name :
       {"sync_status", "sync_start", "sync_stop", "sync_default_folder", "no_such_command"}) {
    const auto local = access.check(name, "main", "", kLocal);
    ASSERT_TRUE(local) << name;
    EXPECT_TRUE(local->native);
    // A page the window was led to on another site must not drive the engine.
    const auto remote = access.check(name, "main", "", kRemote);
    ASSERT_FALSE(remote) << name;
    EXPECT_EQ(remote.error(), std::string("Command ") + name + " not allowed by ACL");
  }
}

TEST(AccessCheck, AllowedCallCarriesItsScope) {
  const AccessCheck access = make_check(kOrigin);
  const auto fetch = access.check("plugin:http|fetch", "main", "", kLocal);
  ASSERT_TRUE(fetch);
  // The allow list keeps the grants' order: the API pattern comes first, then the whole origin.
  ASSERT_EQ(fetch->scope.allow.size(), 2u);
  EXPECT_EQ(fetch->scope.allow[0]["url"], "https://drive.quelto.com/api/**");
  EXPECT_EQ(fetch->scope.allow[1]["url"], "https://drive.quelto.com/**");

  const auto open = access.check("plugin:opener|open_url", "main", "", kLocal);
  ASSERT_TRUE(open);
  // Two grants apply to open_url, and together their scopes give four allow entries.
  EXPECT_EQ(open->grants.size(), 2u);
  EXPECT_EQ(open->scope.allow.size(), 4u);

  const auto read = access.check("plugin:fs|read_file", "main", "", kLocal);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->scope.allow.empty());  // only paths picked in a dialog, which the shell adds
}

TEST(AccessCheck, HttpAddressesAgainstTheServiceScope) {
  const auto fetch = make_check(kOrigin).check("plugin:http|fetch", "main", "", kLocal);
  ASSERT_TRUE(fetch);
  struct Case {
    const char* url;
    bool admitted;
  };
  // The host is compared without regard to case, and the default HTTPS port and user info are
  // accepted. Refused are another scheme, another port, a longer host, user info that hides
  // another host, and the origin appearing only inside the query.
  const Case cases[] = {
      {"https://drive.quelto.com/api/drive/files", true},
      {"https://drive.quelto.com/api/drive/files?parentId=a%20b&x=1", true},
      {"https://drive.quelto.com/api/auth/login#frag", true},
      {"https://drive.quelto.com/dashboard/drive", true},
      {"https://drive.quelto.com/", true},
      {"https://drive.quelto.com", true},
      {"https://DRIVE.Quelto.com/api/drive/files", true},
      {"https://drive.quelto.com:443/api/drive/files", true},
      {"https://user@drive.quelto.com/api/drive/files", true},
      {"http://drive.quelto.com/api/drive/files", false},
      {"https://other.example/api/drive/files", false},
      {"https://drive.quelto.com.evil.example/api/drive/files", false},
      {"https://drive.quelto.com@evil.example/api/drive/files", false},
      {"https://evil.example/?https://drive.quelto.com/api", false},
      {"https://drive.quelto.com:8443/api/drive/files", false},
      {"ftp://drive.quelto.com/api/drive/files", false},
      {"drive.quelto.com/api/drive/files", false},
      {"not a url", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const auto r = check_http_url(fetch->scope, c.url);
    EXPECT_EQ(r.ok(), c.admitted) << c.url;
    if (!r) {
      EXPECT_EQ(r.error(), std::string("url not allowed on the configured scope: ") + c.url);
    }
  }
}

TEST(AccessCheck, HttpScopeOfThisBuildAdmitsItsOwnOrigin) {
  // Uses the origin this build is configured with, so the built-in grants must cover whatever that
  // setting is.
  const auto fetch = make_check(service_origin()).check("plugin:http|fetch", "main", "", kLocal);
  ASSERT_TRUE(fetch);
  EXPECT_TRUE(check_http_url(fetch->scope, std::string(service_origin()) + "/api/drive/files"));
  EXPECT_FALSE(check_http_url(fetch->scope, "https://other.example/api/drive/files"));
}

TEST(UrlPattern, MatchesPartByPart) {
  struct Case {
    const char* pattern;
    const char* url;
    bool match;
  };
  const Case cases[] = {
      {"https://h.example/api/*", "https://h.example/api/a/b/c", true},
      {"https://h.example/api/**", "https://h.example/api/", true},
      {"https://h.example/api/**", "https://h.example/api", false},
      {"https://h.example/api/*", "https://h.example/apix", false},
      {"https://h.example/api/**", "https://h.example/api/../secret", false},  // sent as /secret
      {"https://h.example/a", "https://h.example/a?q=1#f", true},
      {"https://h.example/a?x=1", "https://h.example/a?x=1", true},
      {"https://h.example/a?x=1", "https://h.example/a?x=2", false},
      {"https://h.example/a?x=1", "https://h.example/a", false},
      {"http://127.0.0.1:47801/**", "http://127.0.0.1:47801/api/drive/files", true},
      {"http://127.0.0.1:47801/**", "http://127.0.0.1:47802/api/drive/files", false},
      {"http://127.0.0.1:47801/**", "http://localhost:47801/api/drive/files", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(url_pattern_matches(c.pattern, c.url), c.match) << c.pattern << " " << c.url;
}

TEST(AccessCheck, OpenerAddressesAgainstItsPatterns) {
  const auto open = make_check(kOrigin).check("plugin:opener|open_url", "main", "", kLocal);
  ASSERT_TRUE(open);
  struct Case {
    const char* url;
    bool admitted;
  };
  // Web, mail and phone links are admitted. Local files, other schemes, script URLs, bare paths
  // and a text with a leading space are refused.
  const Case cases[] = {
      {"https://cdn.elsewhere.example/file.pdf?sig=abc", true},
      {"https://drive.quelto.com/signup", true},
      {"http://example.org", true},
      {"mailto:someone@example.org", true},
      {"tel:+390212345678", true},
      {"file:///etc/passwd", false},
      {"ftp://example.org/file", false},
      {"javascript:alert(1)", false},
      {"/home/user/Quelto", false},
      {" https://example.org", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const auto r = check_opener_url(open->scope, c.url);
    EXPECT_EQ(r.ok(), c.admitted) << c.url;
    if (!r) {
      EXPECT_EQ(r.error(), std::string("Not allowed to open url ") + c.url);
    }
  }
}

TEST(Glob, MatchesWholeTexts) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // Matching covers the whole text. "*" takes any run, empty or crossing "/", and "?" takes
  // exactly one character, even a "*" in the text. "a*" needs a literal a first, which a lone "*"
  // in the text cannot supply.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "mai", false},
      {"ma*", "main", true},
      {"*", "", true},
      {"m?in", "main", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"", "", true},
      {"", "a", false},
      {"*a", "bab", false},
      {"*a", "ba", true},
      {"https://*", "https://x/y/z", true},
      {"**", "a/b", true},
      {"a**b", "ab", true},
      // A "*" in the text is a plain character: the pattern's "*" before it stays a wildcard.
      {"a*b", "a*xb", true},
      {"a*b", "a*b", true},
      {"*.txt", "*notes.txt", true},
      {"a*", "*", false},
      {"a?c", "a*c", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(glob_matches(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

}  // namespace
}  // namespace quelto::config
