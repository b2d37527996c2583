#include "sync/mime.h"

#include <gio/gio.h>

#include <cstring>

namespace quelto::sync {

namespace {

constexpr const char* kUnknown = "application/octet-stream";

bool is_token_char(char c) { return g_ascii_isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr; }

// Stops at a NUL explicitly, because std::strchr also finds the terminator, which would make
// is_token_char('\0') true.
size_t token_length(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && text[n] != '\0' && is_token_char(text[n])) ++n;
  return n;
}

std::string_view skip_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

}  // namespace

std::string mime_type_for_name(std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  // A leading dot, as in ".bashrc", counts as no extension; "a.tar.gz" yields "gz".
  if (dot == std::string_view::npos || dot == 0) return kUnknown;
  const std::string_view extension = file_name.substr(dot + 1);
  if (!g_utf8_validate(extension.data(), static_cast<gssize>(extension.size()), nullptr)) return kUnknown;
  // Only the extension decides, not the rest of the name ("Makefile", "README" have none).
  std::string probe = "x.";
  // "Photo.JPG" probes as "x.jpg", so the rest of the name cannot sway the guess.
  for (char c : extension) probe += g_ascii_tolower(c);
  gboolean uncertain = FALSE;
  gchar* guess = g_content_type_guess(probe.c_str(), nullptr, 0, &uncertain);
  gchar* mime = guess ? g_content_type_get_mime_type(guess) : nullptr;
  std::string out = mime && *mime ? mime : kUnknown;
  g_free(mime);
  g_free(guess);
  return out;
}

Result<void> check_media_type(std::string_view text) {
  // Built by appending: GCC 12 at -O3 misreads `"\"" + std::string(...)` as an overlapping copy
  // (a false -Wrestrict).
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.append(1, '"').append(text).append(1, '"');
  // Worked trace: "text/plain; charset=utf-8" gives type 4, then "/", subtype 5, then a parameter
  // name of 7 followed by "=" and a token value of 5.
  const size_t type = token_length(text);
  if (type == 0) return fail("invalid media type " + quoted + ": missing type");
  text.remove_prefix(type);
  if (text.empty() || text.front() != '/')
    return fail("invalid media type " + quoted + ": missing \"/\" after the type");
  text.remove_prefix(1);
  const size_t subtype = token_length(text);
  if (subtype == 0) return fail("invalid media type " + quoted + ": missing subtype");
  text.remove_prefix(subtype);
  for (text = skip_spaces(text); !text.empty(); text = skip_spaces(text)) {
    if (text.front() != ';')
      return fail("invalid media type " + quoted + ": unexpected text after the subtype");
    text = skip_spaces(text.substr(1));
    const size_t name = token_length(text);
    // Testing name against the size first keeps the read of text[name] in range.
    if (name == 0 || name >= text.size() || text[name] != '=') {
      return fail("invalid media type " + quoted + ": malformed parameter");
    }
    text.remove_prefix(name + 1);
    if (!text.empty() && text.front() == '"') {
      // A backslash skips the next character, so an escaped quote does not end the value; a
      // trailing backslash pushes end past the text and is reported as unterminated.
      size_t end = 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      if (end >= text.size()) return fail("invalid media type " + quoted + ": unterminated quoted value");
      text.remove_prefix(end + 1);
    } else {
      const size_t value = token_length(text);
      if (value == 0) return fail("invalid media type " + quoted + ": malformed parameter");
      text.remove_prefix(value);
    }
  }
  return {};
}

}  // namespace quelto::sync
