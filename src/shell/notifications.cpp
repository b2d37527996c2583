/*
 * Implements the page's notification commands. The handler from notification_facility answers
 * permission queries at once, checks a notify call's options and packs them into a Notice, and
 * send carries that Notice through two asynchronous steps: getting the session bus, then calling
 * Notify on the desktop notification service. The Notice passes from send to the bus callback and
 * on to the Notify callback, each taking it back with a unique_ptr, so the callback that ends the
 * chain frees it along with its Reply copy.
 */
#include "shell/notifications.h"

#include <gio/gio.h>

#include <array>
#include <memory>
#include <string_view>

namespace quelto::shell {

namespace {

// The permission state text the page receives for each permission query.
constexpr std::string_view kGranted = "granted";
// Commands answered with an error saying they mean nothing on this desktop, unlike unknown
// commands, which get the not-provided error; the handler checks them by linear scan.
constexpr std::array<std::string_view, 11> kWithoutMeaning = {
    "batch",       "cancel",        "create_channel",        "delete_channel",    "get_active",
    "get_pending", "list_channels", "register_action_types", "register_listener", "remove_active",
    "show"};

// Everything the Notify call needs, in one heap object that travels through the callbacks' user
// data; reply is a copy sharing the page call's answer.
struct Notice {
  std::string app_name;
  std::string title;
  std::string body;
  Reply reply;
};

void send(std::unique_ptr<Notice> notice) {
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Notice> notice(static_cast<Notice*>(data));
        GError* error = nullptr;
        // On failure the rejection is sent and the unique_ptr frees the Notice as the callback
        // returns.
        GDBusConnection* bus = g_bus_get_finish(result, &error);
        if (!bus) {
          notice->reply.reject(std::string("notify: session bus: ") + error->message);
          g_error_free(error);
          return;
        }
        // Expiry -1: the service's own default, as for any other program's notice. The call owns
        // the notice from here; its fields are read before it is handed over.
        Notice* owned = notice.release();
        // In order: app name, replaces-id 0 (a new notice), an empty icon, summary, body, then
        // nullptr for the actions and hints, which gives empty arrays, and the expiry.
        GVariant* parameters = g_variant_new("(susssasa{sv}i)", owned->app_name.c_str(), 0u, "",
                                             owned->title.c_str(), owned->body.c_str(), nullptr, nullptr, -1);
        // The answer type (u) is the notice's id; the timeout -1 is the bus default.
        g_dbus_connection_call(
            bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications", "Notify", parameters, G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            +[](GObject* bus, GAsyncResult* result, gpointer data) {
              std::unique_ptr<Notice> notice(static_cast<Notice*>(data));
              GError* error = nullptr;
              GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
              if (!answer) {
                notice->reply.reject(std::string("notify: ") + error->message);
                g_error_free(error);
                return;
              }
              // The id is not kept: the page only learns that the notice went out, as null.
              g_variant_unref(answer);
              notice->reply.resolve(nullptr);
            },
            owned);
        // Drops the reference that g_bus_get_finish returned.
        g_object_unref(bus);
      },
      notice.release());
}

}  // namespace

FacilityHandler notification_facility(std::string app_name) {
  return [app_name = std::move(app_name)](Invocation& call) {
    const std::string& command = call.command;
    // Every permission query succeeds: is_permission_granted gets true, the other three the text
    // granted.
    if (command == "is_permission_granted") return call.reply.resolve(true);
    if (command == "request_permission" || command == "permission_state" || command == "check_permissions")
      return call.reply.resolve(kGranted);
    if (command == "notify") {
      // `options` stays null unless args is an object with an options member, so the one check
      // below also covers missing or non-object args.
      const auto* options =
          call.args.is_object() && call.args.contains("options") ? &call.args["options"] : nullptr;
      if (!options || !options->is_object() || !options->contains("title") ||
          !(*options)["title"].is_string())
        return call.reply.reject("notify: missing field `title`");
      // value() gives null for a missing body, so an absent body and an explicit null both become
      // empty text; any other type is refused.
      const auto body = options->value("body", nlohmann::json());
      if (!body.is_null() && !body.is_string()) return call.reply.reject("notify: `body` is not a text");
      // The handler returns before the notice is shown; the page's answer comes later, from a bus
      // callback.
      return send(
          std::make_unique<Notice>(Notice{app_name, (*options)["title"].get<std::string>(),
                                          body.is_string() ? body.get<std::string>() : "", call.reply}));
    }
    for (std::string_view without : kWithoutMeaning)
      if (command == without)
        return call.reply.reject("Command plugin:notification|" + command +
                                 " has no meaning on a Linux desktop");
    // Any command not handled above ends here with an error naming it.
    call.reply.reject("Command plugin:notification|" + command +
                      " is allowed but this program does not provide it");
  };
}

}  // namespace quelto::shell
