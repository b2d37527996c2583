// What a request's method and header fields must be before anything is sent: the engine's client and
// the page's HTTP facility refuse the same requests.
#pragma once

#include <string_view>

namespace quelto {

// A method or a header name: one or more token characters of HTTP, ASCII only whatever the locale.
bool is_http_token(std::string_view text);

// A header value holding a line break (or a NUL, where curl would cut it) would smuggle further header
// fields into the request.
bool is_header_value(std::string_view text);

}  // namespace quelto
