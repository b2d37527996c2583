/*
 * Decides whether a named command may be called from a window, webview and calling page, using the
 * permission table's denied and allowed entries. The grants that fit are collected, and their
 * command scopes are merged with the facility's global scope into one allow and deny list.
 * check_http_url and check_opener_url then test an address against such a scope. The HTTP check
 * compares parsed URL parts; the opener check globs the raw text.
 */
#include "config/access_check.h"

#include <curl/curl.h>
#include <strings.h>

#include <memory>
#include <optional>

namespace quelto::config {
namespace {

constexpr std::string_view kFacilityPrefix = "plugin:";

// Every refusal carries this same text, so a caller cannot tell a denied name from an unknown one
// or a mismatched grant.
std::string refused(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }

// An empty pattern list matches nothing.
bool any_glob(const std::vector<std::string>& patterns, std::string_view text) {
  for (const std::string& p : patterns) {
    if (glob_matches(p, text)) return true;
  }
  return false;
}

// A local grant fits local pages only; a remote grant fits a page that is not local and whose URL
// fits its pattern.
bool context_matches(const GrantContext& context, const CallingPage& page) {
  if (context.kind == GrantContext::Kind::kLocal) return page.local;
  return !page.local && url_pattern_matches(context.remote_url_pattern, page.url);
}

struct ParsedUrl {
  std::string scheme, host, port, path;
  std::optional<std::string> query, fragment;
};

// Yields nothing when curl reports the part as absent or unreadable, such as a URL with no query;
// the string curl allocates is freed after copying.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, flags) != CURLUE_OK) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

// Parses the way the HTTP client will, so the checked address is the one that gets sent
// ("/a/../b" is "/b", a "user@" before the host is not the host).
std::optional<ParsedUrl> parse_url(std::string_view text) {
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  auto scheme = part(url.get(), CURLUPART_SCHEME);
  auto host = part(url.get(), CURLUPART_HOST);
  auto port = part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  auto path = part(url.get(), CURLUPART_PATH);
  if (!scheme || !host || !port || !path) return std::nullopt;
  return ParsedUrl{
      *scheme, *host, *port, *path, part(url.get(), CURLUPART_QUERY), part(url.get(), CURLUPART_FRAGMENT)};
}

bool equal_ignoring_case(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// A pattern without this part accepts any value, even none; a pattern with it needs the value
// present and globbed.
bool optional_part_matches(const std::optional<std::string>& pattern,
                           const std::optional<std::string>& value) {
  if (!pattern) return true;
  return value && glob_matches(*pattern, *value);
}

using Matcher = bool (*)(std::string_view pattern, std::string_view text);

// Only object values holding a string "url" take part; other values are skipped.
bool any_url_value(const std::vector<ScopeValue>& values, std::string_view url, Matcher matches) {
  for (const ScopeValue& v : values) {
    if (v.is_object() && v.contains("url") && v["url"].is_string() &&
        matches(v["url"].get_ref<const std::string&>(), url)) {
      return true;
    }
  }
  return false;
}

// A deny match wins over any allow match, and an empty allow list admits nothing.
bool scope_admits(const Scope& scope, std::string_view url, Matcher matches) {
  return !any_url_value(scope.deny, url, matches) && any_url_value(scope.allow, url, matches);
}

}  // namespace

AccessCheck::AccessCheck(Catalogue catalogue, PermissionTable table)
    : catalogue_(std::move(catalogue)), table_(std::move(table)) {}

Result<Allowed> AccessCheck::check(std::string_view name, std::string_view window, std::string_view webview,
                                   const CallingPage& page) const {
  // Native commands are not in the table. Only the program's own pages may call them: a remote
  // page that the window was led to must not start the engine or read its state.
  if (!name.starts_with(kFacilityPrefix) && !table_.app_permissions) {
    if (!page.local) return fail(refused(name));
    return Allowed{.native = true, .grants = {}, .scope = {}};
  }
  const std::string key(name);
  // Denied is checked first, so a name listed both denied and allowed is refused.
  if (table_.denied.contains(key)) return fail(refused(name));
  const auto entry = table_.allowed.find(key);
  if (entry == table_.allowed.end()) return fail(refused(name));

  Allowed allowed;
  for (const Grant& g : entry->second) {
    // A grant fits when its context matches and either the window or the webview label matches one
    // of its globs.
    if (context_matches(g.context, page) && (any_glob(g.windows, window) || any_glob(g.webviews, webview))) {
      allowed.grants.push_back(g);
    }
  }
  if (allowed.grants.empty()) return fail(refused(name));

  // Scopes of all fitting grants are concatenated, duplicates kept; a grant without a scope id, or
  // with an id the table lacks, adds nothing.
  for (const Grant& g : allowed.grants) {
    if (!g.scope_id) continue;
    if (const auto s = table_.command_scopes.find(*g.scope_id); s != table_.command_scopes.end()) {
      allowed.scope.allow.insert(allowed.scope.allow.end(), s->second.allow.begin(), s->second.allow.end());
      allowed.scope.deny.insert(allowed.scope.deny.end(), s->second.deny.begin(), s->second.deny.end());
    }
  }
  const std::string_view rest = name.substr(kFacilityPrefix.size());
  // The facility is the text between the prefix and the first "|": "plugin:http|fetch" gives
  // "http".
  const std::string facility(rest.substr(0, rest.find('|')));
  if (const auto g = table_.global_scopes.find(facility); g != table_.global_scopes.end()) {
    allowed.scope.allow.insert(allowed.scope.allow.end(), g->second.allow.begin(), g->second.allow.end());
    allowed.scope.deny.insert(allowed.scope.deny.end(), g->second.deny.begin(), g->second.deny.end());
  }
  return allowed;
}

// Case-sensitive: "*" matches any run including none, "?" any one character. Tracing "a*c" on
// "abbc": after "a" the star is noted, "c" misses "b" twice, each time restarting one character
// later, then matches the last "c".
bool glob_matches(std::string_view pattern, std::string_view text) {
  // Greedy match with one backtrack point: the last "*" seen absorbs one more character on a miss.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, star_t = 0;
  while (t < text.size()) {
    // A "*" of the pattern is a wildcard even where the text holds a "*" too.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_t = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool url_pattern_matches(std::string_view pattern, std::string_view url) {
  const auto want = parse_url(pattern);
  const auto got = parse_url(url);
  if (!want || !got) return false;
  // Scheme and host compare without case, the port exactly, the path as a glob; an unparsable
  // pattern or URL never matches.
  return equal_ignoring_case(want->scheme, got->scheme) && equal_ignoring_case(want->host, got->host) &&
         want->port == got->port && glob_matches(want->path, got->path) &&
         optional_part_matches(want->query, got->query) &&
         optional_part_matches(want->fragment, got->fragment);
}

Result<void> check_http_url(const Scope& scope, std::string_view url) {
  if (scope_admits(scope, url, url_pattern_matches)) return {};
  return fail("url not allowed on the configured scope: " + std::string(url));
}

Result<void> check_opener_url(const Scope& scope, std::string_view url) {
  if (scope_admits(scope, url, glob_matches)) return {};
  return fail("Not allowed to open url " + std::string(url));
}

}  // namespace quelto::config
