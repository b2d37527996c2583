/*
 * Checks two functions from sync/mime.h. mime_type_for_name picks a media type from a file name's
 * extension, and falls back to application/octet-stream for any name it cannot place.
 * check_media_type accepts or refuses a media-type string, and each refusal carries an error that
 * begins with "invalid media type".
 */
#include "sync/mime.h"

#include <gtest/gtest.h>

namespace quelto::sync {
namespace {

TEST(Mime, TypeComesFromTheExtensionAlone) {
  struct Case {
    std::string name, type;
  };
  // Case is ignored (FOTO.JPG), and only the last extension counts (archivio.tar.gz gives gzip). A
  // name with no extension, a lone leading dot, an unknown or empty extension, raw bytes after the
  // dot, or an empty name all get octet-stream.
  for (const Case& c : std::vector<Case>{
           {"nota.txt", "text/plain"},
           {"FOTO.JPG", "image/jpeg"},
           {"archivio.tar.gz", "application/gzip"},
           {"pagina.html", "text/html"},
           {"Makefile", "application/octet-stream"},
           {".bashrc", "application/octet-stream"},
           {"strano.qzxw", "application/octet-stream"},
           {"finisce.", "application/octet-stream"},
           {"rotto.\xff\xfe", "application/octet-stream"},
           {"", "application/octet-stream"},
       }) {
    EXPECT_EQ(mime_type_for_name(c.name), c.type) << c.name;
  }
}

TEST(Mime, OnlyWellFormedMediaTypesAreSent) {
  // Parameters after a semicolon are accepted, including a quoted value with a space in it.
  for (const std::string ok : {"text/plain", "application/octet-stream", "text/plain; charset=utf-8",
                               "application/x-foo;a=\"b c\""}) {
    EXPECT_TRUE(check_media_type(ok).ok()) << ok;
  }
  // Each of these is refused: empty, no slash, an empty type or subtype, a space in the type, a
  // semicolon with no parameter after it, and CR LF followed by more text.
  for (const std::string bad :
       {"", "textplain", "text/", "/plain", "te xt/plain", "text/plain;", "text/plain\r\nX: y"}) {
    auto checked = check_media_type(bad);
    ASSERT_FALSE(checked.ok()) << bad;
    EXPECT_TRUE(checked.error().starts_with("invalid media type")) << checked.error();
  }
}

}  // namespace
}  // namespace quelto::sync
