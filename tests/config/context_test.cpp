/*
 * Checks that inner() builds the shell's whole context from the embedded file table: the built-in
 * config, the package version, two decoded icon images, the expanded access table and the file
 * table itself. It also checks that two builds from the same files come out equal. The images are
 * checked for straight (non-premultiplied) alpha by sampling single pixels.
 */
#include "config/context.h"

#include <gtest/gtest.h>

namespace quelto::config {
namespace {

TEST(Context, CarriesEverythingTheShellNeeds) {
  const FileTable files(embedded_files());
  // Taken before inner() runs, so the last check can show the context serves the same bytes as the
  // table it was built from.
  const auto before = files.get("/index.html");
  auto context = inner(files);
  ASSERT_TRUE(context) << context.error();

  EXPECT_EQ(context->config, built_in_config());
  EXPECT_EQ(context->package.version, (Version{0, 2, 1, "", ""}));
  EXPECT_TRUE(context->package.version.pre.empty());

  ASSERT_TRUE(context->default_window_icon);
  EXPECT_EQ(context->default_window_icon->width, 32u);
  EXPECT_EQ(context->default_window_icon->height, 32u);
  // Four bytes per pixel, one each for red, green, blue and alpha, so a 32 by 32 icon holds 4096
  // bytes.
  EXPECT_EQ(context->default_window_icon->rgba.size(), 32u * 32 * 4);
  ASSERT_TRUE(context->tray_image);
  EXPECT_EQ(context->tray_image->width, 512u);
  EXPECT_EQ(context->tray_image->height, 512u);
  EXPECT_EQ(context->tray_image->rgba.size(), 512u * 512 * 4);

  // The same 147 keys that the permission table test lists facility by facility.
  EXPECT_EQ(context->access.table().allowed.size(), 147u);
  EXPECT_TRUE(context->access.check("plugin:store|load", "main", "", {.local = true, .url = ""}));

  ASSERT_TRUE(context->files);
  EXPECT_EQ(context->files->get("/index.html"), before);
}

TEST(Context, ImagesAreTheIconPicturesStraightAlpha) {
  // The mark sits on a rounded tile: the corners are transparent, the middle opaque.
  for (const Image& image : {window_icon(), tray_image()}) {
    const auto pixel = [&](std::uint32_t x, std::uint32_t y) {
      // Rows are laid out one after another, so for a 32-wide icon the pixel (31, 31) starts at
      // (31 * 32 + 31) * 4 = 3996, the last four of its 4096 bytes.
      return image.rgba.subspan((y * image.width + x) * 4, 4);
    };
    EXPECT_EQ(pixel(0, 0)[3], 0) << image.width;
    EXPECT_EQ(pixel(image.width - 1, image.height - 1)[3], 0) << image.width;
    EXPECT_EQ(pixel(image.width / 2, image.height / 2)[3], 255) << image.width;
    // Near the top edge of the tile the accent green shows.
    const auto tile = pixel(image.width / 2, image.height / 10);
    // Index 1 is green, which must exceed both red (0) and blue (2).
    EXPECT_GT(tile[1], tile[0]);
    EXPECT_GT(tile[1], tile[2]);
  }
}

TEST(Context, TwoAssembliesAreEqual) {
  auto a = inner(FileTable(embedded_files()));
  auto b = inner(FileTable(embedded_files()));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->config, b->config);
  EXPECT_EQ(a->package, b->package);
  EXPECT_EQ(a->default_window_icon, b->default_window_icon);
  EXPECT_EQ(a->tray_image, b->tray_image);
  EXPECT_EQ(a->access, b->access);
  // Compares the two tables' contents, since each build holds its own table.
  EXPECT_EQ(*a->files, *b->files);
  // Constant pixel data, referred to rather than copied.
  EXPECT_EQ(a->tray_image->rgba.data(), b->tray_image->rgba.data());
}

}  // namespace
}  // namespace quelto::config
