// The record list of a snapshot block: the one-pass scanner against the list-building comma text,
// and the three readers with their arithmetic and short-record rules.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "frame/convert.h"
#include "frame/textparse.h"
#include "link/RecordList.h"
#include "native_fixture.h"
#include "reference/textparse_reference.h"

namespace {

// The records and their first five fields as the list-building conversions give them.
std::vector<std::vector<std::string>> Reference(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  for (const std::string& item : orv::CommaText(orv::Trim(text))) {
    const std::string rec = orv::ReplaceAll(orv::ReplaceAll(item, " ", ""), "*", ",");
    if (rec.empty()) break;
    std::vector<std::string> fields = orv::CommaText(rec);
    if (fields.size() > 5) fields.resize(5);
    out.push_back(fields);
  }
  return out;
}

std::vector<std::vector<std::string>> Scanned(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  orv::RecordScanner scan;
  scan.Scan(text, [&](const orv::RecordFields& r) {
    out.emplace_back();
    for (int i = 0; i < r.count; ++i) out.back().emplace_back(r.field[i]);
    return true;
  });
  return out;
}

class RecordList : public NativeTest {};

TEST_F(RecordList, ScannerSplitsAsCommaTextDoes) {
  const char* cases[] = {
      "600000*1000*12.5*800*12.9,000001*500*8.0*500*8.2",
      " 600000 * 1000 , 000001*5 ",
      "a*b,,c*d",
      "a*b, ,c",
      "a*b,",
      ",a*b",
      "\"6000 00*1,2\"*3,x",
      "\"a\"\"b*c\",d",
      "\"unclosed*1",
      "a**b*,c",
      "\"\t\",a",
      "\"\",a",
      "a*b*c*d*e*f*g",
      "\xB9\xC9*1,\xB9,*2",
      "\xB9*,1",
      "a\x01" "b*c",
      "",
      "  \t ",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    EXPECT_EQ(Scanned(c), Reference(c));
  }
  // Random texts over the bytes that matter.
  const char alphabet[] = {'a', '1', '.', '*', ',', ' ', '"', '\t', '\xB9', '\xC9', '-', 'E'};
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    std::string t(rng() % 24, ' ');
    for (char& ch : t) ch = alphabet[rng() % sizeof alphabet];
    SCOPED_TRACE(t);
    ASSERT_EQ(Scanned(t), Reference(t));
  }
}

// The reader of record fields must give exactly what the wide conversion and a float store give.
TEST_F(RecordList, FieldNumbersMatchTextToNumber) {
  auto slow = [](const std::string& t) {
    long double v = 0;
    return orv::ref::TryTextToNumber(t, v) ? static_cast<float>(v) : 0.0f;
  };
  const char* cases[] = {"12.35", "8.1", "0.1", "-0.0", "100", "999999999", "0.000000001", "1234567890",
                         "16777217", "16777219", "0.3", "2.675", "5.", ".5", ".", "-", "", "+1", "1e3",
                         "1.2.3", "12,5", "0.000000000001", "33554431.5", "x",
                         // Exactly halfway between two floats: ties go to the even one.
                         "8388608.5", "8388609.5", "4194304.25", "4194304.75", "-8388611.5"};
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    const float want = slow(c), got = orv::FieldNumber(c);
    EXPECT_EQ(std::memcmp(&want, &got, sizeof want), 0) << want << " vs " << got;
  }
  std::mt19937 rng(11);
  for (int i = 0; i < 200000; ++i) {
    std::string t = (rng() % 4 == 0) ? "-" : "";
    const int intDigits = rng() % 10, fracDigits = rng() % 11;
    for (int k = 0; k < intDigits; ++k) t += static_cast<char>('0' + rng() % 10);
    if (fracDigits) t += '.';
    for (int k = 1; k < fracDigits; ++k) t += static_cast<char>('0' + rng() % 10);
    const float want = slow(t), got = orv::FieldNumber(t);
    ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0) << t << ": " << want << " vs " << got;
  }
}

TEST_F(RecordList, FindCodeRecord) {
  const std::string list = "000001*500*8.0*500*8.2,600000*1000*12.5*2.5,600000*1*1*1";
  orv::TCodeRecord r = orv::FindCodeRecord(list, "600000");
  EXPECT_EQ(r.Found, 1.0f);
  EXPECT_EQ(r.Number1, 1000.0f);
  EXPECT_EQ(r.Number2, 12.5f);
  EXPECT_EQ(r.Number3, 2.5f);  // the first record with the code
  // Skipped records are read no further than field 0; a found record needs four fields.
  r = orv::FindCodeRecord("6,600000*1*2", "600000");
  EXPECT_EQ(r.Found, 0.0f);
  EXPECT_EQ(r.Number1, 0.0f);
  r = orv::FindCodeRecord("600000*x*1e3*", "600000");
  EXPECT_EQ(r.Found, 1.0f);
  EXPECT_EQ(r.Number1, 0.0f);  // does not convert: 0
  EXPECT_EQ(r.Number2, 1000.0f);
  EXPECT_EQ(r.Number3, 0.0f);  // empty field
  EXPECT_EQ(orv::FindCodeRecord("SH600000*1*2*3", "600000").Found, 0.0f);  // whole field only
  EXPECT_EQ(orv::FindCodeRecord("1*1*1*1,,600000*1*2*3", "600000").Found, 0.0f);  // list ended
}

TEST_F(RecordList, SumProducts24) {
  EXPECT_EQ(orv::SumProducts24("600000*1000*12.5*800*12.9,000001*500*8.0*500*8.2"),
            static_cast<float>(12.5f * 12.9f) + static_cast<float>(8.0f * 8.2f));
  EXPECT_EQ(orv::SumProducts24(""), 0.0f);
  // A record with an empty field 0 is skipped; a short one ends the sum.
  EXPECT_EQ(orv::SumProducts24("a*0*2*0*3,*9*9*9*9,b*0*1*0*1,c*1*1*1,d*0*5*0*5"), 7.0f);
  // Each product and each sum is a 32-bit float: 2^24 + 1 is lost.
  EXPECT_EQ(orv::SumProducts24("a*0*16777216*0*1,b*0*1*0*1"), 16777216.0f);
}

TEST_F(RecordList, SumProducts13) {
  EXPECT_EQ(orv::SumProducts13("a*1000*12.5*800*12.9,b*500*8.0*500*8.2"),
            static_cast<float>(1000.0 * 800.0 + 500.0 * 500.0));
  EXPECT_EQ(orv::SumProducts13(""), 0.0f);
  EXPECT_EQ(orv::SumProducts13("a*2*0*3,*4*0*5"), 26.0f);  // field 0 is not looked at
  EXPECT_EQ(orv::SumProducts13("a*2*0*3,b*4*0,c*1*1*1"), 0.0f);  // a short record: 0
  EXPECT_EQ(orv::SumProducts13("a*2*0*3,,b*4*0"), 6.0f);  // not reached
}

}  // namespace
