// The facilities' permission data, as much of it as the program's grant list reaches, plus the
// commands named where a refusal is worth showing (fs write_file, shell execute, opener
// open_path). Each facility's permissions follow one rule: command X has allow-X and deny-X,
// X written with "-" for "_".
#include <initializer_list>
#include <string>
#include <string_view>

#include "config/permissions.h"

namespace quelto::config {
namespace {

using Names = std::initializer_list<std::string_view>;

// Turns a command into its permission-name form, e.g. "read_text_file" becomes "read-text-file".
// The command names themselves keep their underscores.
std::string dashed(std::string_view command) {
  std::string out(command);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

// Builds one permission. `allow` and `deny` list command names, and scope_allow may carry scope
// values without any command. The id is copied into the record before it is moved into the key.
void add(FacilityEntry& facility, std::string id, Names allow, Names deny = {},
         std::optional<std::vector<ScopeValue>> scope_allow = std::nullopt) {
  Permission p;
  p.id = id;
  p.allow_commands.assign(allow.begin(), allow.end());
  p.deny_commands.assign(deny.begin(), deny.end());
  p.scope_allow = std::move(scope_allow);
  facility.permissions.emplace(std::move(id), std::move(p));
}

// Makes "allow-<name>" with `commands` as allowed and "deny-<name>" with the same commands as
// denied. `name` arrives already dashed, and one pair may cover several commands.
void add_pair(FacilityEntry& facility, std::string_view name, Names commands) {
  add(facility, "allow-" + std::string(name), commands);
  add(facility, "deny-" + std::string(name), {}, commands);
}

void add_pairs(FacilityEntry& facility, Names commands) {
  // Example: "set_focus" gives allow-set-focus and deny-set-focus, each naming the command
  // "set_focus".
  for (std::string_view command : commands) add_pair(facility, dashed(command), {command});
}

// Every default set has id "default" and an empty description.
PermissionSet default_set(Names members) {
  return {.id = "default", .description = "", .members = {members.begin(), members.end()}};
}

// A facility whose default set allows exactly `commands`, in that order.
FacilityEntry allowing_by_default(Names commands) {
  FacilityEntry facility;
  add_pairs(facility, commands);
  PermissionSet set = default_set({});
  // Only the allow- permissions enter the default set, in the order of `commands`. The deny- ones
  // exist only for grants that name them.
  for (std::string_view command : commands) set.members.push_back("allow-" + dashed(command));
  facility.default_set = std::move(set);
  return facility;
}

FacilityEntry core() {
  FacilityEntry facility;
  // core has no permissions of its own. Its default set only names, by facility-qualified id, the
  // default sets of the nine core:* entries registered in built_in_catalogue.
  facility.default_set = default_set({"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"});
  return facility;
}

FacilityEntry core_window() {
  FacilityEntry facility = allowing_by_default({"get_all_windows",    "scale_factor",
                                                "inner_position",     "outer_position",
                                                "inner_size",         "outer_size",
                                                "is_fullscreen",      "is_minimized",
                                                "is_maximized",       "is_focused",
                                                "is_decorated",       "is_resizable",
                                                "is_maximizable",     "is_minimizable",
                                                "is_closable",        "is_visible",
                                                "is_enabled",         "title",
                                                "current_monitor",    "primary_monitor",
                                                "monitor_from_point", "available_monitors",
                                                "cursor_position",    "theme",
                                                "is_always_on_top",   "activity_name",
                                                "scene_identifier",   "internal_toggle_maximize"});
  // These five commands get permission pairs but stay out of the default set. Only a grant that
  // names allow-close, allow-hide and so on reaches them.
  add_pairs(facility, {"close", "hide", "minimize", "set_focus", "show"});
  return facility;
}

FacilityEntry dialog() {
  FacilityEntry facility;
  add_pairs(facility, {"message", "open", "save"});
  // Asking and confirming are forms of the message command.
  add_pair(facility, "ask", {"message"});
  add_pair(facility, "confirm", {"message"});
  // Ask and confirm are not named in the default set, but the message command they map to is still
  // allowed through allow-message.
  facility.default_set = default_set({"allow-message", "allow-save", "allow-open"});
  return facility;
}

FacilityEntry fs() {
  FacilityEntry facility;
  add_pairs(facility, {"exists", "mkdir", "read_dir", "read_file", "read_text_file"});
  // One pair covers both read_text_file_lines and read_text_file_lines_next, so they are allowed
  // or denied together.
  add_pair(facility, "read-text-file-lines", {"read_text_file_lines", "read_text_file_lines_next"});
  // write-file covers write_file, open and write. None of them is in the default set, so writing
  // needs a grant that names allow-write-file.
  add_pair(facility, "write-file", {"write_file", "open", "write"});
  // The two scope names stand among the commands as the facility publishes them; as keys they
  // match no command.
  add(facility, "create-app-specific-dirs", {"mkdir", "scope-app-index"});
  add(facility, "read-app-specific-dirs-recursive",
      {"read_dir", "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next",
       "exists", "scope-app-recursive"});
  // These two permissions list no commands; the deny-default set groups them, and the default set
  // names that set.
  add(facility, "deny-webview-data-linux", {});
  add(facility, "deny-webview-data-windows", {});
  facility.sets.emplace("deny-default",
                        PermissionSet{.id = "deny-default",
                                      .description = "",
                                      .members = {"deny-webview-data-linux", "deny-webview-data-windows"}});
  facility.default_set =
      default_set({"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"});
  return facility;
}

FacilityEntry opener() {
  FacilityEntry facility;
  add_pairs(facility, {"open_url", "open_path", "reveal_item_in_dir"});
  // allow-default-urls allows no command. It carries only scope values, one {"url": pattern} each
  // for mailto, tel, http and https addresses, the kind of allow pattern that check_opener_url
  // matches against the whole address.
  add(facility, "allow-default-urls", {}, {},
      std::vector<ScopeValue>{
          {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}});
  // open_path has a pair but is not in the default set, so the default set does not allow opening
  // a local path.
  facility.default_set = default_set({"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"});
  return facility;
}

FacilityEntry shell() {
  FacilityEntry facility;
  add_pairs(facility, {"open", "execute"});
  // Only open is in the default set; execute has its pair but stays out.
  facility.default_set = default_set({"allow-open"});
  return facility;
}

}  // namespace

// Facility names are the catalogue keys. The core parts are registered under "core:<part>", the
// names that core's default set refers to.
Catalogue built_in_catalogue() {
  Catalogue catalogue;
  catalogue.emplace("core", core());
  catalogue.emplace(
      "core:app", allowing_by_default({"version", "name", "shell_version", "identifier", "bundle_type",
                                       "register_listener", "remove_listener", "supports_multiple_windows"}));
  catalogue.emplace("core:event", allowing_by_default({"listen", "unlisten", "emit", "emit_to"}));
  catalogue.emplace("core:image", allowing_by_default({"new", "from_bytes", "from_path", "rgba", "size"}));
  catalogue.emplace("core:menu", allowing_by_default({"new",
                                                      "append",
                                                      "prepend",
                                                      "insert",
                                                      "remove",
                                                      "remove_at",
                                                      "items",
                                                      "get",
                                                      "popup",
                                                      "create_default",
                                                      "set_as_app_menu",
                                                      "set_as_window_menu",
                                                      "text",
                                                      "set_text",
                                                      "is_enabled",
                                                      "set_enabled",
                                                      "set_accelerator",
                                                      "set_as_windows_menu_for_nsapp",
                                                      "set_as_help_menu_for_nsapp",
                                                      "is_checked",
                                                      "set_checked",
                                                      "set_icon"}));
  catalogue.emplace("core:path", allowing_by_default({"resolve_directory", "resolve", "normalize", "join",
                                                      "dirname", "extname", "basename", "is_absolute"}));
  catalogue.emplace("core:resources", allowing_by_default({"close"}));
  catalogue.emplace(
      "core:tray",
      allowing_by_default({"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip",
                           "set_title", "set_visible", "set_temp_dir_path", "set_icon_as_template",
                           "set_icon_with_as_template", "set_show_menu_on_left_click"}));
  catalogue.emplace("core:webview", allowing_by_default({"get_all_webviews", "webview_position",
                                                         "webview_size", "internal_toggle_devtools"}));
  catalogue.emplace("core:window", core_window());
  catalogue.emplace("dialog", dialog());
  catalogue.emplace("fs", fs());
  // The default set allows the fetch commands. Which addresses they may reach comes from the scope
  // values of the grants, checked by check_http_url.
  catalogue.emplace("http", allowing_by_default({"fetch", "fetch_cancel", "fetch_send", "fetch_read_body",
                                                 "fetch_cancel_body"}));
  // The program registers no logging facility; its entry is carried but nothing grants it.
  catalogue.emplace("log", allowing_by_default({"log"}));
  // The notification default set allows every listed command, including the permission requests.
  catalogue.emplace(
      "notification",
      allowing_by_default({"is_permission_granted", "request_permission", "notify", "register_action_types",
                           "register_listener", "cancel", "get_pending", "remove_active", "get_active",
                           "check_permissions", "show", "batch", "list_channels", "delete_channel",
                           "create_channel", "permission_state"}));
  catalogue.emplace("opener", opener());
  catalogue.emplace("shell", shell());
  // The store default set allows every listed command, reading and writing alike.
  catalogue.emplace("store",
                    allowing_by_default({"load", "get_store", "set", "get", "has", "delete", "clear", "reset",
                                         "keys", "values", "entries", "length", "reload", "save"}));
  return catalogue;
}

}  // namespace quelto::config
