/*
 * Decides each navigation of a web view and carries the decision out. decide turns WebKit's
 * navigation and new-window questions into a NavigationRequest, asks the NavigationRule that
 * apply_navigation_policy stored on the signal, then loads, ignores, or ignores and hands the
 * address to open_externally. decide_navigation is the rule the windows use: our own addresses
 * load in place, a deliberate click that leaves the page may go to the default handler, and the
 * rest is refused. open_externally reports its outcome later, from GIO's launch callback.
 */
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

gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit's default: show or refuse
  // Only navigation and new-window decisions reach this line, and both are navigation policy
  // decisions, so the cast holds.
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A request without an address becomes the empty text, which is neither local nor of an external
  // scheme, so decide_navigation refuses it.
  const NavigationRequest request{
      .uri = uri ? uri : "",
      .new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
      .link_click =
          webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
      .button = webkit_navigation_action_get_mouse_button(action),
      .modifiers = webkit_navigation_action_get_modifiers(action),
  };
  switch ((*static_cast<NavigationRule*>(data))(request)) {
    case Navigation::kLoad:
      webkit_policy_decision_use(decision);
      break;
    case Navigation::kOpenExternally:
      open_externally(request.uri);
      webkit_policy_decision_ignore(decision);
      break;
    case Navigation::kRefuse:
      webkit_policy_decision_ignore(decision);
      break;
  }
  // TRUE tells WebKit the decision was taken here, so no later handler or default applies.
  return TRUE;
}

}  // namespace

Navigation decide_navigation(const NavigationRequest& request) {
  const bool leaves_the_page =
      request.new_window || (request.link_click && (request.modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)));
  // A navigation that stays in the page loads only for our own origin; e.g. a script setting
  // location to an https address is refused, not opened externally.
  if (!leaves_the_page) return is_local_address(request.uri) ? Navigation::kLoad : Navigation::kRefuse;
  // Only a deliberate click goes out: the primary button, and neither Alt nor Meta, which the
  // desktop may give other meanings.
  const bool plain_click =
      request.link_click && request.button == 1 && !(request.modifiers & (GDK_MOD1_MASK | GDK_META_MASK));
  // Example: a Ctrl-click with the middle button (2) on an https link leaves the page but is not a
  // plain click, so it is refused; the same click with button 1 opens externally, while on a file:
  // address it is refused.
  return plain_click && external_scheme(request.uri) ? Navigation::kOpenExternally : Navigation::kRefuse;
}

void apply_navigation_policy(WebKitWebView* view, NavigationRule rule) {
  // The rule is moved to the heap and owned by the connection; the destroy notify deletes it when
  // the handler is disconnected or the view goes away.
  g_signal_connect_data(
      view, "decide-policy", G_CALLBACK(decide), new NavigationRule(std::move(rule)),
      +[](gpointer data, GClosure*) { delete static_cast<NavigationRule*>(data); }, GConnectFlags{});
}

void open_externally(std::string_view uri, std::function<void(Result<void>)> done) {
  using Done = std::function<void(Result<void>)>;
  // The address is copied into a temporary string for the call; `done` goes to the heap and the
  // callback takes it back.
  g_app_info_launch_default_for_uri_async(
      std::string(uri).c_str(), nullptr, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        // The unique_ptr deletes `done` on every path out of the callback.
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        GError* error = nullptr;
        Result<void> outcome;
        if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
          outcome = fail(std::string("open: ") + error->message);
          g_error_free(error);
        }
        // An empty `done`, the default, means nobody waits: a failure goes to the log and success
        // is silent.
        if (*done) {
          (*done)(std::move(outcome));
        } else if (!outcome) {
          g_warning("%s", outcome.error().c_str());
        }
      },
      new Done(std::move(done)));
}

}  // namespace quelto::shell
