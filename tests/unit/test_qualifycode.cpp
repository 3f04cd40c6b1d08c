#include <gtest/gtest.h>

#include <random>
#include <string>

#include "frame/QualifyCode.h"
#include "reference/qualify_reference.h"

namespace {

TEST(QualifyCode, MarketRules) {
  struct Case {
    const char* code;
    const char* want;
  };
  // Length matters as well as leading digits: 12 and 1260 expect SH, but 126 expects SZ. Text
  // starting with a letter or space gives a bare SH, its own characters dropped.
  const Case cases[] = {
      {"600000", "SH600000"},
      {"601398", "SH601398"},
      {"510050", "SH510050"},
      {"700001", "SH700001"},
      {"900901", "SH900901"},
      {"000001", "SZ000001"},
      {"002594", "SZ002594"},
      {"300750", "SZ300750"},
      {"200002", "SZ200002"},
      {"159919", "SZ159919"},
      {"100001", "SZ100001"},
      {"800001", "SZ800001"},
      {"009908", "SH009908"},
      {"010107", "SH010107"},
      {"110001", "SH110001"},
      {"204001", "SH204001"},
      {"582999", "SH582999"},  // the last entry of the prefix list
      {"126001", "SH126001"},
      {"126101", "SZ126101"},
      {"126", "SZ126"},
      {"1260", "SH1260"},
      {"400001", "S0400001"},
      {"430001", "S0430001"},
      {"4", "S04"},
      {"1", "SH1"},
      {"14", "SZ14"},
      {"12", "SH12"},
      {"", "SH"},
      {"SH600000", "SH"},
      {"SZ000001", "SH"},
      {" 600000", "SH"},
      {"600000.1", "SH600000.1"},
      {"1260001234", "SH1260001234"},
  };
  for (const auto& c : cases) {
    // A failed comparison prints the result and c.want but not the input, so the trace adds it.
    SCOPED_TRACE(c.code);
    EXPECT_EQ(orv::QualifyCode(c.code), c.want);
  }
}

TEST(QualifyCode, DoubleByteCharacterAfterTheDigitsIsKept) {
  // The trail byte 0x41 is also ASCII A. The prefix is SZ here, though 12 alone gets SH.
  EXPECT_EQ(orv::QualifyCode("12\x81\x41"), "SZ12\x81\x41");
  EXPECT_EQ(orv::QualifyCode("6\xB9\xC9"), "SH6\xB9\xC9");
}

// The table of the prefix list's digit texts against the list searched position by position:
// every code of one to five digits, and beginnings that mix digits with letters, blanks, dots and
// double-byte characters (which take the search).
TEST(QualifyCode, SameAsTheListSearchedPositionByPosition) {
  std::string code;
  for (int len = 1; len <= 5; ++len) {
    int count = 1;
    for (int k = 0; k < len; ++k) count *= 10;
    for (int v = 0; v < count; ++v) {
      code = std::to_string(v);
      code.insert(0, static_cast<std::size_t>(len) - code.size(), '0');
      ASSERT_EQ(orv::QualifyCode(code), orv::ref::QualifyCode(code)) << code;
    }
  }
  const char alphabet[] = {'0', '1', '2', '5', '9', 'a', 'A', ' ', '.', ',', '\x81', '\x41', '\xB9', '\xC9'};
  std::mt19937 rng(936);
  for (int i = 0; i < 200000; ++i) {
    code.assign(1, "0123"[rng() % 4]);
    for (std::size_t n = rng() % 6; n > 0; --n) code += alphabet[rng() % sizeof alphabet];
    ASSERT_EQ(orv::QualifyCode(code), orv::ref::QualifyCode(code)) << code;
  }
}

}  // namespace
