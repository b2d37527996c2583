// A facility is a group of commands that the page reaches through the channel as
// "plugin:<facility>|<command>". The bridge runs the access check before it calls one.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "common/result.h"

namespace quelto::shell {

class Facility {
 public:
  virtual ~Facility() = default;
  // `command` is the part after "|" ("read_file"); `args` is the call's JSON object, whose
  // member order is not meaningful. A command the facility does not provide is a failure.
  // Implementations must be thread-safe: the bridge runs blocking commands on worker threads.
  virtual Result<nlohmann::json> call(std::string_view command, const nlohmann::json& args) = 0;
};

}  // namespace quelto::shell
