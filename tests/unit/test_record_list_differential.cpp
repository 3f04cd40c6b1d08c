// The one-pass record-list readers against the plain ones they replaced (whole lists of records
// and fields, texts replaced character by character, fields read by strtold), call by call on
// random and hostile record texts: quotes, blanks, control bytes, double-byte characters around
// every separator, records across and at the edges of the scanner's 64-byte steps, and fields near
// the points halfway between two floats. Built natively and for Windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "link/RecordList.h"
#include "link/TextEnd.h"
#include "reference/record_list_reference.h"
#include "separator_scope.h"

namespace {

using Rng = std::mt19937;

std::string Hex(const std::string& s) {
  std::string out;
  char b[4];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02x ", c);
    out += b;
  }
  return out;
}

bool Same(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string Pick(Rng& rng, const std::vector<std::string>& from) { return from[rng() % from.size()]; }

// A number as a record field may hold it: the usual prices and quantities, and the forms that only
// text to number reads (signs, exponents, many digits, lone separators) or that do not convert.
std::string NumberText(Rng& rng) {
  switch (rng() % 8) {
    case 0:
      return std::to_string(rng() % 100000);
    case 1:
    case 2: {
      const int decimals = 1 + static_cast<int>(rng() % 4);
      std::string t = std::to_string(rng() % 100000);
      t += '.';
      for (int k = 0; k < decimals; ++k) t += static_cast<char>('0' + rng() % 10);
      return (rng() % 8 == 0 ? "-" : "") + t;
    }
    case 3: {
      // Up to 18 digits with the separator anywhere (or not at all).
      std::string t;
      const int digits = 1 + static_cast<int>(rng() % 18);
      for (int k = 0; k < digits; ++k) t += static_cast<char>('0' + rng() % 10);
      if (rng() % 4 != 0) t.insert(rng() % (t.size() + 1), 1, '.');
      return t;
    }
    case 4:
      return Pick(rng, {"", ".", "-", "-.", "5.", ".5", "-0", "-0.0", "+1", "1e3", "2.5E-3", "1e39", "1e-45",
                        "INF", "x", "1.2.3", "00012.50", "16777217", "8388608.5", "0.1", "3.4028236e38",
                        "999999999999999", "1000000000000000", "0.00000000000001", "12345678.9012345"});
    default: {
      // Near a point halfway between two floats: that point's decimal digits, cut short or not.
      const float f = std::ldexp(static_cast<float>(1 + rng() % 0xFFFFFF), static_cast<int>(rng() % 60) - 50);
      const double half = (static_cast<double>(f) + std::nextafter(f, 2 * f + 1)) / 2;
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(rng() % 18), half);
      return buf;
    }
  }
}

// Bytes that end, split, quote or start a character, or are plain.
char HostileByte(Rng& rng) {
  static const char bytes[] = {' ', '\t', '\r', '\n', '\x01', '\x1f', ',', '*', '"', '\x81', '\xB9', '\xC9',
                               '\xFE', '\x80', '\xFF', '.', '-', '+', 'E', '0', '5', 'a', '!', '#', '\x7f'};
  return bytes[rng() % sizeof bytes];
}

std::string Record(Rng& rng, const std::vector<std::string>& codes) {
  std::string r = rng() % 16 == 0 ? NumberText(rng) : Pick(rng, codes);
  const int fields = static_cast<int>(rng() % 8);
  for (int k = 0; k < fields; ++k) r += '*' + NumberText(rng);
  // Now and then a long field, so that one record spans a step of the scanner or more.
  if (rng() % 24 == 0) r += '*' + std::string(40 + rng() % 120, static_cast<char>('0' + rng() % 10));
  const int hostile = rng() % 3 == 0 ? static_cast<int>(rng() % 4) : 0;
  for (int k = 0; k < hostile; ++k) r.insert(rng() % (r.size() + 1), 1, HostileByte(rng));
  if (rng() % 20 == 0) {
    // Quoted: the record's own quotes doubled, sometimes left open.
    std::string q = "\"";
    for (char c : r) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    if (rng() % 4 != 0) q += '"';
    r = q;
  }
  return r;
}

std::string Separator(Rng& rng) {
  if (rng() % 10 != 0) return ",";
  return Pick(rng, {", ", " ", "\t", "\r\n", " , ", ",,", ", ,", "\x01,", ",\x1f"});
}

std::string RecordText(Rng& rng) {
  static const std::vector<std::string> codes = {"600000", "000001", "300750", "SH600000", "6", "", "\xB9\xC9"};
  std::string t = rng() % 8 == 0 ? std::string(rng() % 4, ' ') : std::string();
  const int records = static_cast<int>(rng() % 4 == 0 ? rng() % 300 : rng() % 12);
  for (int k = 0; k < records; ++k) {
    if (k) t += Separator(rng);
    t += Record(rng, codes);
  }
  if (rng() % 8 == 0) t += Pick(rng, {",", " ", ", ", "\x81", "\"", "*"});
  if (rng() % 16 == 0 && !t.empty()) t.insert(rng() % t.size(), 1, '\0');
  return t;
}

