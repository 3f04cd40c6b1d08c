#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "frame/HostFunc.h"
#include "separator_scope.h"
#include "frame/error.h"
#include "frame/textparse.h"
#include "platform/platform.h"

namespace {

using Items = std::vector<std::string>;

// Bit for bit: -0.0 and 0.0 differ, and a NaN would never equal itself.
::testing::AssertionResult SameFloat(float got, float want) {
  if (std::memcmp(&got, &want, sizeof got) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << std::hexfloat << got << " instead of " << want;
}

TEST(TextToNumber, AcceptedForms) {
  struct Case {
    const char* text;
    long double want;  // the value with a 64-bit mantissa; the answer is its float
  };
  const Case cases[] = {
      {" 12.5 ", 12.5L},
      {"1e3", 1000.0L},
      {"+.5", 0.5L},
      {".", 0.0L},
      {"-.", -0.0L},
      {"5.", 5.0L},
      {"5E", 5.0L},
      {"5e-", 5.0L},
      {"-3.25E-2", -0.0325L},
      {"1E+2", 100.0L},
      {"007", 7.0L},
      {"0.1", 0.1L},
      {"1.500", 1.5L},
      {"-0", -0.0L},
      {"0.000000000000000000000000000001e30", 1.0L},
      {"123456789012345678901234567890", 123456789012345678901234567890.0L},
      {"1e-99999", 0.0L},
      {"1e38", 1e38L},
      {"3.4028235e38", 3.4028235e38L},
      {"1e-30", 1e-30L},
      {"16777217", 16777217.0L},  // halfway between two floats: to the even one
      {"16777219", 16777219.0L},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    float v = -1;
    ASSERT_TRUE(orv::TryTextToNumber(c.text, v));
    EXPECT_TRUE(SameFloat(v, static_cast<float>(c.want)));
    EXPECT_TRUE(SameFloat(orv::TextToNumber(c.text), static_cast<float>(c.want)));
  }
}

// The value is rounded to a 64-bit mantissa first and to a float after that. Where the text lies
// within half a 64-bit step of a point halfway between two floats, the first rounding lands on
// that point and the second goes to the even float: not the float nearest to the text.
TEST(TextToNumber, RoundsTwiceAsTheWideValueStoredIntoAFloat) {
  struct Case {
    const char* text;
    std::uint32_t bits;  // the float kept
    std::uint32_t nearest;  // the float nearest to the text, which one rounding would give
  };
  const Case cases[] = {
      {"1.000000059604644775390625000001", 0x3F800000u, 0x3F800001u},  // 1 + 2^-24 + 10^-30
      {"0.2609765082597732544", 0x3E859EB6u, 0x3E859EB7u},  // 19 digits, the integer reader's range
      {"1.913685142993927002", 0x3FF4F3A2u, 0x3FF4F3A3u},
      {"-7.202982388321288454e-8", 0xB39AAED0u, 0xB39AAED1u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    float want, nearest;
    std::memcpy(&want, &c.bits, sizeof want);
    std::memcpy(&nearest, &c.nearest, sizeof nearest);
    EXPECT_TRUE(SameFloat(orv::TextToNumber(c.text), want));
    EXPECT_FALSE(SameFloat(want, nearest));
  }
}

TEST(TextToNumber, HugeExponentsGiveInfinity) {
  for (const char* text : {"1e99999", "1E99999999999999999999999", "-2e5000", "1e39", "-3.5e38"}) {
    SCOPED_TRACE(text);
    const float v = orv::TextToNumber(text);
    EXPECT_TRUE(std::isinf(v));
    EXPECT_EQ(std::signbit(v), text[0] == '-');
  }
}

TEST(TextToNumber, RejectedForms) {
  const char* const bad[] = {"",    "   ", "\t5",   "5\t",  "12,5", "1.2.3", "1,000", "INF",
                             "abc", "5x",  "- 5",   "+",    "-",    "E5",    "e",     "1e3.5",
                             "1 2", "++1", "0x10",  "1e+-2"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    float v = 42.0f;
    EXPECT_FALSE(orv::TryTextToNumber(text, v));
    EXPECT_EQ(v, 42.0f);  // untouched
    EXPECT_THROW(orv::TextToNumber(text), orv::Failure);
  }
  float v = 42.0f;
  EXPECT_FALSE(orv::TryTextToNumber(std::string("5\0", 2), v));
}

TEST(TextToNumber, UsesTheDecimalSeparator) {
  SeparatorScope comma(',');
  EXPECT_EQ(orv::TextToNumber("12,5"), 12.5f);
  EXPECT_THROW(orv::TextToNumber("12.5"), orv::Failure);
}

TEST(Replace, EveryOccurrence) {
  struct Case {
    const char* text;
    const char* pattern;
    const char* with;
    const char* want;
  };
  const Case cases[] = {
      {"a b c", " ", "_", "a_b_c"},
      {"abc", " ", "_", "abc"},
      {"abc", "", "_", "abc"},
      {"aaa", "aa", "b", "ba"},         // no overlaps
      {"abcABC", "abc", "x", "xABC"},   // case-sensitive
      {"a", "a", "aa", "aa"},           // a replacement is not searched again
      {"x,y,", ",", "", "xy"},
      {"\x81\x41" "A", "A", "b", "\x81\x41" "b"},  // 0x41 after 0x81 is part of one character
      {"\x81\x81" "A", "A", "b", "\x81\x81" "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(orv::ReplaceAll(c.text, c.pattern, c.with), c.want);
  }
}

TEST(Replace, FirstOccurrenceAlone) {
  EXPECT_EQ(orv::ReplaceFirst("a,a,a", ",", ";"), "a;a,a");
  EXPECT_EQ(orv::ReplaceFirst("abc", "x", ";"), "abc");
  EXPECT_EQ(orv::ReplaceFirst("abc", "", ";"), "abc");
  EXPECT_EQ(orv::ReplaceFirst("\x81\x41" "AA", "A", ""), "\x81\x41" "A");
}

TEST(CommaText, SplitsItems) {
  struct Case {
    std::string text;
    Items want;
  };
  const Case cases[] = {
      {"a,b", {"a", "b"}},
      {"a, b", {"a", "b"}},
      {"a b", {"a", "b"}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
      {",a", {"", "a"}},
      {"x y,z", {"x", "y", "z"}},
      {"\"x y\",z", {"x y", "z"}},
      {"", {}},
      {"   ", {}},
      {"a\tb\r\nc", {"a", "b", "c"}},
      {"a, ", {"a"}},  // the comma is not the last byte, so no empty item follows
      {"\"a\"\"b\",c", {"a\"b", "c"}},
      {"\"a, b\"", {"a, b"}},
      {"\"abc", {"ab"}},  // no closing quote: the last byte is lost
      {"x,\"abc", {"x", "ab"}},
      {"\"", {""}},
      {"\x81,b", {"\x81,b"}},             // the comma is the second byte of a character
      {"\"\x81\"x\"", {"\x81\"x"}},       // so is the quote
      {std::string("a\0,b", 4), {"a"}},  // a NUL ends the text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(orv::CommaText(c.text), c.want);
  }
}

TEST(Lines, SplitAtEveryLineEnd) {
  struct Case {
    std::string bytes;
    Items want;
  };
  const Case cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},
      {"", {}},
      {"\r\n", {""}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},
      {"a\r\r\nb", {"a", "", "b"}},
      {std::string("a\r\nb\0c\r\nd", 10), {"a", "b"}},
      {std::string("a\r\0\nb", 6), {"a"}},
      {std::string("\0abc", 4), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(orv::SplitLines(c.bytes), c.want);
  }
}

TEST(Lines, JoinEndsEveryLineWithCrLf) {
  EXPECT_EQ(orv::JoinLines({}), "");
  EXPECT_EQ(orv::JoinLines({""}), "\r\n");
  EXPECT_EQ(orv::JoinLines({"a", "", "b"}), "a\r\n\r\nb\r\n");
}

}  // namespace
