// Every wait of the engine in one place, with the values the program runs with; tests shorten them.
#pragma once

#include <chrono>

#include "sync/http_client.h"

namespace quelto::sync {

struct Timings {
  // A path's watcher events are delivered once it has been quiet this long, checked every tick.
  std::chrono::milliseconds debounce{2000};
  std::chrono::milliseconds debounce_tick{500};
  // The watch loop tests the running flag after a second in which nothing arrived.
  std::chrono::milliseconds watch_quiet{1000};
  // The initial scan walks the folder this long after the start.
  std::chrono::milliseconds scan_delay{3000};
  // The first pull pass begins this long after the start; later passes this long after the previous one.
  std::chrono::milliseconds pull_first{2000};
  std::chrono::milliseconds pull_interval{30000};
  // How long the engine's own write of a path keeps the watcher's report of it from being pushed.
  std::chrono::milliseconds echo_window{5000};
  // How long the pushes reuse a remote folder's listing to see what an upload would replace: a batch
  // into one folder costs one listing, and an item another device makes there is seen this long after.
  std::chrono::milliseconds listing_reuse{2000};
  // A push that failed for a reason that can pass is tried again after the first pause, each further
  // failure in a row doubling it up to the longest.
  std::chrono::milliseconds push_retry_first{5000};
  std::chrono::milliseconds push_retry_longest{300000};
  // How long a statement waits for a state file that another program holds locked before it fails.
  std::chrono::milliseconds state_busy{5000};
  // How long a request may wait for a connection and a small answer, and the pace below which any
  // request is cut.
  HttpLimits http{};
};

}  // namespace quelto::sync
