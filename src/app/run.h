// The program: builds the application on the built-in context and runs it.
#pragma once

#include "shell/navigation.h"

namespace quelto::app {

struct RunOptions {
  // Lets a WebDriver session drive the window; only builds that ask for it set it.
  bool automation = false;
  // What the window does with a navigation; tests that must see frames of other origins load
  // inside the page replace it.
  shell::NavigationRule navigation = shell::decide_navigation;
};

// Does not return: the process ends in the event loop with status 0 after "Esci", or with 101
// after a start-up failure.
[[noreturn]] void run(RunOptions options = {});

}  // namespace quelto::app