// Every reader on one text, and the scanner's records (their first five fields), new against old.
void ExpectSameReadings(const std::string& text) {
  SCOPED_TRACE(Hex(text));
  const std::vector<orv::ref::Items> want = orv::ref::Records(text);
  std::vector<orv::ref::Items> got;
  orv::RecordScanner scan;
  scan.Scan(text, [&](const orv::RecordFields& r) {
    got.emplace_back();
    for (int i = 0; i < r.count; ++i) got.back().emplace_back(r.field[i]);
    return true;
  });
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    orv::ref::Items w = want[i];
    if (w.size() > 5) w.resize(5);
    ASSERT_EQ(got[i], w) << "record " << i;
  }

  ASSERT_TRUE(Same(orv::SumProducts24(text), orv::ref::SumProducts24(text)));
  ASSERT_TRUE(Same(orv::SumProducts13(text), orv::ref::SumProducts13(text)));
  std::vector<std::string> codes = {"600000", "", "none"};
  if (!want.empty()) {
    codes.push_back(want.front().empty() ? std::string() : want.front()[0]);
    codes.push_back(want.back().empty() ? std::string() : want.back()[0]);
  }
  for (const std::string& code : codes) {
    const orv::TCodeRecord a = orv::FindCodeRecord(text, code), b = orv::ref::FindCodeRecord(text, code);
    ASSERT_TRUE(Same(a.Found, b.Found) && Same(a.Number1, b.Number1) && Same(a.Number2, b.Number2) &&
                Same(a.Number3, b.Number3))
        << "code " << Hex(code);
  }
}

TEST(RecordListDifferential, RandomAndHostileTexts) {
  Rng rng(20240611);
  for (int i = 0; i < 1200; ++i) {
    ExpectSameReadings(RecordText(rng));
    if (HasFatalFailure()) return;
  }
}

TEST(RecordListDifferential, ByteSoup) {
  // Short texts over the bytes that matter, every arrangement the rules must agree on.
  Rng rng(5);
  for (int i = 0; i < 6000; ++i) {
    std::string t(rng() % 90, ' ');
    for (char& c : t) c = rng() % 3 == 0 ? static_cast<char>('0' + rng() % 10) : HostileByte(rng);
    ExpectSameReadings(t);
    if (HasFatalFailure()) return;
  }
}

TEST(RecordListDifferential, RecordsAtTheEdgesOfEachStep) {
  // The scanner looks at 64 bytes at a time (32 in the 32-bit build) from a record's start:
  // records that end just before, at and after such an edge, a double-byte character or a quote
  // on either side of it, and the text's end within the last step.
  const char* odd[] = {"", "\xB9", "\xB9\xC9", "\"", "\x80", "\xFF"};
  for (int first = 1; first < 70; ++first) {
    for (const char* o : odd) {
      for (int at : {31, 32, 63, 64}) {
        std::string t = std::string(static_cast<std::size_t>(first), '1') + "*2.5*3*4*5," + "600000*1*2*3*4";
        t.insert(std::min<std::size_t>(t.size(), static_cast<std::size_t>(at)), o);
        ExpectSameReadings(t);
        ExpectSameReadings(t + ",x*1*2*3*4");
        ExpectSameReadings(t + std::string(static_cast<std::size_t>(first), ' ') + ",");
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(RecordListDifferential, AnotherDecimalSeparator) {
  SeparatorScope comma(',');
  Rng rng(77);
  for (int i = 0; i < 200; ++i) {
    std::string t = RecordText(rng);
    // With the comma as separator, only quoted records can hold a decimal part.
    for (char& c : t)
      if (c == '.' && rng() % 2 == 0) c = ',';
    ExpectSameReadings(t);
    ExpectSameReadings("\"a*1,5*2,25*3*4,5\",b*1*2*3*4");
    if (HasFatalFailure()) return;
  }
}

TEST(RecordListDifferential, TextEndIsTheFirstZeroByte) {
  // Every length up to a few steps of 64 bytes, without a zero and with one (or two) anywhere, at
  // every alignment.
  std::vector<char> buf(200, 'a');
  for (std::size_t shift = 0; shift < 16; ++shift) {
    for (std::size_t n = 0; n <= 150; ++n) {
      const char* p = buf.data() + shift;
      ASSERT_EQ(orv::TextEnd(p, n), n);
      for (std::size_t z = 0; z < n; ++z) {
        buf[shift + z] = '\0';
        if (z + 3 < n) buf[shift + z + 3] = '\0';
        const void* want = std::memchr(p, 0, n);
        ASSERT_EQ(orv::TextEnd(p, n), static_cast<std::size_t>(static_cast<const char*>(want) - p)) << n << " " << z;
        buf[shift + z] = 'a';
        if (z + 3 < n) buf[shift + z + 3] = 'a';
      }
    }
  }
}

TEST(RecordListDifferential, FieldsNearHalfwayPoints) {
  // Decimal texts at, just below and just above the points halfway between two floats, with up to
  // 15 digits (the reader's own path) and more (text to number), both signs.
  Rng rng(99);
  for (int i = 0; i < 50000; ++i) {
    const int scale = static_cast<int>(rng() % 80) - 55;
    const float f = std::ldexp(static_cast<float>(0x800000 + rng() % 0x800000), scale - 23);
    const double half = (static_cast<double>(f) + std::nextafter(f, std::numeric_limits<float>::infinity())) / 2;
    const double near[] = {half, std::nextafter(half, 0.0), std::nextafter(half, 1e300)};
    for (double v : near) {
      char buf[400];
      std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(rng() % 20), v);
      for (const std::string& t : {std::string(buf), "-" + std::string(buf)}) {
        const float got = orv::FieldNumber(t), want = orv::ref::FieldNumber(t);
        ASSERT_TRUE(Same(got, want)) << t << ": " << got << " against " << want;
      }
    }
  }
}

}  // namespace
