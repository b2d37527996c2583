// The built-in application context: everything the shell needs from the program to build the
// application. `inner` assembles it once, on the start-up thread; it reads nothing from outside
// the program, so every start yields an equal context. It carries no application icon and no
// global script list.
#pragma once

#include <memory>
#include <optional>

#include "common/result.h"
#include "config/access_check.h"
#include "config/app_config.h"
#include "config/file_table.h"
#include "config/image.h"

namespace quelto::config {

struct AppContext {
  AppConfig config;
  PackageInfo package;
  std::optional<Image> default_window_icon;  // always set: 32x32
  std::optional<Image> tray_image;           // always set: 512x512
  AccessCheck access;                        // from built_in_catalogue() and the expanded grants
  std::unique_ptr<const FileTable> files;    // the table handed to `inner`
};

// Assembles the context around `files` (normally FileTable(embedded_files())). The built-in
// values always assemble; a failure (a malformed version text or an unknown grant) would be a
// fault of the program, and start-up reports it and ends.
Result<AppContext> inner(FileTable files);

}  // namespace quelto::config
