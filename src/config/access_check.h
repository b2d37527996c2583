// The access check on the interface's calls: decides each call from the page by the permission
// table (permissions.h), and checks the addresses that the HTTP and opener facilities are given
// against the scope of an allowed call.
//
// Use from the shell, per message from the page:
//   auto allowed = access.check(cmd, window_label, webview_label, {.local = served_from_app_scheme, .url =
//   page}); if (!allowed) reply_error(allowed.error());         // "Command <key> not allowed by ACL" else if
//   (allowed->native) dispatch_native(cmd);     // sync_status, sync_start, ... else run_facility(cmd,
//   allowed->scope);             // e.g. check_http_url(allowed->scope, url)
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "config/permissions.h"

namespace quelto::config {

// The page a call comes from.
struct CallingPage {
  bool local = true;  // served from the embedded files over the shell's own scheme
  std::string url;    // its address (matters for remote pages only)
};

struct Allowed {
  bool native = false;        // a native command: hand it to the command dispatcher
  std::vector<Grant> grants;  // a facility command: the grants that allowed it
  // The command scopes of those grants followed by the facility's global scope.
  Scope scope;
};

class AccessCheck {
 public:
  // Keeps both; decisions read only the table.
  AccessCheck(Catalogue catalogue, PermissionTable table);

  // Decides one call. A name without the "plugin:" prefix is a native command and passes from
  // local content (the table does not cover native commands). Any other name is a command key
  // "plugin:<facility>|<command>", allowed only by a grant whose context matches the page and
  // whose window patterns match `window` (or webview patterns match `webview`). A refusal reads
  // "Command <name> not allowed by ACL".
  Result<Allowed> check(std::string_view name, std::string_view window, std::string_view webview,
                        const CallingPage& page) const;

  const Catalogue& catalogue() const { return catalogue_; }
  const PermissionTable& table() const { return table_; }
  bool operator==(const AccessCheck&) const = default;

 private:
  Catalogue catalogue_;
  PermissionTable table_;
};

// Glob over a whole text: "*" matches any run of characters ("/" included), "?" any one.
bool glob_matches(std::string_view pattern, std::string_view text);

// URL pattern over an address: scheme, host and port must equal the pattern's; the path must
// match the pattern's path as a glob; a pattern without query and fragment admits any query and
// fragment, one with them must match them too. An address that does not parse matches nothing.
bool url_pattern_matches(std::string_view pattern, std::string_view url);

// The HTTP facility's address check on `scope` (values {"url": pattern}): refused when a deny
// pattern matches, else admitted when an allow pattern matches. Refusal text:
// "url not allowed on the configured scope: <url>".
Result<void> check_http_url(const Scope& scope, std::string_view url);

// The opener's address check: the whole address text must glob-match an allow pattern of
// `scope` ("https://*", "mailto:*", ...) and no deny pattern. Refusal text:
// "Not allowed to open url <url>".
Result<void> check_opener_url(const Scope& scope, std::string_view url);

}  // namespace quelto::config
