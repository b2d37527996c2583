// The waits of the scenes' engines, in the test process and in a process of their own.
#pragma once

#include <chrono>

#include "sync/timings.h"

namespace quelto::sync::testing {

// Short waits in the program's order: the first pull pass comes well before the initial scan.
inline Timings scene_timings() {
  using namespace std::chrono_literals;
  return Timings{.debounce = 100ms,
                 .debounce_tick = 25ms,
                 .watch_quiet = 50ms,
                 .scan_delay = 500ms,
                 .pull_first = 20ms,
                 .pull_interval = 150ms,
                 .echo_window = 2s};
}

}  // namespace quelto::sync::testing
