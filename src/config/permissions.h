// The permission catalogue (the facilities' own permission data) and the permission table (the
// program's grants of facility commands, expanded against the catalogue). Both are built once at
// start-up and handed to the access check (access_check.h).
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quelto::config {

// A scope value is any JSON value; every one the program uses is an object {"url": "<pattern>"}.
using ScopeValue = nlohmann::json;

struct Scope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
  bool operator==(const Scope&) const = default;
};

struct Permission {
  std::string id;  // unique within its facility, e.g. "allow-open"
  std::vector<std::string> allow_commands;
  std::vector<std::string> deny_commands;
  std::optional<std::vector<ScopeValue>> scope_allow;
  std::optional<std::vector<ScopeValue>> scope_deny;
  bool operator==(const Permission&) const = default;
};

// Groups permissions or other sets. A member is local to the facility ("allow-open") unless it
// names another facility's entry in full ("core:path:default").
struct PermissionSet {
  std::string id;
  std::string description;
  std::vector<std::string> members;
  bool operator==(const PermissionSet&) const = default;
};

struct FacilityEntry {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> sets;
  bool operator==(const FacilityEntry&) const = default;
};

// Facility identifier ("core:window", "fs", ...) -> entry. Identifiers beginning "core:" are the
// shell's own facilities; command keys name them without that prefix.
using Catalogue = std::map<std::string, FacilityEntry>;

// The 18 facilities with their default sets and every permission the grant list reaches.
Catalogue built_in_catalogue();

// What kind of page a grant admits calls from.
struct GrantContext {
  enum class Kind { kLocal, kRemote };
  Kind kind = Kind::kLocal;        // kLocal: pages served from the embedded files
  std::string remote_url_pattern;  // kRemote: the pages that may call (URL pattern)
  bool operator==(const GrantContext&) const = default;
};

// One reason why a command is allowed.
struct Grant {
  std::optional<std::uint64_t> scope_id;  // the command scope that applies through this grant
  std::vector<std::string> windows;       // glob patterns over the calling window's label
  std::vector<std::string> webviews;      // glob patterns over the calling webview's label
  GrantContext context;
  bool operator==(const Grant&) const = default;
};

struct PermissionTable {
  // Command key "plugin:<facility>|<command>" -> its grants (alternatives; any one suffices).
  std::map<std::string, std::vector<Grant>> allowed;
  std::map<std::string, std::vector<Grant>> denied;
  std::map<std::uint64_t, Scope> command_scopes;  // ids counted from 1
  std::map<std::string, Scope> global_scopes;     // by facility name as in the command keys
  // True would put the program's own (native) commands under the table too.
  bool app_permissions = false;
  bool operator==(const PermissionTable&) const = default;
};

// One entry of the grant list: a permission or set identifier in full ("fs:default",
// "core:window:allow-close"), optionally with a scope of its own for the commands it reaches.
struct GrantEntry {
  std::string permission;
  std::optional<Scope> scope;
};

// The program's grant list; the HTTP facility's commands get the URL allow-list of `origin`:
// origin + "/api/**" and origin + "/**".
std::vector<GrantEntry> built_in_grants(std::string_view origin);

// Expands `grants` against `catalogue`, each given to the windows `windows` for local content.
// Sets stand for their members, recursively; each allowed command of a permission gives one grant
// under its key; a grant with a scope of its own gives each command a command scope of its own
// (ids counted from 1 in expansion order); scope values of a permission without commands go to
// its facility's global scope. Fails with "permission: unknown <id>" for a name not in the
// catalogue.
Result<PermissionTable> expand_grants(const Catalogue& catalogue, std::span<const GrantEntry> grants,
                                      const std::vector<std::string>& windows);

}  // namespace quelto::config
