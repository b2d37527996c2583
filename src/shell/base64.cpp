/*
 * Encodes and decodes base64 through GLib; decoding first checks the text itself, since GLib's
 * decoder does not reject malformed input.
 */
#include "shell/base64.h"

#include <glib.h>

#include <memory>

namespace quelto::shell {

std::string base64_encode(std::string_view bytes) {
  // GLib allocates the text; the owner frees it with g_free once it has been copied into the
  // returned string.
  std::unique_ptr<gchar, decltype(&g_free)> text(
      g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()), &g_free);
  return text.get();
}

Result<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail("base64: length is not a multiple of 4");
  // With no '=' this is npos, so every character must be from the alphabet.
  const auto padding_at = text.find('=');
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alphabet =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    // A '=' is accepted only from the first '=' on and in the last two places: in a 4-character
    // text, index 2 passes (2+2 ≥ 4) but index 1 fails (1+2 < 4).
    const bool padding = c == '=' && i >= padding_at && i + 2 >= text.size();
    // Alphabet characters after the first '=' fail too, so padding cannot sit inside the text.
    if (!(alphabet && i < padding_at) && !padding) return fail("base64: invalid character");
  }
  // g_base64_decode needs a NUL-terminated text.
  const std::string terminated(text);
  gsize length = 0;
  std::unique_ptr<guchar, decltype(&g_free)> bytes(g_base64_decode(terminated.c_str(), &length), &g_free);
  return std::string(reinterpret_cast<const char*>(bytes.get()), length);
}

}  // namespace quelto::shell
