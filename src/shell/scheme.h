// The in-memory URI scheme that serves the embedded interface files to the window.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

#include "config/file_table.h"

namespace quelto::shell {

// Pages of ours are "quelto://localhost/<path>"; only they count as local content.
inline constexpr std::string_view kScheme = "quelto";
inline constexpr std::string_view kOrigin = "quelto://localhost";

// Registers the scheme on `context` as secure and CORS-enabled; `files` must outlive it.
void register_scheme(WebKitWebContext* context, const config::FileTable& files);

// True for an address served by the scheme.
bool is_local_address(std::string_view uri);

}  // namespace quelto::shell
