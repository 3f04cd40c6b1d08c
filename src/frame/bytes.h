// Copies and comparisons of a few bytes, written as moves of fixed size (which the compiler makes
// plain loads and stores) rather than calls of the C library's memcpy and memcmp: keys and short
// texts are built and compared on every call, and the call costs more than the work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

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

namespace detail {

// Whether the first and the last word of n bytes (words that overlap where n is below twice a
// word) are the same in a and b.
template <class Word>
bool SameEnds(const char* a, const char* b, std::size_t n) {
  Word a0, a1, b0, b1;
  std::memcpy(&a0, a, sizeof a0);
  std::memcpy(&a1, a + n - sizeof a1, sizeof a1);
  std::memcpy(&b0, b, sizeof b0);
  std::memcpy(&b1, b + n - sizeof b1, sizeof b1);
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

}  // namespace detail

// Whether a and b hold the same bytes, compared as words for texts of up to 16 bytes.
inline bool SameBytes(const char* a, const char* b, std::size_t n) {
  if (n > 16) return std::memcmp(a, b, n) == 0;
  if (n >= 8) return detail::SameEnds<std::uint64_t>(a, b, n);
  if (n >= 4) return detail::SameEnds<std::uint32_t>(a, b, n);
  if (n >= 2) return detail::SameEnds<std::uint16_t>(a, b, n);
  return n == 0 || a[0] == b[0];
}

inline bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && SameBytes(a.data(), b.data(), a.size());
}

// A short text built on the stack when it fits N bytes, on the heap otherwise: the keys and lines
// the memory functions make on every call fit.
template <std::size_t N>
class ShortText {
 public:
  void Append(std::string_view part) {
    if (large_.empty() && size_ + part.size() <= N) {
      CopyShort(small_ + size_, part.data(), part.size());
      size_ += part.size();
      return;
    }
    if (large_.empty()) large_.assign(small_, size_);
    large_.append(part);
    size_ = large_.size();
  }
  // The bytes, to be changed in place.
  char* data() { return large_.empty() ? small_ : &large_[0]; }
  std::string_view view() const { return large_.empty() ? std::string_view(small_, size_) : std::string_view(large_); }
  std::size_t size() const { return size_; }

 private:
  char small_[N];
  std::size_t size_ = 0;
  std::string large_;  // empty while the text is on the stack (it is longer than N once here)
};

}  // namespace orv
