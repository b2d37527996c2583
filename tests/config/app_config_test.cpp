/*
 * Checks the built-in application configuration and package information against the values the
 * program ships with, and tests the version parser. built_in_config is compared field by field for
 * identity, the single main window, the tray entry and the security settings.
 * built_in_package_info can fail, so its result is asserted before use.
 */
#include "config/app_config.h"

#include <gtest/gtest.h>

namespace quelto::config {
namespace {

TEST(AppConfig, IdentityAndPackageInformation) {
  const AppConfig config = built_in_config();
  EXPECT_EQ(config.product_name, "Quelto Drive");
  EXPECT_EQ(config.version, "0.2.1");
  EXPECT_EQ(config.identifier, "com.quelto.drive");
  // Optional settings that are left unset compare false, as with the main binary name here.
  EXPECT_FALSE(config.main_binary_name);
  EXPECT_FALSE(config.switches.register_app_identity);
  EXPECT_EQ(config.build.frontend_dist, "../dist");
  EXPECT_EQ(config.bundle.icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                      "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_TRUE(config.facility_options.empty());

  const auto package = built_in_package_info();
  ASSERT_TRUE(package) << package.error();
  EXPECT_EQ(package->name, "Quelto Drive");
  // The pre-release and build parts are empty texts when the version has none.
  EXPECT_EQ(package->version, (Version{0, 2, 1, "", ""}));
  EXPECT_EQ(package->version.pre, "");
  EXPECT_EQ(package->authors, "Quelto");
  EXPECT_EQ(package->description, "Client desktop Quelto Drive");
  EXPECT_EQ(package->package_name, "quelto-drive-desktop");
}

TEST(AppConfig, OneMainWindowAsTheUserSeesIt) {
  const AppConfig config = built_in_config();
  ASSERT_EQ(config.windows.size(), 1u);
  const WindowConfig& w = config.windows[0];
  EXPECT_EQ(w.label, kMainWindow);
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url, (WindowUrl{WindowUrl::Kind::kApp, "index.html"}));
  EXPECT_EQ(w.title, "Quelto Drive");
  EXPECT_EQ(w.width, 1100);
  EXPECT_EQ(w.height, 720);
  EXPECT_EQ(w.min_width, 800);
  EXPECT_EQ(w.min_height, 540);
  // Maximum sizes are unset, so only the minimums limit resizing.
  EXPECT_FALSE(w.max_width);
  EXPECT_FALSE(w.max_height);
  EXPECT_FALSE(w.center);  // placed by the window manager
  EXPECT_TRUE(w.visible && w.focus && w.resizable && w.maximizable && w.closable && w.decorations);
  EXPECT_FALSE(w.drag_drop_enabled);  // dropped files reach the page
  EXPECT_FALSE(w.always_on_top || w.skip_taskbar || w.transparent || w.incognito || w.zoom_hotkeys_enabled ||
               w.fullscreen || w.maximized);
  EXPECT_FALSE(w.theme);
}

TEST(AppConfig, TrayEntryAndSecurity) {
  const AppConfig config = built_in_config();
  ASSERT_TRUE(config.tray);
  EXPECT_EQ(config.tray->icon_path, "icons/icon.png");
  // Only the icon path and the two flags are set; id, title and tooltip stay empty.
  EXPECT_FALSE(config.tray->id);
  EXPECT_FALSE(config.tray->title);
  EXPECT_FALSE(config.tray->tooltip);
  EXPECT_TRUE(config.tray->icon_as_template);
  EXPECT_TRUE(config.tray->show_menu_on_left_click);

  const SecurityConfig& s = config.security;
  EXPECT_FALSE(s.csp);
  EXPECT_FALSE(s.dev_csp);
  EXPECT_FALSE(s.freeze_prototype);
  EXPECT_FALSE(s.asset_protocol_enabled);
  EXPECT_TRUE(s.asset_protocol_scope.empty());
  EXPECT_TRUE(s.capabilities.empty());
  EXPECT_TRUE(s.headers.empty());
}

TEST(AppConfig, ServiceOriginIsTheBuildSetting) {
  // The test build passes the origin setting as a macro. A single trailing slash is dropped before
  // comparing, so service_origin must come without one however the setting is written.
  std::string_view setting = QUELTO_TEST_ORIGIN;
  if (setting.ends_with('/')) setting.remove_suffix(1);
  EXPECT_EQ(service_origin(), setting);
  EXPECT_FALSE(service_origin().ends_with('/'));
}

TEST(ParseVersion, ReadsAndRefuses) {
  struct Case {
    const char* text;
    bool ok;
    Version want;
  };
  // Exactly three numeric parts are required, and a leading zero or a sign is refused. A hyphen or
  // plus must be followed by text, and a number too large to hold is refused.
  const Case cases[] = {
      {"0.2.1", true, {0, 2, 1, "", ""}},
      {"10.20.30", true, {10, 20, 30, "", ""}},
      {"1.0.0-rc.1", true, {1, 0, 0, "rc.1", ""}},
      {"1.0.0-rc.1+build.5", true, {1, 0, 0, "rc.1", "build.5"}},
      {"1.0.0+abc", true, {1, 0, 0, "", "abc"}},
      {"", false, {}},
      {"1.2", false, {}},
      {"1.2.3.4", false, {}},
      {"01.2.3", false, {}},
      {"1.x.3", false, {}},
      {"1.2.3-", false, {}},
      {"1.2.3+", false, {}},
      {"-1.2.3", false, {}},
      {"99999999999999999999.0.0", false, {}},
  };
  for (const Case& c : cases) {
    const auto v = parse_version(c.text);
    EXPECT_EQ(v.ok(), c.ok) << c.text;
    // The value is compared only when parsing succeeded and was expected to, so an unexpected
    // success fails on ok() alone.
    if (v && c.ok) {
      EXPECT_EQ(*v, c.want) << c.text;
    }
    if (!v) {
      EXPECT_TRUE(v.error().starts_with("version: ")) << v.error();
    }
  }
}

}  // namespace
}  // namespace quelto::config
