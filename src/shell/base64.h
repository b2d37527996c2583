// Answers that carry bytes (a body read, a file read) cross the page<->native channel as base64
// text: the channel carries JSON-like values only.
#pragma once

#include <string>
#include <string_view>

namespace quelto::shell {

std::string base64_encode(std::string_view bytes);

}  // namespace quelto::shell
