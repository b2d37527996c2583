/*
 * Builds the application context from built-in values in a fixed order. The package version and
 * the grant expansion are the only steps that can fail, and either failure is returned as it came.
 */
#include "config/context.h"

namespace quelto::config {

Result<AppContext> inner(FileTable files) {
  AppConfig config = built_in_config();
  auto package = built_in_package_info();
  if (!package) return std::move(package).take_error();

  Catalogue catalogue = built_in_catalogue();
  const std::vector<GrantEntry> grants = built_in_grants(service_origin());
  // The grants are expanded against the catalogue before the catalogue is moved into the access
  // check below, and only for the main window label.
  auto table = expand_grants(catalogue, grants, {std::string(kMainWindow)});
  if (!table) return std::move(table).take_error();

  return AppContext{
      .config = std::move(config),
      .package = std::move(*package),
      .default_window_icon = window_icon(),
      .tray_image = tray_image(),
      .access = AccessCheck(std::move(catalogue), std::move(*table)),
      .files = std::make_unique<const FileTable>(files),
  };
}

}  // namespace quelto::config
