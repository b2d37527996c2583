/*
 * Checks request methods and header names character by character, ASCII only, and header values
 * for forbidden bytes.
 */
#include "common/http_header.h"

#include <algorithm>

namespace quelto {

bool is_http_token(std::string_view text) {
  static constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kSymbols.find(c) != std::string_view::npos;
  });
}

bool is_header_value(std::string_view text) {
  // The explicit length 3 keeps the NUL inside the set; a plain literal would end before it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace quelto
