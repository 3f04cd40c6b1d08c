// Short copies: every length and alignment, the bytes around the copy left as they were.
#include <gtest/gtest.h>

#include <string>

#include "frame/bytes.h"

TEST(CopyShort, CopiesExactlyTheBytesAskedForAtAnyLengthAndAlignment) {
  std::string source(160, '\0');
  // The pattern runs from 'A' to 'u' and holds no dot, so a stray byte stands out in the target.
  // Its period of 53 shares no factor with a power of two, so a block taken 8 or 16 bytes off also
  // differs.
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>('A' + i % 53);
  for (std::size_t n = 0; n <= 80; ++n) {
    for (std::size_t from = 0; from < 8; ++from) {
      for (std::size_t to = 0; to < 8; ++to) {
        // At most 7 + 80 = 87 bytes are reached, which leaves at least 13 dots behind the copy to
        // show an overrun.
        std::string target(100, '.');
        orv::CopyShort(&target[to], source.data() + from, n);
        std::string want(100, '.');
        want.replace(to, n, source, from, n);
        ASSERT_EQ(target, want) << "n " << n << " from " << from << " to " << to;
      }
    }
  }
}

TEST(SameBytes, AgreesWithMemcmpAtEveryLengthAndDifferingByte) {
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string a(n, 'q'), b(n, 'q');
    for (std::size_t i = 0; i < n; ++i) a[i] = b[i] = static_cast<char>(0x80 + i * 7);
    ASSERT_TRUE(orv::SameBytes(a.data(), b.data(), n)) << n;
    ASSERT_TRUE(orv::SameText(a, b));
    for (std::size_t i = 0; i < n; ++i) {
      std::string c = b;
      c[i] = static_cast<char>(c[i] ^ 1);
      ASSERT_FALSE(orv::SameBytes(a.data(), c.data(), n)) << n << " " << i;
      ASSERT_FALSE(orv::SameText(a, c));
    }
    ASSERT_FALSE(orv::SameText(a, a + "x"));
  }
}

TEST(ShortText, KeepsEveryPartWhetherOnTheStackOrMovedToTheHeap) {
  for (std::size_t first = 0; first <= 12; ++first) {
    for (std::size_t second = 0; second <= 12; ++second) {
      // Lengths run from 1 to 12 + 12 + 1 = 25, so the 16 of the template is passed in the second
      // append or, at 8 + 8, just by the final one.
      orv::ShortText<16> t;
      const std::string a(first, 'a'), b(second, 'b');
      t.Append(a);
      t.Append(b);
      t.Append("=");
      ASSERT_EQ(t.view(), a + b + "=") << first << " " << second;
      ASSERT_EQ(t.size(), first + second + 1);
      if (t.size() > 0) t.data()[0] = 'X';  // the bytes change in place, wherever they are
      ASSERT_EQ(t.view().substr(0, 1), "X");
    }
  }
}
