// What the window does with a navigation: pages of ours load; a link that the user clicked with
// the primary button (without Alt or Meta) and that the page left to the browser (a new-window
// target, or Ctrl/Shift held) goes to the system's default handler when it is a web, mail or
// phone address; everything else is refused.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string_view>

#include "common/result.h"

namespace quelto::shell {

enum class Navigation { kLoad, kOpenExternally, kRefuse };

// One navigation as the web view asks about it.
struct NavigationRequest {
  std::string_view uri;
  bool new_window = false;  // it would open a new window (a link's target, or a script)
  bool link_click = false;  // the user clicked a link
  unsigned button = 0;      // mouse button of that click: 1 primary, 2 middle, 3 secondary; 0 none
  unsigned modifiers = 0;   // GdkModifierType held during it
};

Navigation decide_navigation(const NavigationRequest& request);

// Decides the navigations of a web view; the program's windows use decide_navigation.
using NavigationRule = std::function<Navigation(const NavigationRequest&)>;

// Connects `rule` to a web view's "decide-policy".
void apply_navigation_policy(WebKitWebView* view, NavigationRule rule);

// Hands an address to the system's default handler; `done` learns the outcome on the main
// loop (by default a failure is only logged).
void open_externally(std::string_view uri, std::function<void(Result<void>)> done = {});

}  // namespace quelto::shell
