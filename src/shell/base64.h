// Binary data crosses the page<->native channel as base64 text.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace quelto::shell {

std::string base64_encode(std::string_view bytes);

// Refuses text outside the standard alphabet instead of silently skipping it,
// so a garbled upload body fails rather than sending different bytes.
Result<std::string> base64_decode(std::string_view text);

}  // namespace quelto::shell
