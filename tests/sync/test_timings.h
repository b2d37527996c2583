// The waits the engine's tests run with: a few named sets, and a change that names the fields a test
// needs otherwise. Fields that no set names keep the program's values.
#pragma once

#include <chrono>
#include <optional>

#include "sync/timings.h"

namespace quelto::sync::testing {

// The fields a test sets; those left out keep the value they had.
struct TimingsChange {
  std::optional<std::chrono::milliseconds> debounce{}, debounce_tick{}, watch_quiet{}, scan_delay{},
      pull_first{}, pull_interval{}, echo_window{};
};

constexpr Timings changed(Timings timings, const TimingsChange& change) {
  timings.debounce = change.debounce.value_or(timings.debounce);
  timings.debounce_tick = change.debounce_tick.value_or(timings.debounce_tick);
  timings.watch_quiet = change.watch_quiet.value_or(timings.watch_quiet);
  timings.scan_delay = change.scan_delay.value_or(timings.scan_delay);
  timings.pull_first = change.pull_first.value_or(timings.pull_first);
  timings.pull_interval = change.pull_interval.value_or(timings.pull_interval);
  timings.echo_window = change.echo_window.value_or(timings.echo_window);
  return timings;
}

// Short waits in the program's order: the first pull pass comes before the initial scan.
constexpr Timings fast_timings(const TimingsChange& change = {}) {
  using namespace std::chrono_literals;
  return changed(Timings{.debounce = 100ms,
                         .debounce_tick = 25ms,
                         .watch_quiet = 50ms,
                         .scan_delay = 50ms,
                         .pull_first = 20ms,
                         .pull_interval = 150ms},
                 change);
}

// For tests whose engine must not act by itself: its watcher delivers nothing and its scan and pull wait
// far beyond the test, so only what the test calls happens.
constexpr Timings idle_timings(const TimingsChange& change = {}) {
  using namespace std::chrono_literals;
  return changed(
      fast_timings(
          {.debounce = 1h, .debounce_tick = 1h, .scan_delay = 1h, .pull_first = 1h, .pull_interval = 1h}),
      change);
}

// The scenes' engines, in the test process and in a process of their own: the first pull pass comes
// well before the initial scan.
constexpr Timings scene_timings(const TimingsChange& change = {}) {
  using namespace std::chrono_literals;
  return changed(fast_timings({.scan_delay = 500ms, .echo_window = 2s}), change);
}

}  // namespace quelto::sync::testing
