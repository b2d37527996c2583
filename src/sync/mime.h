// MIME types of uploaded files, guessed from the file name's extension through the desktop's
// shared MIME database.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace quelto::sync {

// The type for the extension (the text after the last "." that is not the name's first
// character, compared without regard to ASCII case); "application/octet-stream" when there is
// no extension, when it is not valid UTF-8, or when the database has no type for it.
std::string mime_type_for_name(std::string_view file_name);

// Checks that a text is a media type ("type/subtype", optionally "; name=value" parameters)
// that may be sent as a part's content type; fails with a description otherwise.
Result<void> check_media_type(std::string_view text);

}  // namespace quelto::sync
