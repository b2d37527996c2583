// Where and as whom the engine's requests go: copied from the current settings for each request, so the
// token is never kept between requests.
#pragma once

#include <utility>

#include "sync/api_requests.h"
#include "sync/engine.h"

namespace quelto::sync {

inline ApiTarget api_target(const SyncEngineRef& engine) {
  SyncSettings settings = engine.settings();
  return {std::move(settings.api_base), std::move(settings.token)};
}

}  // namespace quelto::sync
