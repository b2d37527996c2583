// Reads the base64 text of the facilities' answers back into bytes.
#pragma once

#include <glib.h>

#include <memory>
#include <string>

namespace quelto::shell::testing {

inline std::string from_base64(const std::string& text) {
  gsize length = 0;
  std::unique_ptr<guchar, decltype(&g_free)> bytes(g_base64_decode(text.c_str(), &length), &g_free);
  return std::string(reinterpret_cast<const char*>(bytes.get()), length);
}

}  // namespace quelto::shell::testing
