#include <string_view>

#include "app/run.h"

int main(int argc, char** argv) {
#ifdef QUELTO_AUTOMATION
  // Test builds only: WebKitWebDriver starts the program with this argument.
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") quelto::app::run({.automation = true});
#else
  (void)argc;
  (void)argv;
#endif
  quelto::app::run();
}
