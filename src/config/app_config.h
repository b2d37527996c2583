// The built-in application configuration and package information: fixed values of the program,
// never read from a file and never changed while it runs. The shell reads them from the
// application context (context.h) when it builds the application.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace quelto::config {

// The label of the one window; the tray and window handlers and the permission grants use it.
inline constexpr std::string_view kMainWindow = "main";

// The cloud-drive service origin this build talks to (the QUELTO_SERVICE_ORIGIN build setting),
// without a trailing "/", e.g. "https://drive.quelto.com" or "http://127.0.0.1:27801".
std::string_view service_origin();

// A version number: major.minor.patch, with optional "-pre" and "+build" labels.
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // empty: no pre-release label
  std::string build;  // empty: no build label
  bool operator==(const Version&) const = default;
};

// Reads "1.2.3", "1.2.3-rc.1+abc"; fails with "version: <why>".
Result<Version> parse_version(std::string_view text);

// Where a window's page comes from: a path within the embedded files, or an outside address.
struct WindowUrl {
  enum class Kind { kApp, kExternal };
  Kind kind = Kind::kApp;
  std::string value;  // kApp: e.g. "index.html"; kExternal: a whole address
  bool operator==(const WindowUrl&) const = default;
};

enum class Theme { kLight, kDark };

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};

// One window's settings, as the window layer applies them on Linux. Sizes and positions are
// logical pixels. Settings that only other platforms know are not carried.
struct WindowConfig {
  std::string label;
  bool create = true;  // the shell creates the window at start-up
  WindowUrl url;
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = false;  // native file-drop handling; off lets drops reach the page
  bool center = false;
  std::optional<double> x, y;
  double width = 0;
  double height = 0;
  std::optional<double> min_width, min_height;
  std::optional<double> max_width, max_height;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title;
  bool fullscreen = false;
  bool focus = true;  // focused at creation
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;  // shown at creation
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  std::optional<Theme> theme;  // unset: the desktop's theme applies
  bool shadow = true;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<std::string> proxy_url;
  bool zoom_hotkeys_enabled = false;
  std::optional<bool> devtools;
  std::optional<Rgba> background_color;
  bool scripts_disabled = false;  // page scripts turned off
  std::optional<std::string> data_directory;
  bool operator==(const WindowConfig&) const = default;
};

// The tray icon the shell creates while it builds the application.
struct TrayEntry {
  // Names the picture; the picture itself is the built-in tray image (image.h), no file is read.
  std::string icon_path;
  std::optional<std::string> id;  // unset: the shell uses "main"
  std::optional<std::string> title;
  std::optional<std::string> tooltip;
  bool icon_as_template = false;
  bool menu_on_left_click = false;  // superseded by show_menu_on_left_click, not applied
  bool show_menu_on_left_click = false;
  bool operator==(const TrayEntry&) const = default;
};

struct SecurityConfig {
  enum class Pattern { kBrownfield };  // the page talks to the native side directly
  std::optional<std::string> csp;      // content-security policy of the pages; unset: none
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  // When true the shell would leave a configured policy exactly as written; with no policy set,
  // the shell adds nothing either way.
  bool keep_csp_unmodified = false;
  bool asset_protocol_enabled = false;  // serving local files to the page by path
  std::vector<std::string> asset_protocol_scope;
  Pattern pattern = Pattern::kBrownfield;
  std::vector<std::string> capabilities;                     // none: the permission table alone decides
  std::vector<std::pair<std::string, std::string>> headers;  // extra response headers; none
  bool operator==(const SecurityConfig&) const = default;
};

struct AppSwitches {
  bool inject_global_api = false;
  bool private_platform_api = false;
  // Off: a second start of the program is a second, independent process.
  bool register_app_identity = false;
  bool operator==(const AppSwitches&) const = default;
};

struct BuildConfig {
  std::string frontend_dist;  // where the built interface files come from, relative to this folder
  bool operator==(const BuildConfig&) const = default;
};

struct BundleConfig {
  std::vector<std::string> icons;  // in order; the first is the window icon
  bool operator==(const BundleConfig&) const = default;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the per-user directories
  std::optional<std::string> main_binary_name;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  std::optional<TrayEntry> tray;
  AppSwitches switches;
  BuildConfig build;
  BundleConfig bundle;
  std::map<std::string, nlohmann::json> facility_options;  // per facility; empty
  bool operator==(const AppConfig&) const = default;
};

struct PackageInfo {
  std::string name;
  Version version;
  std::string authors;
  std::string description;
  std::string package_name;
  bool operator==(const PackageInfo&) const = default;
};

// The program's configuration: identity "Quelto Drive" 0.2.1 com.quelto.drive, the window `main`
// (1100x720, minimum 800x540, page "index.html"), the tray entry, and the security settings.
AppConfig built_in_config();

// The package information, its version read from the configuration's version text.
Result<PackageInfo> built_in_package_info();

}  // namespace quelto::config
