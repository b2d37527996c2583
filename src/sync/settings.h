// The settings that the interface hands to sync_start, and their reader.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace quelto::sync {

struct SyncSettings {
  bool enabled = false;  // carried with the settings; nothing in the engine reads it
  std::string folder;    // the local folder, used as a path as given (a relative one counts from the cwd)
  std::string api_base;  // the service origin, base of every request
  std::string token;     // the sign-in token the requests carry
};

// Reads the JSON text of the `settings` argument: an object with the four members (others ignored), or
// an array of the four values in declaration order. Fails with "missing field `x`", "duplicate field
// `x`", "invalid type: <found>, expected <what>" or "invalid length n, expected <what>".
Result<SyncSettings> read_sync_settings(std::string_view json_text);

}  // namespace quelto::sync
