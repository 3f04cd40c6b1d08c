// The indexed store lines against plain scans of the lines: random sequences of every operation of
// the block memory and the second data memory, on hostile lines and short codes, compared call by
// call (result, change, save check, failure, and the lines after). Runs natively and, built for
// Windows, under Wine with code page 936's own upper-casing and lead bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "../reference/store_scan.h"
#include "memory/BlockMemory.h"
#include "memory/DataMemory.h"
#include "memory/StoreLines.h"

namespace {

using namespace orv;

const std::vector<std::string> kCodes = {
    "600000", "600001", "6", "60", "600", "000001", "1", "SH600000", "", "400001", "1260001", "600000.1",
    "60\r0",  "60\r\n0000", "6\n", "6\x81", "\x81", "9\xA3\xE1", "\xA3\xB6" "00000", "6000000"};
const std::vector<std::int32_t> kLists = {0, 1, 2, 3, 10, 11, -1, -2, 2147483647, -2147483647 - 1};
const std::vector<float> kValues = {1.5f, 2.5f, 12.5f, 0.0f, -999999.5f, -999999.0f, 1e30f, NAN, -1000000.0f, 3.0f};
const std::vector<float> kRange = {0.0f, 1.0f, 2.0f, 3.0f, -3.0f, 9.0f, 11.0f, 2147483648.0f, NAN};
const std::vector<std::string> kPieces = {
    "Orv", "orv", "ORV", "1", "2", "11", "-", "0", "Orv1Orv", "Orv2Orv", "Orv-1Orv", "Orv11Orv", "SH", "SZ", "sh",
    "600000", "6", "=", "1.000", " 2.5 ", "=x", " ", "\t", "\x81", "\x81\x4F", "\xA3\xE1", "x", "1e39", "S0",
    "\x81Orv1OrvSH600000", "\x81orv1"};

std::string RandomLine(std::mt19937& rng) {
  std::string l;
  if (rng() % 3 == 0) {
    // A store's own kind of line: a key, maybe with a value.
    l = MemKey(kLists[rng() % 5], Trim(kCodes[rng() % kCodes.size()]));
    if (rng() % 2) l += "=" + FixedText(kValues[rng() % 4], 3);
  }
  const int pieces = static_cast<int>(rng() % 6);
  for (int i = 0; i < pieces; ++i) l += kPieces[rng() % kPieces.size()];
  return l;
}

std::vector<std::string> RandomLines(std::mt19937& rng) {
  std::vector<std::string> ls(rng() % 12);
  for (auto& l : ls) l = RandomLine(rng);
  return ls;
}

std::string Hex(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    out += "0123456789abcdef"[c >> 4];
    out += "0123456789abcdef"[c & 15];
  }
  return out;
}

std::string Describe(const std::vector<std::string>& lines) {
  std::string d;
  for (const auto& l : lines) d += "[" + Hex(l) + "]";
  return d;
}

// Runs f on both, expecting the same outcome or the same failure.
template <class Indexed, class Plain>
void Same(Indexed indexed, Plain plain, const std::string& what) {
  const reference::Result a = reference::Try(indexed), b = reference::Try(plain);
  ASSERT_TRUE(reference::Same(a, b)) << what << ": indexed " << (a.failed ? "failed" : std::to_string(a.outcome.result))
                                     << ", plain " << (b.failed ? "failed" : std::to_string(b.outcome.result));
}

TEST(StoreIndex, BlockMemoryAnswersAsThePlainScan) {
  std::mt19937 rng(20261222);
  for (int seq = 0; seq < 300; ++seq) {
    StoreLines indexed(true);
    reference::ScanStore plain;
    plain.lines = RandomLines(rng);
    indexed.Assign(plain.lines);
    for (int step = 0; step < 120; ++step) {
      BlockRequest r;
      r.op = static_cast<std::int32_t>(rng() % 9) - 1;  // -1 to 7
      if (rng() % 3 == 0) r.op = 1;
      r.n = kLists[rng() % kLists.size()];
      r.code = Trim(kCodes[rng() % kCodes.size()]);
      r.lastList = kRange[rng() % kRange.size()];
      r.window = kRange[rng() % kRange.size()];
      const std::string what = "op " + std::to_string(r.op) + " n " + std::to_string(r.n) + " code " +
                               Hex(r.code) + " on " + Describe(plain.lines);
      if (rng() % 40 == 0) {
        plain.lines = RandomLines(rng);
        indexed.Assign(plain.lines);
      }
      Same([&] { return BlockOperation(indexed, r); }, [&] { return reference::Block(plain, r); }, what);
      ASSERT_EQ(indexed.Lines(), plain.lines) << what;
      ASSERT_EQ(indexed.size(), plain.lines.size());
      ASSERT_EQ(indexed.Joined(), JoinLines(plain.lines));
    }
  }
}

