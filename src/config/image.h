// The program's two images, decoded from icons/32x32.png and icons/icon.png when the program is
// built (tools/embed_images); no icon file is read at run time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

namespace quelto::config {

// Pixels four bytes each, red, green, blue, alpha (straight, not premultiplied), rows from top to
// bottom: width * height * 4 bytes, referring to constant data.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;

  bool operator==(const Image& other) const {
    return width == other.width && height == other.height && std::ranges::equal(rgba, other.rgba);
  }
};

// 32x32: the icon of every window that sets none, and of the set-up step's tray icon.
Image window_icon();
// 512x512: the picture of the tray icon built from the configuration's tray entry.
Image tray_image();

}  // namespace quelto::config
