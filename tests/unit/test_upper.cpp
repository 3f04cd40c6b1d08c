// Upper-casing by the code page: every byte stays where it was, whatever the text, and a text of
// whole characters upper-cases as the system upper-cases it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

std::string Upper(std::string s) {
  plat::AnsiUpperInPlace(s);
  return s;
}

}  // namespace

// Texts the system upper-cases with bytes moved (a lead byte before a byte that cannot follow it
// becomes one "?", and every byte after moves up): here each byte keeps its place, the characters
// before and after are upper-cased, and the character boundaries are those IsLeadByte gives.
TEST(CodePageUpper, NoByteMoves) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"abc", "ABC"},
      {"`az{@AZ[ orv1orvsh600000~\x7F", "`AZ{@AZ[ ORV1ORVSH600000~\x7F"},  // the edges of a to z
      {"\xEC;abc", "\xEC;ABC"},                        // a lead byte and a byte no character has after it
      {"abc\xEC", "ABC\xEC"},                          // a lead byte at the end
      {"\xFF" "abc\x80z", "\xFF" "ABC\x80Z"},          // bytes that are characters of their own
      {"\xFCOrv1orv", "\xFCORV1ORV"},                  // the second byte of a character is not a letter
      {"\xB0\xA1orv1orvsh600000", "\xB0\xA1ORV1ORVSH600000"},
      {"x\xEC\x7Forv", "X\xEC\x7FORV"},
  };
  for (const auto& c : cases) EXPECT_EQ(Upper(c.in), c.want) << c.in;
}

#if defined(_WIN32)
// Whole characters of the code page, drawn at random (single bytes and the pairs the system takes
// as one character of two bytes that stays two bytes upper-cased): the same bytes as the system's
// own upper-casing of the whole text.
TEST(CodePageUpper, WholeCharactersAsTheSystemUpperCasesThem) {
  std::vector<std::string> chars;
  for (int b = 1; b < 256; ++b)
    if (!IsDBCSLeadByte(static_cast<BYTE>(b))) chars.push_back(std::string(1, static_cast<char>(b)));
  for (int lead = 0x80; lead < 256; ++lead) {
    if (!IsDBCSLeadByte(static_cast<BYTE>(lead))) continue;
    for (int trail = 1; trail < 256; ++trail) {
      const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      wchar_t w[2];
      if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, pair, 2, w, 2) != 1) continue;
      CharUpperBuffW(w, 1);
      char back[4];
      BOOL lossy = FALSE;
      if (WideCharToMultiByte(CP_ACP, 0, w, 1, back, sizeof back, nullptr, &lossy) == 2 && !lossy)
        chars.push_back(std::string(pair, 2));
    }
  }
  ASSERT_GT(chars.size(), 255u);
  std::mt19937 rng(936);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int k = static_cast<int>(rng() % 24); k > 0; --k) text += chars[rng() % chars.size()];
    std::string system = text;
    if (!system.empty()) CharUpperBuffA(&system[0], static_cast<DWORD>(system.size()));
    ASSERT_EQ(Upper(text), system) << round;
  }
  // Texts mostly of bytes below 0x80 (every one of them, the edges of a to z among them), which
  // are upper-cased several at a time, with a few other characters between their runs, upper-cased
  // in place at every offset of a buffer.
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int k = static_cast<int>(rng() % 40); k > 0; --k)
      text += rng() % 8 != 0 ? std::string(1, static_cast<char>(1 + rng() % 127)) : chars[rng() % chars.size()];
    std::string system = text;
    if (!system.empty()) CharUpperBuffA(&system[0], static_cast<DWORD>(system.size()));
    const std::size_t at = rng() % 8;
    std::string buffer(at, '`');
    buffer += text;
    buffer += "z`{";
    plat::AnsiUpperInPlace(&buffer[at], text.size());
    ASSERT_EQ(buffer.substr(at, text.size()), system) << round;
    ASSERT_EQ(buffer.substr(0, at), std::string(at, '`')) << round;  // nothing outside the text
    ASSERT_EQ(buffer.substr(at + text.size()), "z`{") << round;
  }
  // Every pair the system takes as a character of two bytes, on its own.
  for (const std::string& c : chars) {
    std::string system = c;
    CharUpperBuffA(&system[0], static_cast<DWORD>(system.size()));
    ASSERT_EQ(Upper(c), system);
  }
}
#endif
