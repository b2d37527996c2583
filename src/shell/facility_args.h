// Reads the named arguments of a facility command; the page sends them as one JSON object.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quelto::shell {

// `op` names the command in the failure text ("store get: missing argument `rid`").
template <class T>
Result<T> argument(const nlohmann::json& args, const char* key, std::string_view op) {
  const std::string where = std::string(op) + ": ";
  if (!args.is_object() || !args.contains(key)) return fail(where + "missing argument `" + key + "`");
  try {
    return args.at(key).get<T>();
  } catch (const nlohmann::json::exception&) {
    return fail(where + "invalid argument `" + key + "`");
  }
}

inline Error unknown_command(std::string_view facility, std::string_view command) {
  return fail(std::string(facility) + ": unknown command " + std::string(command));
}

}  // namespace quelto::shell
