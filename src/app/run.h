// The program: builds the application on the built-in context and runs it.
#pragma once

namespace quelto::app {

// Does not return: the process ends in the event loop with status 0 after "Esci", or with 101
// after a start-up failure. `automation` lets a WebDriver session drive the window; only test
// builds ever pass true.
[[noreturn]] void run(bool automation = false);

}  // namespace quelto::app
