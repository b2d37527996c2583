// Writes bytes as C++ string-literal text, for the generators that turn files into constant data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>

namespace quelto::tools {

// Writes `bytes` as adjacent string literals, a line at a time. Octal escapes are always three
// digits long, so a digit that follows one is never read as part of it.
inline void write_c_literal(std::ostream& out, std::span<const std::uint8_t> bytes) {
  static constexpr std::size_t kLineWidth = 120;
  std::size_t column = 0;
  out << "    \"";
  for (std::uint8_t b : bytes) {
    if (column >= kLineWidth) {
      out << "\"\n    \"";
      column = 0;
    }
    if (b >= 0x20 && b < 0x7f && b != '"' && b != '\\' && b != '?') {
      out << static_cast<char>(b);
      ++column;
    } else {
      out << '\\' << static_cast<char>('0' + (b >> 6)) << static_cast<char>('0' + ((b >> 3) & 7))
          << static_cast<char>('0' + (b & 7));
      column += 4;
    }
  }
  out << '"';
}

}  // namespace quelto::tools
