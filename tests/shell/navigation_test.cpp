// The window's decision on each navigation: our pages load, a deliberate click on an outside
// link goes to the default handler, everything else stays out.
#include "shell/navigation.h"

#include <gtest/gtest.h>

namespace quelto::shell {
namespace {

TEST(Navigation, DecidesByAddressClickAndModifiers) {
  // GDK numbers mouse buttons this way: 1 is primary, 2 is middle and 3 is secondary.
  constexpr unsigned kPrimary = 1, kMiddle = 2, kSecondary = 3;
  struct Case {
    const char* what;
    NavigationRequest request;
    // The decision expected for the request; what labels the case if the check fails.
    Navigation decision;
  };
  // One outside address is shared, so most cases differ only in click, button, new_window and
  // modifiers.
  const std::string_view web = "https://example.test/signup";
  const Case cases[] = {
      {"a page of ours", {.uri = "quelto://localhost/index.html"}, Navigation::kLoad},
      {"a link to a page of ours",
       {.uri = "quelto://localhost/x", .link_click = true, .button = kPrimary},
       Navigation::kLoad},
      {"a script going elsewhere", {.uri = web}, Navigation::kRefuse},
      {"a plain click going elsewhere",
       {.uri = web, .link_click = true, .button = kPrimary},
       Navigation::kRefuse},
      {"a new-window link",
       {.uri = web, .new_window = true, .link_click = true, .button = kPrimary},
       Navigation::kOpenExternally},
      {"Ctrl held",
       {.uri = web, .link_click = true, .button = kPrimary, .modifiers = GDK_CONTROL_MASK},
       Navigation::kOpenExternally},
      {"Shift held",
       {.uri = "mailto:a@b.c", .link_click = true, .button = kPrimary, .modifiers = GDK_SHIFT_MASK},
       Navigation::kOpenExternally},
      {"Ctrl on a link of ours",
       {.uri = "quelto://localhost/x", .link_click = true, .button = kPrimary, .modifiers = GDK_CONTROL_MASK},
       Navigation::kRefuse},
      {"Ctrl and Alt",
       {.uri = web, .link_click = true, .button = kPrimary, .modifiers = GDK_CONTROL_MASK | GDK_MOD1_MASK},
       Navigation::kRefuse},
      {"Alt on a new-window link",
       {.uri = web, .new_window = true, .link_click = true, .button = kPrimary, .modifiers = GDK_MOD1_MASK},
       Navigation::kRefuse},
      {"Meta on a new-window link",
       {.uri = web, .new_window = true, .link_click = true, .button = kPrimary, .modifiers = GDK_META_MASK},
       Navigation::kRefuse},
      {"the middle button",
       {.uri = web, .new_window = true, .link_click = true, .button = kMiddle},
       Navigation::kRefuse},
      {"the secondary button with Ctrl",
       {.uri = web, .link_click = true, .button = kSecondary, .modifiers = GDK_CONTROL_MASK},
       Navigation::kRefuse},
      {"a script opening a window", {.uri = web, .new_window = true}, Navigation::kRefuse},
      {"a new-window link to a file",
       {.uri = "file:///etc/passwd", .new_window = true, .link_click = true, .button = kPrimary},
       Navigation::kRefuse},
  };
  // Each case is checked on its own; the label names whichever failed, and the loop goes on to the
  // rest.
  for (const Case& c : cases) EXPECT_EQ(decide_navigation(c.request), c.decision) << c.what;
}

}  // namespace
}  // namespace quelto::shell
