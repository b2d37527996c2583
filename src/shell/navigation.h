// What the window does with a navigation: pages of ours load; links that the page left to the
// browser (a new-window target, or Ctrl/Shift held) go to the system's default handler when
// they are web, mail or phone addresses; everything else is refused.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string_view>

#include "common/result.h"

namespace quelto::shell {

enum class Navigation { kLoad, kOpenExternally, kRefuse };

Navigation decide_navigation(std::string_view uri, bool new_window, bool modifier_held);

// Connects the decision to a web view's "decide-policy".
void apply_navigation_policy(WebKitWebView* view);

// Hands an address to the system's default handler; `done` learns the outcome on the main
// loop (by default a failure is only logged).
void open_externally(std::string_view uri, std::function<void(Result<void>)> done = {});

}  // namespace quelto::shell
