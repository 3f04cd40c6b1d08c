// Substring tests on store lines, written out so that a scan of many short lines costs little
// more than reading their bytes.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace orv {

// Whether part occurs in line, byte for byte (as line.find(part) != npos).
inline bool Holds(std::string_view line, std::string_view part) {
  const std::size_t n = line.size();
  const std::size_t m = part.size();
  if (m == 0) return true;
  if (m > n) return false;
  const char* s = line.data();
  const char* p = part.data();
  const char first = p[0];
  const char last = p[m - 1];
  for (std::size_t i = 0, end = n - m; i <= end; ++i)
    if (s[i] == first && s[i + m - 1] == last && std::memcmp(s + i, p, m) == 0) return true;
  return false;
}

// ContainsUpper's answer for one line: a hit counts only where a character starts (never on the
// second byte of a double-byte character). Lead bytes are 0x81 or above in every code page.
inline bool ContainsUpperInLine(std::string_view upperNeedle, std::string_view upperLine) {
  const std::size_t n = upperLine.size();
  const std::size_t m = upperNeedle.size();
  if (m == 0 || m > n) return false;
  const char* s = upperLine.data();
  const char* p = upperNeedle.data();
  for (std::size_t i = 0; i + m <= n;) {
    if (s[i] == p[0] && s[i + m - 1] == p[m - 1] && std::memcmp(s + i, p, m) == 0) return true;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    i += (c >= 0x80 && plat::IsLeadByte(c) && i + 1 < n) ? 2 : 1;
  }
  return false;
}

}  // namespace orv
