#include "shell/navigation.h"

#include <gio/gio.h>

#include <array>
#include <memory>
#include <string>

#include "shell/scheme.h"

namespace quelto::shell {

namespace {

bool external_scheme(std::string_view uri) {
  static constexpr std::array<std::string_view, 4> kSchemes = {"http:", "https:", "mailto:", "tel:"};
  for (std::string_view scheme : kSchemes) {
    if (uri.size() >= scheme.size() && g_ascii_strncasecmp(uri.data(), scheme.data(), scheme.size()) == 0)
      return true;
  }
  return false;
}

gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit's default: show or refuse
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  bool modifier =
      link && (webkit_navigation_action_get_modifiers(action) & (GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  switch (
      decide_navigation(uri ? uri : "", type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION, modifier)) {
    case Navigation::kLoad:
      webkit_policy_decision_use(decision);
      break;
    case Navigation::kOpenExternally:
      open_externally(uri);
      webkit_policy_decision_ignore(decision);
      break;
    case Navigation::kRefuse:
      webkit_policy_decision_ignore(decision);
      break;
  }
  return TRUE;
}

}  // namespace

Navigation decide_navigation(std::string_view uri, bool new_window, bool modifier_held) {
  if (!new_window && !modifier_held && is_local_address(uri)) return Navigation::kLoad;
  if ((new_window || modifier_held) && external_scheme(uri)) return Navigation::kOpenExternally;
  return Navigation::kRefuse;
}

void apply_navigation_policy(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide), nullptr);
}

void open_externally(std::string_view uri, std::function<void(Result<void>)> done) {
  using Done = std::function<void(Result<void>)>;
  g_app_info_launch_default_for_uri_async(
      std::string(uri).c_str(), nullptr, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        GError* error = nullptr;
        Result<void> outcome;
        if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
          outcome = fail(std::string("open: ") + error->message);
          g_error_free(error);
        }
        if (*done) {
          (*done)(std::move(outcome));
        } else if (!outcome) {
          g_warning("%s", outcome.error().c_str());
        }
      },
      new Done(std::move(done)));
}

}  // namespace quelto::shell
