// Tray icons through libayatana-appindicator3 (or libappindicator3), loaded at run time so
// the program links without it and reports one clear failure when no library is present.
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "config/image.h"

namespace quelto::shell {

struct MenuEntry {
  std::string id;
  std::string text;
  bool enabled = true;
};

// What the tray host reports about the pointer on the icon.
struct TrayEvent {
  enum class Kind { kClick, kDoubleClick, kEnter, kMove, kLeave };
  enum class Button { kLeft, kRight, kMiddle };
  Kind kind = Kind::kClick;
  Button button = Button::kLeft;
  bool released = true;
};

struct TrayOptions {
  std::string id;  // several icons may share it
  std::optional<std::string> tooltip;
  config::Image image;  // its pixels must outlive the call that adds the icon
  std::vector<MenuEntry> menu;
  std::function<void(std::string_view entry_id)> on_menu;
  // AppIndicator hosts report no clicks (any click opens the menu), so this backend never
  // calls it; it is kept so the handler stays with the icon it belongs to.
  std::function<void(const TrayEvent&)> on_click;
};

// The library names tried in order; the first that loads is used.
inline constexpr std::array<const char*, 4> kAppIndicatorLibraries = {
    "libayatana-appindicator3.so.1", "libappindicator3.so.1", "libayatana-appindicator3.so",
    "libappindicator3.so"};

class Tray {
 public:
  // Loads the first library of `names` that loads; fails with the loader's message otherwise.
  // Icons are written as PNG files into a private temporary directory (the indicator protocol
  // passes icons by file), removed again when the Tray goes.
  static Result<std::unique_ptr<Tray>> load(std::span<const char* const> names = kAppIndicatorLibraries);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Creates and shows one icon; it stays registered for the life of the Tray.
  Result<void> add(TrayOptions options);

 private:
  struct Api;
  struct Icon;
  Tray(std::unique_ptr<Api> api, std::filesystem::path icon_dir);

  std::unique_ptr<Api> api_;
  std::filesystem::path icon_dir_;
  std::vector<std::unique_ptr<Icon>> icons_;
};

}  // namespace quelto::shell
