/*
 * Checks the conversions from numbers to integers and text, and the trimming and searching of
 * text. The rounding and number text tests mostly walk tables of input and expected value, with
 * the failing row named by a trace. The 32-bit rounding is also compared with the 64-bit one over
 * many generated values, so that comparison rests on the 64-bit cases being right. Texts are
 * compared whole, which makes sign, zeros and exponent form part of the rule.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>
#include <string>

#include "frame/HostFunc.h"
#include "separator_scope.h"
#include "frame/convert.h"
#include "frame/error.h"

namespace {

TEST(RoundHalfEven, NearestWithTiesToEven) {
  struct Case {
    double v;
    std::int64_t want;
  };
  const Case cases[] = {
      {2.5, 2},
      {3.5, 4},
      {-2.5, -2},
      {-3.5, -4},
      {0.5, 0},
      {-0.5, 0},
      {1.5, 2},
      {2.4999999, 2},
      {-2.5000001, -3},
      {0.49999999999999994, 0},             // adding 0.5 and flooring would give 1
      {4503599627370497.0, 4503599627370497},  // 2^52 + 1: already whole
      {9223372036854774784.0, 9223372036854774784LL},  // the largest double below 2^63
      {-9223372036854774784.0, -9223372036854774784LL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(orv::RoundHalfEven(c.v), c.want);
  }
}

TEST(RoundHalfEven, OutOfRangeThrows) {
  const double inf = std::numeric_limits<double>::infinity();
  // -2^63 would fit a 64-bit integer but is refused like 2^63, so the accepted range is the same
  // on both sides. RoundLow32 wraps large values but throws for these, as they have no 64-bit
  // result to take a low word from.
  const double bad[] = {9223372036854775808.0, -9223372036854775808.0, 1e300, inf, -inf,
                        std::numeric_limits<double>::quiet_NaN()};
  for (double v : bad) {
    SCOPED_TRACE(v);
    EXPECT_THROW(orv::RoundHalfEven(v), orv::Failure);
    EXPECT_THROW(orv::RoundLow32(v), orv::Failure);
  }
}

TEST(RoundLow32, TakesTheLowWord) {
  struct Case {
    double v;
    std::int32_t want;
  };
  // Values outside 32 bits wrap modulo 2^32 instead of failing: 3000000000 - 4294967296 =
  // -1294967296. The last row rounds to the even -4294967298, and adding 2^32 gives -2.
  const Case cases[] = {
      {-1.0, -1},
      {2147483647.0, 2147483647},
      {2147483648.0, std::numeric_limits<std::int32_t>::min()},
      {4294967295.0, -1},
      {4294967297.0, 1},
      {3000000000.0, -1294967296},
      {-4294967298.5, -2},  // ties to even first, then the low word
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(orv::RoundLow32(c.v), c.want);
  }
}

// The short path for values within 32 bits against the plain rule: round half to even over the
// whole range, then the low word.
TEST(RoundLow32, AgreesWithRoundingThenTheLowWord) {
  // The cast to unsigned 64 bits is defined for negative values and keeps their low bits: -1
  // becomes 2^64 - 1, whose low 32 bits are all ones and read back as -1.
  auto plain = [](double v) {
    const std::uint32_t low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(orv::RoundHalfEven(v)));
    return static_cast<std::int32_t>(low);  // two's complement on every platform the tests run on
  };
  // Many of these sit where a range test made before rounding goes wrong: 2147483647.5 is below
  // 2^31 but ties to the even 2147483648, whose low word is -2147483648, while -2147483648.5 lies
  // below the 32-bit range and rounds back into it.
  std::vector<double> values = {0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 0.49999999999999994,
                                -0.49999999999999994, 2147483647.0, 2147483647.5, 2147483647.4999998,
                                2147483646.5, -2147483647.5, -2147483648.0, -2147483648.5, -2147483647.0,
                                2147483648.0, std::nextafter(2147483648.0, 0.0), std::nextafter(-2147483648.0, 0.0),
                                1e-300, -1e-300, 8388608.5, 16777217.0, 4503599627370495.5};
  std::mt19937_64 rng(32);
  for (int i = 0; i < 200000; ++i) {
    // The top 40 bits of r give a fraction in [-0.5, 0.5), so magnitudes reach 2^34 and fall on
    // both sides of the 32-bit limits.
    const std::uint64_t r = rng();
    const double scale = std::ldexp(1.0, static_cast<int>(r % 40) - 4);  // 1/16 to 2^35
    values.push_back((static_cast<double>(r >> 24) / static_cast<double>(1ull << 40) - 0.5) * scale);
    values.push_back(std::floor(values.back()) + 0.5);  // a tie
    // back() is now the tie just added, not the random value; as a float a large one loses its
    // half, as 16777217.5 becomes 16777218.
    values.push_back(static_cast<float>(values.back()));  // what a float parameter brings
  }
  for (double v : values) ASSERT_EQ(orv::RoundLow32(v), plain(v)) << std::hexfloat << v;
}

TEST(IntPart, DropsTheFractionTowardZero) {
  EXPECT_EQ(orv::IntPart(2.7f), 2.0f);
  EXPECT_EQ(orv::IntPart(-2.7f), -2.0f);
  EXPECT_EQ(orv::IntPart(16777216.0f), 16777216.0f);
  EXPECT_EQ(orv::IntPart(-0.5f), 0.0f);
}

TEST(WholeText, DigitsAndSign) {
  EXPECT_EQ(orv::WholeText(0), "0");
  EXPECT_EQ(orv::WholeText(-15), "-15");
  EXPECT_EQ(orv::WholeText(1000000), "1000000");
  EXPECT_EQ(orv::WholeText(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(orv::WholeText(std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
  EXPECT_EQ(orv::WholeText(orv::RoundHalfEven(-0.5)), "0");
}

struct FixedCase {
  double v;
  int decimals;
  const char* want;
};

TEST(FixedText, FloatExamples) {
  // Ties go away from zero here, unlike in RoundHalfEven: 0.125 to two decimals is 0.13, not 0.12.
  // The tie is judged on the value the float holds, so 2.675f goes down, and a result of zeros
  // alone loses its minus sign.
  const FixedCase cases[] = {
      {10.0625f, 3, "10.063"},
      {0.25f, 1, "0.3"},
      {-2.25f, 1, "-2.3"},
      {0.125f, 2, "0.13"},
      {2.675f, 2, "2.67"},  // the float is 2.67499995...
      {9.9995f, 3, "10.000"},
      {12.345f, 3, "12.345"},
      {0.0005f, 3, "0.001"},
      {-0.0004f, 3, "0.000"},
      {-0.0006f, 3, "-0.001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(orv::FixedText(c.v, c.decimals), c.want);
  }
}

TEST(FixedText, FillsZerosAndHandlesLimits) {
  const double inf = std::numeric_limits<double>::infinity();
  // Magnitudes from 10^18 up switch to exponent form and ignore the decimals asked for, so 1e18f,
  // just below the limit, still gets three decimals while the double 1e18 becomes 1E18.
  const FixedCase cases[] = {
      {1000.0f, 1, "1000.0"},
      {0.0, 3, "0.000"},
      {-0.0, 2, "0.00"},
      {0.00004f, 3, "0.000"},  // cut before the first digit: zero
      {0.05f, 1, "0.1"},
      {-999.9999f, 3, "-1000.000"},
      {10.5f, 3, "10.500"},
      {1e17f, 1, "99999998430674944.0"},
      {1e18f, 3, "999999984306749440.000"},  // the float lies below 10^18
      {1e18, 3, "1E18"},
      {1e20f, 3, "1.00000002004087734E20"},  // 18 significant digits
      {-1e20f, 1, "-1.00000002004087734E20"},
      {inf, 3, "INF"},
      {-inf, 3, "-INF"},
      {std::numeric_limits<double>::quiet_NaN(), 2, "NAN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(orv::FixedText(c.v, c.decimals), c.want);
  }
}

struct GeneralCase {
  double v;
  const char* want;
};

TEST(GeneralText, FloatExamples) {
  // At most 15 significant digits are kept and trailing zeros are dropped, so 0.1f shows the
  // float's own error as 0.100000001490116. The literal 16777217.0f is already 16777216 before the
  // call, as a float has 24 bits of mantissa.
  const GeneralCase cases[] = {
      {5.0f, "5"},
      {-5.0f, "-5"},
      {1.5f, "1.5"},
      {1234567.0f, "1234567"},
      {16777217.0f, "16777216"},
      {0.1f, "0.100000001490116"},
      {0.3f, "0.300000011920929"},
      {12.34f, "12.3400001525879"},
      {123456.789f, "123456.7890625"},
      {3.14159f, "3.1415901184082"},
      {1e15f, "999999986991104"},
      {1e16f, "1.00000002725642E16"},
      {1e20f, "1.00000002004088E20"},
      {0.00001f, "9.99999974737875E-6"},
      {0.0001f, "9.99999974737875E-5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(orv::GeneralText(c.v), c.want);
  }
}

TEST(GeneralText, NotationBoundariesAndSpecialValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const GeneralCase cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {100.0, "100"},
      {0.5, "0.5"},
      {-0.25, "-0.25"},
      {0.0001, "0.0001"},  // the double lies just above 0.0001
      {0.001f, "0.00100000004749745"},
      {1e15, "1E15"},
      {999999999999999.9, "1E15"},  // the carry raises the exponent past fixed notation
      {123456789012345678.0, "1.23456789012346E17"},
      {1.5e-7, "1.5E-7"},
      {-1e20f, "-1.00000002004088E20"},
      {1e-300, "1E-300"},
      {inf, "INF"},
      {-inf, "-INF"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(orv::GeneralText(c.v), c.want);
  }
}

TEST(NumberText, UsesTheDecimalSeparator) {
  SeparatorScope comma(',');
  EXPECT_EQ(orv::FixedText(10.0625f, 3), "10,063");
  EXPECT_EQ(orv::GeneralText(1.5f), "1,5");
  EXPECT_EQ(orv::GeneralText(1e20f), "1,00000002004088E20");
}

TEST(Trim, RemovesBytesUpTo32AtBothEnds) {
  EXPECT_EQ(orv::Trim("\t 600000\r\n"), "600000");
  EXPECT_EQ(orv::Trim(std::string("\0 a b\x1f", 6)), "a b");
  EXPECT_EQ(orv::Trim("   "), "");
  EXPECT_EQ(orv::Trim(""), "");
  EXPECT_EQ(orv::Trim("\xA1\xA1x\xA1\xA1"), "\xA1\xA1x\xA1\xA1");  // a double-byte space is kept
}

TEST(Pos, OneBasedByteSearch) {
  EXPECT_EQ(orv::Pos("b", "abc"), 2);
  EXPECT_EQ(orv::Pos("c", "abcabc"), 3);
  EXPECT_EQ(orv::Pos("abc", "abc"), 1);
  EXPECT_EQ(orv::Pos("B", "abc"), 0);
  EXPECT_EQ(orv::Pos("abcd", "abc"), 0);
  // An empty needle counts as not found, where std::string::find would report a match at the
  // start.
  EXPECT_EQ(orv::Pos("", "abc"), 0);
  EXPECT_EQ(orv::Pos("a", ""), 0);
}

TEST(ContainsText, CaseInsensitiveAndEmptyNeedle) {
  EXPECT_TRUE(orv::ContainsText("abc", "xxABCxx"));
  EXPECT_TRUE(orv::ContainsText("ABC", "xxabcxx"));
  EXPECT_TRUE(orv::ContainsText("xx", "xx"));
  EXPECT_FALSE(orv::ContainsText("abd", "xxabcxx"));
  EXPECT_FALSE(orv::ContainsText("", "abc"));
  EXPECT_FALSE(orv::ContainsText("", ""));
  EXPECT_FALSE(orv::ContainsText("a", ""));
}

TEST(ContainsText, MatchNeverStartsOnATrailByte) {
  // 0x81 0x41 is one double-byte character whose second byte is the letter A.
  EXPECT_FALSE(orv::ContainsText("A", "\x81\x41"));
  EXPECT_FALSE(orv::ContainsText("a", "\x81\x41"));
  // The A at byte 1 belongs to the character before it, so AB is not found there though the bytes
  // match; in the next check one more A lets it start at byte 2. The literals are split so that
  // the letters after them are not read as part of the hex escape.
  EXPECT_FALSE(orv::ContainsText("AB", "\x81\x41" "B"));
  EXPECT_TRUE(orv::ContainsText("AB", "\x81\x41" "AB"));
  EXPECT_TRUE(orv::ContainsText("\x81\x41", "x\x81\x41"));
  // The A follows a byte that looks like a lead byte but is the second byte of 0x81 0x81.
  EXPECT_TRUE(orv::ContainsText("A", "\x81\x81" "A"));
}

TEST(ContainsUpper, DoesNoUpperCasing) {
  EXPECT_TRUE(orv::ContainsUpper("ABC", "XABC"));
  EXPECT_FALSE(orv::ContainsUpper("ABC", "xabc"));
  EXPECT_FALSE(orv::ContainsUpper("A", "\x81\x41"));
  EXPECT_FALSE(orv::ContainsUpper("", "ABC"));
}

}  // namespace
