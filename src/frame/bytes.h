// Copies of a few bytes, written as moves of fixed size (which the compiler makes plain loads and
// stores) rather than a call of the C library's memcpy: keys and short texts are built on every
// call, and the call costs more than the copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orv {

inline void CopyShort(char* to, const char* from, std::size_t n) {
  if (n >= 8) {
    // Whole words, the last one overlapping the one before where n is not a multiple of 8.
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) std::memcpy(to + i, from + i, 8);
    if (i != n) std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n >= 2) {
    std::memcpy(to, from, 2);
    std::memcpy(to + n - 2, from + n - 2, 2);
  } else if (n == 1) {
    to[0] = from[0];
  }
}

}  // namespace orv
