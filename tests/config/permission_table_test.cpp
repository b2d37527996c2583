/*
 * Checks the built-in permission catalogue and what expand_grants makes of the built-in grant list
 * for window "main" and the service origin. The expected command keys are listed facility by
 * facility and compared with the table's allowed keys. The tests check that no key is denied,
 * which keys carry duplicate grants, that every grant is tied to window "main" and local content,
 * and that only the http commands carry scopes. Two failure cases show that a grant naming an
 * unknown permission, or a set that contains itself, makes the whole expansion fail with a text
 * instead of a partial table.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "config/app_config.h"
#include "config/permissions.h"

namespace quelto::config {
namespace {

// The allowed commands, facility by facility, as the program's interface and shell rely on them.
std::set<std::string> expected_keys() {
  // Sixteen facilities whose command counts add up to 147 (window alone has 33, menu 22). Each
  // pair becomes keys of the form "plugin:store|load".
  const std::pair<const char*, std::vector<const char*>> by_facility[] = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version", "shell_version"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs",
       {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "scope-app-index", "scope-app-recursive"}},
      {"http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
        "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
        "register_action_types", "register_listener", "remove_active", "request_permission", "show"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"shell", {"open"}},
      {"store",
       {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset",
        "save", "set", "values"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",
        "available_monitors",
        "close",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "hide",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "minimize",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "set_focus",
        "show",
        "theme",
        "title"}},
  };
  std::set<std::string> keys;
  for (const auto& [facility, commands] : by_facility) {
    for (const char* command : commands) keys.insert(std::string("plugin:") + facility + "|" + command);
  }
  return keys;
}

PermissionTable built_table() {
  // Expands every grant for the one window "main"; the grants are built for the service origin,
  // which the http scopes below refer to.
  const auto table = expand_grants(built_in_catalogue(), built_in_grants(service_origin()), {"main"});
  EXPECT_TRUE(table) << table.error();
  // On failure the empty table lets every later expectation fail on its own instead of
  // dereferencing a failed result.
  return table ? *table : PermissionTable{};
}

TEST(PermissionTable, GrantListExpandsToExactlyTheAllowedKeys) {
  const PermissionTable table = built_table();
  std::set<std::string> keys;
  // Only the keys are compared here; the grants under each key are checked by the tests that
  // follow.
  for (const auto& [key, grants] : table.allowed) keys.insert(key);
  EXPECT_EQ(keys.size(), 147u);
  EXPECT_EQ(keys, expected_keys());
  EXPECT_TRUE(table.denied.empty());
  // The expansion adds no grants for the app's own commands.
  EXPECT_FALSE(table.app_permissions);
}

TEST(PermissionTable, ThirtyKeysCarryTwoIdenticalGrants) {
  const PermissionTable table = built_table();
  std::set<std::string> doubled;
  for (const auto& [key, grants] : table.allowed) {
    ASSERT_FALSE(grants.empty()) << key;
    // A key may be reached by more than one grant entry; none is reached by more than two, and
    // when it is reached twice both grants must match exactly.
    ASSERT_LE(grants.size(), 2u) << key;
    if (grants.size() == 2) {
      doubled.insert(key);
      EXPECT_EQ(grants[0], grants[1]) << key;
    }
  }
  EXPECT_EQ(doubled.size(), 30u);
  for (const char* key :
       {"plugin:app|version", "plugin:event|listen", "plugin:path|join", "plugin:webview|webview_size",
        "plugin:dialog|open", "plugin:dialog|save", "plugin:fs|read_file", "plugin:fs|read_text_file",
        "plugin:notification|notify", "plugin:opener|open_url"}) {
    EXPECT_TRUE(doubled.contains(key)) << key;
  }
  EXPECT_FALSE(doubled.contains("plugin:window|close"));
  EXPECT_FALSE(doubled.contains("plugin:dialog|message"));
}

TEST(PermissionTable, EveryGrantIsForWindowMainAndLocalContent) {
  for (const auto& [key, grants] : built_table().allowed) {
    for (const Grant& g : grants) {
      EXPECT_EQ(g.windows, std::vector<std::string>{"main"}) << key;
      EXPECT_TRUE(g.webviews.empty()) << key;
      EXPECT_EQ(g.context.kind, GrantContext::Kind::kLocal) << key;
      // A scope id is present exactly when the key is an http command, and absent for every other
      // facility.
      EXPECT_EQ(g.scope_id.has_value(), key.starts_with("plugin:http|")) << key;
    }
  }
}

TEST(PermissionTable, HttpCommandsHaveTheServiceUrlScopes) {
  const PermissionTable table = built_table();
  // Ids 1 to 5, one per http command, each pointing into command_scopes.
  const std::pair<const char*, std::uint64_t> ids[] = {{"plugin:http|fetch", 1},
                                                       {"plugin:http|fetch_cancel", 2},
                                                       {"plugin:http|fetch_send", 3},
                                                       {"plugin:http|fetch_read_body", 4},
                                                       {"plugin:http|fetch_cancel_body", 5}};
  for (const auto& [key, id] : ids) {
    ASSERT_EQ(table.allowed.at(key).size(), 1u);
    EXPECT_EQ(table.allowed.at(key)[0].scope_id, id) << key;
  }
  const std::string origin(service_origin());
  // Each allow rule is a one-field map on "url": the service's API paths, then any path under the
  // origin.
  const Scope service{.allow = {{{"url", origin + "/api/**"}}, {{"url", origin + "/**"}}}, .deny = {}};
  ASSERT_EQ(table.command_scopes.size(), 5u);
  for (const auto& [id, scope] : table.command_scopes) EXPECT_EQ(scope, service) << id;

  ASSERT_EQ(table.global_scopes.size(), 2u);
  // The fs facility has a global scope entry, but it is empty: no allow or deny rules.
  EXPECT_EQ(table.global_scopes.at("fs"), Scope{});
  const Scope opener{
      .allow = {{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}},
      .deny = {}};
  EXPECT_EQ(table.global_scopes.at("opener"), opener);
}

TEST(PermissionCatalogue, FacilitiesAndTheirShape) {
  const Catalogue catalogue = built_in_catalogue();
  // Every catalogue entry must have a default set with the id "default", and no permission may
  // carry deny rules.
  EXPECT_EQ(catalogue.size(), 18u);
  for (const auto& [id, entry] : catalogue) {
    ASSERT_TRUE(entry.default_set) << id;
    EXPECT_EQ(entry.default_set->id, "default");
    // fs is the only facility with named sets besides its default one.
    EXPECT_EQ(entry.sets.empty(), id != "fs") << id;
    for (const auto& [pid, p] : entry.permissions) {
      EXPECT_EQ(pid, p.id);
      EXPECT_FALSE(p.scope_deny) << id << ":" << pid;
    }
  }
  EXPECT_TRUE(catalogue.at("core").permissions.empty());
  // core has no permissions of its own, only a default set of nine members.
  EXPECT_EQ(catalogue.at("core").default_set->members.size(), 9u);
  // The logging facility is described but never granted.
  EXPECT_TRUE(catalogue.at("log").permissions.contains("allow-log"));
}

TEST(PermissionTable, UnknownGrantFailsTheExpansion) {
  const Catalogue catalogue = built_in_catalogue();
  // In turn: an unknown permission in a known facility, an unknown facility, a bare id with no
  // facility, and an id ending in a colon. The error text repeats the id as given.
  for (const char* id : {"fs:allow-everything", "nosuch:default", "default", "core:window:"}) {
    const GrantEntry grants[] = {{id, std::nullopt}};
    const auto table = expand_grants(catalogue, grants, {"main"});
    ASSERT_FALSE(table) << id;
    EXPECT_EQ(table.error(), std::string("permission: unknown ") + id);
  }
}

TEST(PermissionTable, CyclicSetsFailInsteadOfRecursingForever) {
  Catalogue catalogue;
  // A set whose only member is itself. Expansion stops at a depth limit instead of recursing
  // without end.
  catalogue["a"].sets["loop"] = {.id = "loop", .description = "", .members = {"loop"}};
  const GrantEntry grants[] = {{"a:loop", std::nullopt}};
  const auto table = expand_grants(catalogue, grants, {"main"});
  ASSERT_FALSE(table);
  EXPECT_TRUE(table.error().starts_with("permission: sets nest too deep")) << table.error();
}

}  // namespace
}  // namespace quelto::config
