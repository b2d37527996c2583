// Build-time generator: writes the program's package information and the icons of its packaging
// settings as a CMake script, so that the install rules and the Debian package take their names,
// version and icons from the program itself rather than from a second copy of them.
//
//   package_manifest OUTPUT.cmake SOURCE_DIR
//
// Each icon is given with the hicolor theme folder that fits its pixel size and the scale its name
// carries ("128x128@2x.png", 256 pixels wide, belongs in "128x128@2"). Icons in other platforms'
// formats (.icns, .ico) have no place in that theme and are left out.
#include <png.h>

#include <fstream>
#include <iostream>
#include <regex>
#include <string>

#include "config/app_config.h"

namespace {

// A CMake quoted argument: backslash, quote and "$" would otherwise be read as syntax.
std::string cmake_argument(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"' || c == '$') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Debian's version order: "~" sorts a pre-release before its release, "+" a build label after it.
std::string debian_version(const quelto::config::Version& v) {
  std::string text = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre.empty()) text += "~" + v.pre;
  if (!v.build.empty()) text += "+" + v.build;
  return text;
}

// "32x32" or "128x128@2" for a square PNG, from its pixels and the "@Nx" of its name.
quelto::Result<std::string> theme_folder(const std::string& source_dir, const std::string& icon) {
  const std::string file = source_dir + "/" + icon;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str()))
    return quelto::fail("cannot read " + file + ": " + image.message);
  const unsigned width = image.width, height = image.height;
  png_image_free(&image);
  std::smatch match;
  const unsigned scale =
      std::regex_search(icon, match, std::regex(R"(@(\d+)x\.png$)")) ? std::stoul(match[1]) : 1;
  if (scale == 0 || width != height || width % scale != 0)
    return quelto::fail(file + " is " + std::to_string(width) + "x" + std::to_string(height) +
                        " pixels, which is no square icon at scale " + std::to_string(scale));
  const std::string size = std::to_string(width / scale);
  return size + "x" + size + (scale == 1 ? "" : "@" + std::to_string(scale));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: package_manifest OUTPUT.cmake SOURCE_DIR\n";
    return 2;
  }
  const auto package = quelto::config::built_in_package_info();
  if (!package) {
    std::cerr << "package_manifest: " << package.error() << "\n";
    return 1;
  }
  const auto config = quelto::config::built_in_config();

  std::string icons;
  for (const std::string& icon : config.bundle.icons) {
    if (!icon.ends_with(".png")) continue;
    auto folder = theme_folder(argv[2], icon);
    if (!folder) {
      std::cerr << "package_manifest: " << folder.error() << "\n";
      return 1;
    }
    icons += " " + cmake_argument(icon) + " " + cmake_argument(*folder);
  }

  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << "# Written by package_manifest from the program's built-in package information.\n"
      << "set(QUELTO_PRODUCT_NAME " << cmake_argument(config.product_name) << ")\n"
      << "set(QUELTO_PACKAGE_NAME " << cmake_argument(package->package_name) << ")\n"
      << "set(QUELTO_PACKAGE_VERSION " << cmake_argument(debian_version(package->version)) << ")\n"
      << "set(QUELTO_PACKAGE_AUTHORS " << cmake_argument(package->authors) << ")\n"
      << "set(QUELTO_PACKAGE_DESCRIPTION " << cmake_argument(package->description) << ")\n"
      << "# Pairs: icon file (relative to the source folder), hicolor folder.\n"
      << "set(QUELTO_THEME_ICONS" << icons << ")\n";
  if (!out.flush()) {
    std::cerr << "package_manifest: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
