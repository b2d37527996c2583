// The dialog facility: GTK's native file chooser for picking files or one folder.
#pragma once

#include <filesystem>
#include <functional>

#include "shell/app.h"

namespace quelto::shell {

// open: {multiple, directory, title?} answers null when cancelled, a path for a directory, a
// list of paths for files. Every picked path is passed to `grant` (the fs facility's scope).
FacilityHandler dialog_facility(std::function<void(const std::filesystem::path&)> grant);

}  // namespace quelto::shell
