/*
 * Loads an AppIndicator library at run time and drives it through four functions looked up by
 * name, so no link-time dependency exists. `load` opens the library, binds those functions into
 * `Api` and makes a temporary directory for icon files. Each `add` then writes the icon's pixels
 * there as a PNG, creates an indicator pointing at that file, attaches a GTK menu whose entries
 * report their ids to `on_menu`, and activates it. The destructor releases every indicator and
 * menu and deletes the directory.
 */
#include "shell/tray.h"

#include <dlfcn.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <system_error>

namespace quelto::shell {

namespace {

// The few AppIndicator declarations the program needs; the library is not linked.
using AppIndicator = void;
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

// Indicator ids become D-Bus object path elements, which allow only [A-Za-z0-9_].
std::string path_safe(std::string_view text) {
  std::string out;
  // Each byte that is not an ASCII letter or digit becomes one underscore, so the length is kept:
  // "a.b-c" gives "a_b_c".
  for (char c : text) out += g_ascii_isalnum(c) ? c : '_';
  return out;
}

Result<void> write_png(const config::Image& image, const std::filesystem::path& file) {
  // The buffer must hold exactly width × height × 4 bytes (16×16 needs 1024), checked in size_t
  // before the pixbuf reads it.
  if (image.width == 0 || image.height == 0 || image.rgba.size() != size_t{image.width} * image.height * 4)
    return fail("tray icon: image of " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                " with " + std::to_string(image.rgba.size()) + " bytes");
  // The pixbuf borrows `rgba` without copying (no destroy callback), which is why the pixels must
  // outlive `add`; rows are packed at width × 4 bytes, with alpha.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               static_cast<int>(image.width), static_cast<int>(image.height),
                                               static_cast<int>(image.width * 4), nullptr, nullptr);
  GError* error = nullptr;
  bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    // The message is copied out before the GError is freed.
    std::string why = error->message;
    g_error_free(error);
    return fail("tray icon: " + why);
  }
  return {};
}

}  // namespace

struct Tray::Api {
  void* handle = nullptr;
  AppIndicator* (*indicator_new)(const char* id, const char* icon, int category) = nullptr;
  void (*set_status)(AppIndicator*, int) = nullptr;
  void (*set_menu)(AppIndicator*, GtkMenu*) = nullptr;
  void (*set_icon_full)(AppIndicator*, const char* icon, const char* description) = nullptr;
};

struct Tray::Icon {
  TrayOptions options;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
};

Result<std::unique_ptr<Tray>> Tray::load(std::span<const char* const> names) {
  auto api = std::make_unique<Api>();
  std::string last_error;
  for (const char* name : names) {
    // RTLD_NOW resolves every symbol on load, so a broken library fails here and the next name is
    // tried; only the last failure's text is reported.
    api->handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (api->handle) break;
    const char* why = dlerror();
    last_error = why ? why : std::string(name) + ": not loadable";
  }
  if (!api->handle)
    return fail("Failed to load ayatana-appindicator3 or appindicator3 dynamic library: " + last_error);
  // Casts each lookup to the exact type of the member it fills; the chain below stops at the first
  // missing symbol.
  auto bind = [&](auto& fn, const char* symbol) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(api->handle, symbol));
    return fn != nullptr;
  };
  if (!bind(api->indicator_new, "app_indicator_new") || !bind(api->set_status, "app_indicator_set_status") ||
      !bind(api->set_menu, "app_indicator_set_menu") ||
      !bind(api->set_icon_full, "app_indicator_set_icon_full"))
    return fail("Failed to load ayatana-appindicator3 or appindicator3 dynamic library: missing symbols");

  GError* error = nullptr;
  // GLib fills in the XXXXXX and creates the directory with mode 0700.
  char* dir = g_dir_make_tmp("quelto-drive-tray-XXXXXX", &error);
  if (!dir) {
    std::string why = error->message;
    g_error_free(error);
    return fail("tray icon directory: " + why);
  }
  std::filesystem::path icon_dir(dir);
  g_free(dir);
  return std::unique_ptr<Tray>(new Tray(std::move(api), std::move(icon_dir)));
}

Tray::Tray(std::unique_ptr<Api> api, std::filesystem::path icon_dir)
    : api_(std::move(api)), icon_dir_(std::move(icon_dir)) {}

Tray::~Tray() {
  for (auto& icon : icons_) {
    // Both references are owned by the Icon: the indicator from its constructor, the menu from the
    // sink in `add`.
    if (icon->indicator) g_object_unref(icon->indicator);
    if (icon->menu) g_object_unref(icon->menu);
  }
  std::error_code ignored;
  std::filesystem::remove_all(icon_dir_, ignored);
  // The library stays loaded: GObject types it registered cannot be unregistered.
}

Result<void> Tray::add(TrayOptions options) {
  auto icon = std::make_unique<Icon>();
  icon->options = std::move(options);
  // Icons sharing an id still need distinct indicator ids, or only the first is exported.
  std::string indicator_id =
      path_safe("quelto_drive_" + icon->options.id + "_" + std::to_string(icons_.size() + 1));
  auto file = icon_dir_ / (indicator_id + ".png");
  if (auto written = write_png(icon->options.image, file); !written) return written;

  icon->indicator = api_->indicator_new(indicator_id.c_str(), file.c_str(), kCategoryApplicationStatus);
  if (!icon->indicator) return fail("tray icon: the indicator could not be created");
  // AppIndicator has no tooltip; the icon's description is what hosts show for it.
  api_->set_icon_full(icon->indicator, file.c_str(),
                      icon->options.tooltip ? icon->options.tooltip->c_str() : "");

  if (!icon->options.menu.empty()) {
    icon->menu = gtk_menu_new();
    // Takes ownership of the floating menu so the destructor's unref balances it.
    g_object_ref_sink(icon->menu);
    for (const MenuEntry& entry : icon->options.menu) {
      GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
      gtk_widget_set_sensitive(item, entry.enabled);
      // The entry id lives on the item itself and is freed with it.
      g_object_set_data_full(G_OBJECT(item), "quelto-entry-id", g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer data) {
                         // The menu exporter fires "activate" for disabled entries too.
                         if (!gtk_widget_get_sensitive(GTK_WIDGET(item))) return;
                         auto* icon = static_cast<Icon*>(data);
                         const char* id =
                             static_cast<const char*>(g_object_get_data(G_OBJECT(item), "quelto-entry-id"));
                         if (icon->options.on_menu) icon->options.on_menu(id);
                       }),
                       icon.get());
      gtk_menu_shell_append(GTK_MENU_SHELL(icon->menu), item);
    }
    gtk_widget_show_all(icon->menu);
    api_->set_menu(icon->indicator, GTK_MENU(icon->menu));
  }
  // The status is set last, once the icon and menu are in place.
  api_->set_status(icon->indicator, kStatusActive);
  icons_.push_back(std::move(icon));
  return {};
}

}  // namespace quelto::shell
