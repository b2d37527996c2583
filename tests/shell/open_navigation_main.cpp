// The program whose window loads whatever it is led to, driven through WebDriver: with the
// navigation policy out of the way, only the access check stands between a frame and the
// native side.
#include "app/run.h"

int main() {
  quelto::app::run({.automation = true, .navigation = [](const quelto::shell::NavigationRequest&) {
                      return quelto::shell::Navigation::kLoad;
                    }});
}