TEST(StoreIndex, DataMemoryAnswersAsThePlainScan) {
  std::mt19937 rng(8);
  for (int seq = 0; seq < 300; ++seq) {
    StoreLines indexed(false);
    reference::ScanStore plain;
    plain.lines = RandomLines(rng);
    indexed.Assign(plain.lines);
    for (int step = 0; step < 120; ++step) {
      const std::int32_t op = static_cast<std::int32_t>(rng() % 8) - 1;  // -1 to 6
      const std::int32_t n = kLists[rng() % kLists.size()];
      const float value = kValues[rng() % kValues.size()];
      const std::string code = Trim(kCodes[rng() % kCodes.size()]);
      const std::string what = "op " + std::to_string(op) + " n " + std::to_string(n) + " code " + Hex(code) +
                               " on " + Describe(plain.lines);
      if (rng() % 40 == 0) {
        plain.lines = RandomLines(rng);
        indexed.Assign(plain.lines);
      }
      Same([&] { return DataMemory2Operation(indexed, op == 6 ? 1 : op, n, value, code); },
           [&] { return reference::Data2(plain, op == 6 ? 1 : op, n, value, code); }, what);
      ASSERT_EQ(indexed.Lines(), plain.lines) << what;
    }
  }
}

// Lines holding a key inside longer text, at several places, or at a place that only an overlap
// shows, and a key of a short code that lines of longer ones hold.
TEST(StoreIndex, PlacesOverlapsAndPrefixes) {
  StoreLines s(true);
  s.Assign({"x Orv1OrvSH600000 y", "Orv1Orv2OrvSH600001", "Orv2OrvSH6000009=1", "zOrv1OrvOrv1OrvSH6", "Orv01OrvSH6"});
  const struct {
    std::string key;
    std::vector<StoreLines::Id> ids;
  } cases[] = {
      {"Orv1OrvSH600000", {1}},
      {"Orv2OrvSH600001", {2}},
      {"Orv1OrvSH6", {1, 4}},
      {"Orv2OrvSH600000", {3}},
      {"Orv1Orv", {1, 2, 4}},
      {"Orv1OrvOrv1Orv", {4}},
      {"Orv01Orv", {5}},
      {"Orv0Orv", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(s.Holding(c.key), c.ids) << c.key;
    StoreLines::Id first = 0;
    EXPECT_EQ(s.FirstHolding(c.key, first), !c.ids.empty()) << c.key;
    if (!c.ids.empty()) {
      EXPECT_EQ(first, c.ids.front()) << c.key;
    }
  }
  EXPECT_EQ(s.LinesHoldingTag("Orv1Orv"), 3u);  // the fourth line holds it twice and counts once
  s.Erase(4);
  EXPECT_EQ(s.LinesHoldingTag("Orv1Orv"), 2u);
  s.Replace(1, "Orv3OrvSH600000");
  EXPECT_EQ(s.Holding("Orv1OrvSH6"), std::vector<StoreLines::Id>{});
  EXPECT_TRUE(s.WholeTextContainsCaseless("orv3ORVsh600000"));
  EXPECT_FALSE(s.WholeTextContainsCaseless("Orv1OrvSH600000"));
  EXPECT_EQ(s.Lines(), (std::vector<std::string>{"Orv3OrvSH600000", "Orv1Orv2OrvSH600001", "Orv2OrvSH6000009=1",
                                                 "Orv01OrvSH6"}));
}

// A replaced line is found by what it holds now, whether its place keeps its first bytes (a value
// changed after a long key) or not (a short line grown or changed).
TEST(StoreIndex, ReplacedLinesAreFoundByTheirNewText) {
  StoreLines s(false);
  const StoreLines::Id longLine = s.Append("Orv1OrvSH600000=1.000");
  const StoreLines::Id shortLine = s.Append("Orv2OrvSH6");
  s.Replace(longLine, "Orv1OrvSH600000=22.500");
  s.Replace(shortLine, "Orv2OrvSH7");
  const struct {
    std::string key;
    std::vector<StoreLines::Id> ids;
  } cases[] = {
      {"Orv1OrvSH600000=22.5", {longLine}}, {"Orv1OrvSH600000=1.0", {}}, {"Orv2OrvSH7", {shortLine}},
      {"Orv2OrvSH6", {}},                   {"Orv2Orv", {shortLine}},
  };
  for (const auto& c : cases) EXPECT_EQ(s.Holding(c.key), c.ids) << c.key;
  s.Replace(shortLine, "Orv2OrvSH77");
  EXPECT_EQ(s.Holding("Orv2OrvSH77"), std::vector<StoreLines::Id>{shortLine});
  EXPECT_EQ(s.Holding("Orv2OrvSH7"), std::vector<StoreLines::Id>{shortLine});
}

}  // namespace
