/*
 * Supplies the program's fixed configuration: the service origin taken from a build setting, a
 * parser for major.minor.patch version text, and the built-in application and package records. The
 * package record's version is parsed from the same constant that the application record carries as
 * text, so the two agree. That parse is the only step here that can fail.
 */
#include "config/app_config.h"

#include <charconv>

namespace quelto::config {
namespace {

constexpr std::string_view kProductName = "Quelto Drive";
constexpr std::string_view kVersion = "0.2.1";

// One dot-free run of digits without a leading zero, as a version component must be.
Result<std::uint64_t> parse_number(std::string_view text, std::string_view whole) {
  std::uint64_t value = 0;
  // from_chars must consume the whole text. A sign, any other character or a value past 64 bits
  // fails. "0" passes but "01" does not, and `whole` only feeds the message.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() ||
      (text.size() > 1 && text[0] == '0')) {
    return fail("version: invalid number \"" + std::string(text) + "\" in \"" + std::string(whole) + "\"");
  }
  return value;
}

}  // namespace

std::string_view service_origin() {
  // Tolerate "https://host/" as the setting: the paths appended to it begin with "/".
  std::string_view origin = QUELTO_SERVICE_ORIGIN;
  if (origin.ends_with('/')) origin.remove_suffix(1);
  return origin;
}

Result<Version> parse_version(std::string_view text) {
  Version v;
  std::string_view rest = text;
  // The build label is split off first, at the first '+', so a '-' inside it stays in the build
  // label. The pre-release label then starts at the first '-' of what is left. Example:
  // "1.2.3-rc.1+abc" gives build "abc", pre "rc.1" and numbers read from "1.2.3".
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    if (v.build.empty()) return fail("version: empty build label in \"" + std::string(text) + "\"");
  }
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    if (v.pre.empty()) return fail("version: empty pre-release label in \"" + std::string(text) + "\"");
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) {
      return fail("version: expected major.minor.patch in \"" + std::string(text) + "\"");
    }
    auto number = parse_number(rest.substr(0, dot), text);
    if (!number) return std::move(number).take_error();
    *parts[i] = *number;
    rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  }
  return v;
}

AppConfig built_in_config() {
  // Designated initializers must follow WindowConfig's declaration order. Every field is written
  // out, so the window's settings can be read here without looking up the defaults.
  WindowConfig main{
      .label = std::string(kMainWindow),
      .create = true,
      .url = {WindowUrl::Kind::kApp, "index.html"},
      .user_agent = std::nullopt,
      .drag_drop_enabled = false,
      .center = false,
      .x = std::nullopt,
      .y = std::nullopt,
      .width = 1100,
      .height = 720,
      .min_width = 800,
      .min_height = 540,
      .max_width = std::nullopt,
      .max_height = std::nullopt,
      .resizable = true,
      .maximizable = true,
      .minimizable = true,
      .closable = true,
      .title = std::string(kProductName),
      .fullscreen = false,
      .focus = true,
      .focusable = true,
      .transparent = false,
      .maximized = false,
      .visible = true,
      .decorations = true,
      .always_on_bottom = false,
      .always_on_top = false,
      .visible_on_all_workspaces = false,
      .content_protected = false,
      .skip_taskbar = false,
      .window_classname = std::nullopt,
      .theme = std::nullopt,
      .shadow = true,
      .incognito = false,
      .parent = std::nullopt,
      .proxy_url = std::nullopt,
      .zoom_hotkeys_enabled = false,
      .devtools = std::nullopt,
      .background_color = std::nullopt,
      .scripts_disabled = false,
      .data_directory = std::nullopt,
  };
  TrayEntry tray{
      .icon_path = "icons/icon.png",
      .id = std::nullopt,
      .title = std::nullopt,
      .tooltip = std::nullopt,
      .icon_as_template = true,
      .menu_on_left_click = false,
      .show_menu_on_left_click = true,
  };
  SecurityConfig security{
      .csp = std::nullopt,
      .dev_csp = std::nullopt,
      .freeze_prototype = false,
      .keep_csp_unmodified = false,
      .asset_protocol_enabled = false,
      .asset_protocol_scope = {},
      .pattern = SecurityConfig::Pattern::kBrownfield,
      .capabilities = {},
      .headers = {},
  };
  // version holds the same text that built_in_package_info parses, so the two records cannot
  // disagree.
  return AppConfig{
      .product_name = std::string(kProductName),
      .version = std::string(kVersion),
      .identifier = "com.quelto.drive",
      .main_binary_name = std::nullopt,
      .windows = {std::move(main)},
      .security = std::move(security),
      .tray = std::move(tray),
      .switches = {.inject_global_api = false, .private_platform_api = false, .register_app_identity = false},
      .build = {.frontend_dist = "../dist"},
      .bundle = {.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                           "icons/icon.ico"}},
      .facility_options = {},
  };
}

Result<PackageInfo> built_in_package_info() {
  // This fails only if kVersion is malformed; "0.2.1" gives major 0, minor 2, patch 1 and empty
  // labels.
  auto version = parse_version(kVersion);
  if (!version) return std::move(version).take_error();
  return PackageInfo{
      .name = std::string(kProductName),
      .version = std::move(*version),
      .authors = "Quelto",
      .description = "Client desktop Quelto Drive",
      .package_name = "quelto-drive-desktop",
  };
}

}  // namespace quelto::config
