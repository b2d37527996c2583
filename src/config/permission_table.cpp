/*
 * Expands a grant list against the permission catalogue into a permission table. expand_grants
 * feeds each entry to one Expander. Its grant method resolves an identifier to a facility, then to
 * the facility's default set, a named set or a permission, and recurses through set members. Each
 * permission it reaches goes to add, which writes command grants, per-grant command scopes and
 * facility-wide scopes into the table the Expander owns. One scope id counter runs across all
 * entries, so ids follow expansion order, and take moves the finished table out.
 */
#include <string>

#include "config/permissions.h"

namespace quelto::config {
namespace {

// Facility identifiers with this prefix lose it in command keys and global scope names, so
// "core:window" becomes "window".
constexpr std::string_view kShellPrefix = "core:";
// Sets in the catalogue nest two levels deep; a deeper chain can only be a cycle.
constexpr int kMaxDepth = 8;

// Does nothing for an absent optional; present values are appended after what the vector already
// holds.
void append(std::vector<ScopeValue>& to, const std::optional<std::vector<ScopeValue>>& values) {
  if (values) to.insert(to.end(), values->begin(), values->end());
}

// Holds the catalogue and the window list by reference, so both must outlive it; the table and the
// scope id counter it owns grow with each call to grant.
class Expander {
 public:
  Expander(const Catalogue& catalogue, const std::vector<std::string>& windows)
      : catalogue_(catalogue), windows_(windows) {}

  Result<void> grant(const std::string& id, const std::optional<Scope>& scope, int depth = 0) {
    if (depth > kMaxDepth) return fail("permission: sets nest too deep at " + id);
    // The last colon splits facility from name: "core:window:allow-close" gives facility
    // "core:window" and name "allow-close", and an id without any colon is reported unknown.
    const auto colon = id.rfind(':');
    const auto facility =
        colon == std::string::npos ? catalogue_.end() : catalogue_.find(id.substr(0, colon));
    if (facility == catalogue_.end()) return fail("permission: unknown " + id);
    const std::string name = id.substr(colon + 1);
    const FacilityEntry& entry = facility->second;

    const PermissionSet* set = nullptr;
    // The name "default" reaches the default set only when the facility has one; otherwise it is
    // looked up among the named sets, then among the permissions.
    if (name == "default" && entry.default_set) {
      set = &*entry.default_set;
    } else if (const auto it = entry.sets.find(name); it != entry.sets.end()) {
      set = &it->second;
    }
    if (set) {
      for (const std::string& member : set->members) {
        const std::string full =
            member.find(':') == std::string::npos ? facility->first + ":" + member : member;
        if (auto r = grant(full, scope, depth + 1); !r) return r;
      }
      return {};
    }
    const auto permission = entry.permissions.find(name);
    if (permission == entry.permissions.end()) return fail("permission: unknown " + id);
    add(facility->first, permission->second, scope);
    return {};
  }

  // Rvalue-qualified, so the Expander must be moved from and the table is taken once, after all
  // grants.
  PermissionTable take() && { return std::move(table_); }

 private:
  void add(const std::string& facility_id, const Permission& permission, const std::optional<Scope>& scope) {
    const std::string facility =
        facility_id.starts_with(kShellPrefix) ? facility_id.substr(kShellPrefix.size()) : facility_id;
    // For example, facility "core:window" and command "close" give the key "plugin:window|close".
    const auto key = [&](const std::string& command) { return "plugin:" + facility + "|" + command; };

    for (const std::string& command : permission.allow_commands) {
      Grant g;
      g.windows = windows_;
      if (scope) {
        // Each allowed command gets its own copy of the grant's scope, extended with the
        // permission's own values, under a fresh id, so two commands of one permission get ids n
        // and n+1.
        Scope own = *scope;
        append(own.allow, permission.scope_allow);
        append(own.deny, permission.scope_deny);
        g.scope_id = next_scope_id_++;
        table_.command_scopes.emplace(*g.scope_id, std::move(own));
      }
      table_.allowed[key(command)].push_back(std::move(g));
    }
    for (const std::string& command : permission.deny_commands) {
      // Denied commands record only the windows; no scope is attached to them.
      Grant g;
      g.windows = windows_;
      table_.denied[key(command)].push_back(std::move(g));
    }
    // A permission without commands exists for its scope values, which then hold for the whole
    // facility; so do the values of any permission reached without a scope of its own.
    const bool scope_only = permission.allow_commands.empty() && permission.deny_commands.empty();
    if (!scope && (scope_only || permission.scope_allow || permission.scope_deny)) {
      // Created on first use; values from several permissions of one facility accumulate in the
      // order they are reached.
      Scope& global = table_.global_scopes[facility];
      append(global.allow, permission.scope_allow);
      append(global.deny, permission.scope_deny);
    }
  }

  const Catalogue& catalogue_;
  const std::vector<std::string>& windows_;
  PermissionTable table_;
  std::uint64_t next_scope_id_ = 1;
};

}  // namespace

std::vector<GrantEntry> built_in_grants(std::string_view origin) {
  const std::string o(origin);
  // Only the HTTP facility's default set gets a scope here; the other entries carry none, so any
  // scope values they reach go to their facilities' global scopes.
  const Scope service{.allow = {{{"url", o + "/api/**"}}, {{"url", o + "/**"}}}, .deny = {}};
  return {
      {"core:default", std::nullopt},
      // These four of the shell's default sets are granted once more on their own; a key's second
      // grant allows nothing the first does not.
      {"core:app:default", std::nullopt},
      {"core:event:default", std::nullopt},
      {"core:path:default", std::nullopt},
      {"core:webview:default", std::nullopt},
      {"core:window:allow-close", std::nullopt},
      {"core:window:allow-hide", std::nullopt},
      {"core:window:allow-minimize", std::nullopt},
      {"core:window:allow-set-focus", std::nullopt},
      {"core:window:allow-show", std::nullopt},
      {"dialog:default", std::nullopt},
      {"dialog:allow-open", std::nullopt},
      {"dialog:allow-save", std::nullopt},
      {"fs:default", std::nullopt},
      {"fs:allow-read-file", std::nullopt},
      {"fs:allow-read-text-file", std::nullopt},
      {"http:default", service},
      {"notification:default", std::nullopt},
      {"notification:allow-notify", std::nullopt},
      {"opener:default", std::nullopt},
      {"opener:allow-open-url", std::nullopt},
      {"shell:allow-open", std::nullopt},
      {"store:default", std::nullopt},
  };
}

Result<PermissionTable> expand_grants(const Catalogue& catalogue, std::span<const GrantEntry> grants,
                                      const std::vector<std::string>& windows) {
  // A single Expander for the whole list keeps scope ids increasing across entries.
  Expander expander(catalogue, windows);
  for (const GrantEntry& entry : grants) {
    // The first failing entry ends expansion, and no part of the table built so far is returned.
    if (auto r = expander.grant(entry.permission, entry.scope); !r) return std::move(r).take_error();
  }
  return std::move(expander).take();
}

}  // namespace quelto::config
