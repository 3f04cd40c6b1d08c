// The indexed store lines against plain scans of the lines: random sequences of every operation of
// the block memory and the second data memory, on hostile lines and short codes, compared call by
// call (result, change, save check, failure, and the lines after). Runs natively and, built for
// Windows, under Wine with code page 936's own upper-casing and lead bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../reference/store_scan.h"
#include "frame/QualifyCode.h"
#include "frame/convert.h"
#include "frame/textparse.h"
#include "memory/BlockMemory.h"
#include "memory/DataMemory.h"
#include "memory/MemoryStores.h"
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
    // Something before the key: a blank trims away, a key repeated is removed with its "=".
    if (rng() % 4 == 0) l = (rng() % 2 ? std::string(" ") : l.substr(0, l.find('=') + 1)) + l;
  }
  const int pieces = static_cast<int>(rng() % 6);
  for (int i = 0; i < pieces; ++i) l += kPieces[rng() % kPieces.size()];
  return l;
}

// Gives both stores the lines as a loaded file gives them, half the time: the lines written with
// CR LF, lone LF or lone CR after each, the last maybe without one, maybe a NUL and bytes after it,
// read by the store from those bytes (the breaks stay in its arena) and split by the plain rules.
void AssignLines(std::mt19937& rng, StoreLines& indexed, std::vector<std::string>& lines, std::vector<std::string> ls) {
  if (rng() % 2) {
    lines = std::move(ls);
    indexed.Assign(lines);
    return;
  }
  static const char* const kBreaks[] = {"\r\n", "\n", "\r"};
  std::string bytes;
  for (std::size_t i = 0; i < ls.size(); ++i) {
    bytes += ls[i];
    if (i + 1 < ls.size() || rng() % 3) bytes += kBreaks[rng() % 3];
  }
  if (rng() % 4 == 0) bytes += std::string("\0Orv1OrvSH600000\r\n", 19);
  lines = SplitLines(bytes);
  indexed.AssignText(bytes);
}

// The store's file content against the plain lines joined: as one text, its length as the store
// keeps it, and copied over a buffer the saver made ready outside the lock, too short (the store
// grew since) or too long (it shrank).
::testing::AssertionResult SameContent(const StoreLines& s, const std::vector<std::string>& lines) {
  const std::string want = JoinLines(lines);
  if (s.Joined() != want) return ::testing::AssertionFailure() << "the joined text differs";
  if (s.JoinedSize() != want.size())
    return ::testing::AssertionFailure() << "length " << s.JoinedSize() << ", joined " << want.size();
  for (const std::size_t room : {std::size_t{0}, want.size() / 2, want.size() + 100}) {
    std::string out(room, '#');
    s.JoinInto(out);
    if (out != want) return ::testing::AssertionFailure() << "copied over " << room << " bytes, the text differs";
  }
  return ::testing::AssertionSuccess();
}

std::vector<std::string> RandomLines(std::mt19937& rng) {
  std::vector<std::string> ls(rng() % 12);
  for (auto& l : ls) l = RandomLine(rng);
  return ls;
}

std::string Hex(std::string_view s) {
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
    AssignLines(rng, indexed, plain.lines, RandomLines(rng));
    for (int step = 0; step < 120; ++step) {
      BlockRequest r;
      r.op = static_cast<std::int32_t>(rng() % 9) - 1;  // -1 to 7
      if (rng() % 3 == 0) r.op = 1;
      r.n = kLists[rng() % kLists.size()];
      r.code = TrimView(kCodes[rng() % kCodes.size()]);
      r.lastList = kRange[rng() % kRange.size()];
      r.window = kRange[rng() % kRange.size()];
      const std::string what = "op " + std::to_string(r.op) + " n " + std::to_string(r.n) + " code " +
                               Hex(r.code) + " on " + Describe(plain.lines);
      if (rng() % 40 == 0) AssignLines(rng, indexed, plain.lines, RandomLines(rng));
      Same([&] { return BlockOperation(indexed, r); }, [&] { return reference::Block(plain, r); }, what);
      ASSERT_EQ(indexed.Lines(), plain.lines) << what;
      ASSERT_EQ(indexed.size(), plain.lines.size());
      ASSERT_TRUE(SameContent(indexed, plain.lines)) << what;
    }
  }
}

TEST(StoreIndex, DataMemoryAnswersAsThePlainScan) {
  std::mt19937 rng(8);
  for (int seq = 0; seq < 300; ++seq) {
    StoreLines indexed(false);
    reference::ScanStore plain;
    AssignLines(rng, indexed, plain.lines, RandomLines(rng));
    for (int step = 0; step < 120; ++step) {
      const std::int32_t op = static_cast<std::int32_t>(rng() % 8) - 1;  // -1 to 6
      const std::int32_t n = kLists[rng() % kLists.size()];
      const float value = kValues[rng() % kValues.size()];
      const std::string code = Trim(kCodes[rng() % kCodes.size()]);
      const std::string what = "op " + std::to_string(op) + " n " + std::to_string(n) + " code " + Hex(code) +
                               " on " + Describe(plain.lines);
      if (rng() % 40 == 0) AssignLines(rng, indexed, plain.lines, RandomLines(rng));
      Same([&] { return DataMemory2Operation(indexed, op == 6 ? 1 : op, n, value, code); },
           [&] { return reference::Data2(plain, op == 6 ? 1 : op, n, value, code); }, what);
      ASSERT_EQ(indexed.Lines(), plain.lines) << what;
      ASSERT_TRUE(SameContent(indexed, plain.lines)) << what;
    }
  }
}

// The store positions of the lines that ids name, told by replacing each line with a marker,
// finding the marker among the lines and writing the line back (an Id stays valid across a
// replace, whatever numbering the store gives its lines); the lines are unchanged after.
std::vector<std::size_t> PositionsOf(StoreLines& s, const std::vector<StoreLines::Id>& ids) {
  const std::vector<std::string> before = s.Lines();
  std::vector<std::size_t> at;
  for (const StoreLines::Id id : ids) {
    s.Replace(id, "\x02marker\x03");
    const std::vector<std::string> marked = s.Lines();
    const auto m = std::find(marked.begin(), marked.end(), "\x02marker\x03");
    const std::size_t p = static_cast<std::size_t>(m - marked.begin());
    EXPECT_LT(p, before.size());
    if (p >= before.size()) break;
    at.push_back(p);
    s.Replace(id, before[p]);
  }
  EXPECT_EQ(s.Lines(), before);
  return at;
}

// Lines holding a key inside longer text, at several places, or at a place that only an overlap
// shows, and a key of a short code that lines of longer ones hold.
TEST(StoreIndex, PlacesOverlapsAndPrefixes) {
  StoreLines s(true);
  s.Assign({"x Orv1OrvSH600000 y", "Orv1Orv2OrvSH600001", "Orv2OrvSH6000009=1", "zOrv1OrvOrv1OrvSH6", "Orv01OrvSH6"});
  const struct {
    std::string key;
    std::vector<std::size_t> at;  // the positions of the lines that hold it
  } cases[] = {
      {"Orv1OrvSH600000", {0}},
      {"Orv2OrvSH600001", {1}},
      {"Orv1OrvSH6", {0, 3}},
      {"Orv2OrvSH600000", {2}},
      {"Orv1Orv", {0, 1, 3}},
      {"Orv1OrvOrv1Orv", {3}},
      {"Orv01Orv", {4}},
      {"Orv0Orv", {}},
  };
  for (const auto& c : cases) {
    const std::vector<StoreLines::Id> ids = s.Holding(c.key);
    EXPECT_EQ(PositionsOf(s, ids), c.at) << c.key;
    StoreLines::Id first = 0;
    EXPECT_EQ(s.FirstHolding(c.key, first), !c.at.empty()) << c.key;
    if (!c.at.empty() && !ids.empty()) {
      EXPECT_EQ(first, ids.front()) << c.key;
    }
  }
  EXPECT_EQ(s.LinesHoldingTag("Orv1Orv"), 3u);  // the fourth line holds it twice and counts once
  const std::vector<StoreLines::Id> fourth = s.Holding("Orv1OrvOrv1Orv");
  ASSERT_EQ(fourth.size(), 1u);
  s.Erase(fourth.front());
  EXPECT_EQ(s.LinesHoldingTag("Orv1Orv"), 2u);
  const std::vector<StoreLines::Id> firstLine = s.Holding("Orv1OrvSH600000 y");
  ASSERT_EQ(firstLine.size(), 1u);
  s.Replace(firstLine.front(), "Orv3OrvSH600000");
  EXPECT_EQ(s.Holding("Orv1OrvSH6"), std::vector<StoreLines::Id>{});
  EXPECT_TRUE(s.WholeTextContainsCaseless("orv3ORVsh600000"));
  EXPECT_FALSE(s.WholeTextContainsCaseless("Orv1OrvSH600000"));
  EXPECT_EQ(s.Lines(), (std::vector<std::string>{"Orv3OrvSH600000", "Orv1Orv2OrvSH600001", "Orv2OrvSH6000009=1",
                                                 "Orv01OrvSH6"}));
}

// The caseless test finds a line's place through the line's own head where upper-casing changes
// nothing after its tag, and through the upper-cased places otherwise: each kind of place, one
// beside the other in a line, a place inside a double-byte character, and after the lines that
// held the key by one kind or the other are removed or replaced.
TEST(StoreIndex, CaselessPlacesOfEveryKind) {
  const std::vector<std::string> lines = {
      "Orv1OrvSH600000",          // plain: found under its own head
      "orv1orvsh600001",          // the tag and the rest upper-cased
      "Orv1OrvsH600002",          // a plain tag, a rest that upper-casing changes
      "ORV1ORVSH600003",          // a tag spelled upper-case
      "\x81Orv1OrvSH600004",      // the tag's first byte inside a double-byte character
      "\xA3\xE1Orv1OrvSH600005",  // after a double-byte letter
      "Orv1OrvSH60000\xA3\xE1x",   // a double-byte letter inside the head
      "x orv1orvSH600006 Orv1OrvSH600006",
      // Tags of a date and of a negative number, plain and not.
      "Orv20240101OrvSH600007=1.000",
      "orv20240101OrvSH600008",
      "Orv-5OrvSH600007",
      "ORV-5orvsh600008",
  };
  std::vector<std::string> keys;
  for (int i = 0; i <= 8; ++i) {
    const std::string code = "60000" + std::to_string(i);
    for (const std::string n : {"1", "20240101", "-5"}) {
      keys.push_back("Orv" + n + "OrvSH" + code);
      keys.push_back("ORV" + n + "ORVSH" + code);
      keys.push_back("orv" + n + "orvsh" + code + "x");
    }
  }
  keys.push_back("Orv1OrvSH60000\xA3\xC1");
  keys.push_back("Orv1OrvSH60000\xA3\xE1X");
  keys.push_back("Orv1OrvSH60000");
  StoreLines s(true);
  s.Assign(lines);
  std::vector<std::string> plain = lines;
  const auto same = [&](const std::string& when) {
    const reference::ScanStore scan{plain};
    for (const std::string& key : keys)
      ASSERT_EQ(s.WholeTextContainsCaseless(key), reference::WholeTextContains(scan, key)) << Hex(key) << " " << when;
  };
  same("as loaded");
  // Removed one by one from the front, then appended back in another order.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::vector<StoreLines::Id> ids = s.Holding(lines[i]);
    ASSERT_FALSE(ids.empty()) << i;
    s.Erase(ids.front());
    plain.erase(plain.begin());
    same("after removing line " + std::to_string(i));
  }
  for (std::size_t i = lines.size(); i-- > 0;) {
    s.Append(lines[i]);
    plain.push_back(lines[i]);
  }
  same("appended in reverse");
  const std::vector<StoreLines::Id> ids = s.Holding("Orv1OrvSH600000");
  ASSERT_EQ(ids.size(), 1u);
  s.Replace(ids.front(), "orv1orvsh600000");
  plain[plain.size() - 1] = "orv1orvsh600000";
  same("a plain place replaced by an upper-cased one");
}

// A replaced line is found by what it holds now, whether its place keeps its first bytes (a value
// changed after a long key) or not (a short line grown or changed).
TEST(StoreIndex, ReplacedLinesAreFoundByTheirNewText) {
  StoreLines s(false);
  s.Append("Orv1OrvSH600000=1.000");
  s.Append("Orv2OrvSH6");
  // An append may number the lines anew: the Ids are asked for after the last one.
  ASSERT_EQ(s.Holding("Orv1OrvSH600000=1.000").size(), 1u);
  ASSERT_EQ(s.Holding("Orv2OrvSH6").size(), 1u);
  const StoreLines::Id longLine = s.Holding("Orv1OrvSH600000=1.000").front();
  const StoreLines::Id shortLine = s.Holding("Orv2OrvSH6").front();
  ASSERT_NE(longLine, shortLine);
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

// ---------------------------------------------------------------------------------------------
// The layouts that make an index work hard: memory and list numbers of every width (dates,
// strategy ids, negative ones), codes of one or two characters and codes that are no digits at
// all, lines with hundreds of places, lines sharing long first parts, blanks and control bytes,
// letter case and double-byte characters next to the tags. Every answer and every query is
// compared with the plain scan, and the lines after every step.

const std::vector<std::int32_t> kWideNumbers = {
    0, 1, 7, 12, 123, 1000, 9999, 10000, 99999, 123456, 1240101, 2024010, 20240101, 20240100, 202401010,
    123456789, 1234567890, 2147483647, -5, -1, -10000, -20240101, -2147483647, -2147483647 - 1};

const std::vector<std::string> kLayoutValues = {"1.000", "2.500", "-999999.000", "12345.678", "0.000", "x", ""};

// Positions of the lines holding key, in store order.
std::vector<std::size_t> PlainHolding(const std::vector<std::string>& lines, const std::string& key) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(key) != std::string::npos) at.push_back(i);
  return at;
}

std::size_t PlainEntryLines(const std::vector<std::string>& lines, const std::string& qualified, std::int64_t lo,
                            std::int64_t hi) {
  std::size_t count = 0;
  for (const auto& l : lines) {
    std::int64_t m;
    if (reference::EntryListNumber(l, qualified, m) && m >= lo && m <= hi) ++count;
  }
  return count;
}

// Every query of the store against the plain lines, for one key. The lines Holding names are told
// apart by replacing each with a marker and reading the store's lines, then writing it back (an Id
// stays valid across a replace), so the check needs no assumption about how lines are numbered;
// the store is asked everything else before, as its lines were given.
void SameQueries(StoreLines& s, const std::vector<std::string>& plain, const std::string& key, bool block,
                 const std::string& what, bool locate = true) {
  const std::vector<std::size_t> at = PlainHolding(plain, key);
  const std::vector<StoreLines::Id> ids = s.Holding(key);
  ASSERT_EQ(ids.size(), at.size()) << "Holding " << Hex(key) << " " << what;
  StoreLines::Id first = 0;
  std::string_view text;
  ASSERT_EQ(s.FirstHolding(key, first, &text), !at.empty()) << "FirstHolding " << Hex(key) << " " << what;
  if (!at.empty()) {
    ASSERT_EQ(first, ids.front()) << Hex(key) << " " << what;
    ASSERT_EQ(text, plain[at.front()]) << Hex(key) << " " << what;
  }
  if (block) {
    reference::ScanStore scan{plain};
    ASSERT_EQ(s.WholeTextContainsCaseless(key), reference::WholeTextContains(scan, key)) << Hex(key) << " " << what;
  }
  if (!locate) return;
  for (std::size_t k = 0; k < ids.size(); ++k) s.Replace(ids[k], "\x02marker\x03" + std::to_string(k));
  const std::vector<std::string> marked = s.Lines();
  ASSERT_EQ(marked.size(), plain.size()) << what;
  std::vector<std::string> expected = plain;
  for (std::size_t k = 0; k < at.size(); ++k) expected[at[k]] = "\x02marker\x03" + std::to_string(k);
  ASSERT_EQ(marked, expected) << "Holding " << Hex(key) << " names other lines: " << what;
  // Asked again while the lines are replaced, the store answers from what they hold now (nothing
  // it remembered of the key before).
  const std::vector<std::size_t> markedAt = PlainHolding(expected, key);
  ASSERT_EQ(s.Holding(key).size(), markedAt.size()) << "Holding " << Hex(key) << " after replaces: " << what;
  ASSERT_EQ(s.FirstHolding(key, first, &text), !markedAt.empty()) << Hex(key) << " after replaces: " << what;
  if (!markedAt.empty()) {
    ASSERT_EQ(text, expected[markedAt.front()]) << Hex(key) << " after replaces: " << what;
  }
  if (block) {
    reference::ScanStore scan{expected};
    ASSERT_EQ(s.WholeTextContainsCaseless(key), reference::WholeTextContains(scan, key))
        << Hex(key) << " after replaces: " << what;
  }
  for (std::size_t k = 0; k < ids.size(); ++k) s.Replace(ids[k], plain[at[k]]);
  ASSERT_EQ(s.Lines(), plain) << what;
}

void SameBlockQueries(StoreLines& s, const std::vector<std::string>& plain, std::int32_t n, const std::string& code,
                      const std::string& what) {
  const std::string tag = MemTag(n);
  ASSERT_EQ(s.LinesHoldingTag(tag), PlainHolding(plain, tag).size()) << tag << " " << what;
  const std::string qualified = QualifyCode(code);
  const std::int64_t ranges[][2] = {{n, n},
                                    {n, static_cast<std::int64_t>(n) + 10},
                                    {static_cast<std::int64_t>(n) - 1000, n},
                                    {INT32_MIN, INT32_MAX},
                                    {1, 0}};
  for (const auto& r : ranges)
    ASSERT_EQ(s.EntryLines(qualified, r[0], r[1]), PlainEntryLines(plain, qualified, r[0], r[1]))
        << Hex(qualified) << " " << r[0] << ".." << r[1] << " " << what;
}

// A number next to n, within 32 bits.
std::int32_t Near(std::mt19937& rng, std::int32_t n) {
  const std::int64_t v = static_cast<std::int64_t>(n) + static_cast<std::int64_t>(rng() % 3) - 1;
  return v < INT32_MIN || v > INT32_MAX ? n : static_cast<std::int32_t>(v);
}

template <class T>
const T& Pick(std::mt19937& rng, const std::vector<T>& v) {
  return v[rng() % v.size()];
}

std::string Repeat(const std::string& s, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += s;
  return out;
}

// Blanks and control bytes around a line, as a hand-edited file may have them.
std::string Blanks(std::mt19937& rng, std::string l) {
  static const std::vector<std::string> kAround = {" ", "  ", "\t", "\x01", "\x1f", "\x7f", " \t", "\x0b"};
  if (rng() % 4 == 0) l = Pick(rng, kAround) + l;
  if (rng() % 4 == 0) l += Pick(rng, kAround);
  return l;
}

struct Layout {
  const char* name;
  std::vector<std::int32_t> numbers;
  std::vector<std::string> codes;
  std::string (*line)(std::mt19937&, const Layout&);
  std::size_t lines;  // a loaded store has up to this many lines
  int sequences;
  int steps;
};

std::string KeyLine(std::mt19937& rng, const Layout& l) {
  std::string s = MemKey(Pick(rng, l.numbers), Trim(Pick(rng, l.codes)));
  if (rng() % 2) s += "=" + Pick(rng, kLayoutValues);
  return s;
}

std::string WideNumberLine(std::mt19937& rng, const Layout& l) {
  std::string s = KeyLine(rng, l);
  switch (rng() % 6) {
    case 0: s = Blanks(rng, s); break;
    case 1: s += MemTag(Pick(rng, l.numbers)); break;                    // a second tag after the key
    case 2: s = MemTag(Pick(rng, l.numbers)) + s; break;                  // a tag before it
    case 3: s = "Orv" + std::to_string(Pick(rng, l.numbers)) + "0Orv" + QualifyCode(Pick(rng, l.codes)); break;
    case 4: s = (rng() % 2 ? "x" : "") + MemTag(Pick(rng, l.numbers)); break;  // a tag alone, at the line's end
    default: break;
  }
  return s;
}

std::string ShortCodeLine(std::mt19937& rng, const Layout& l) {
  static const std::vector<std::string> kSixDigit = {"600000", "600001", "600010", "601000", "000001", "000002",
                                                     "300001", "688001", "6", "60", "1"};
  std::string s = rng() % 2 ? KeyLine(rng, l) : MemKey(Pick(rng, l.numbers), Pick(rng, kSixDigit));
  if (rng() % 3 == 0) s += "=" + Pick(rng, kLayoutValues);
  if (rng() % 5 == 0) s = Blanks(rng, s);
  return s;
}

std::string ManyTagLine(std::mt19937& rng, const Layout& l) {
  const std::size_t times = 1 + rng() % 300;
  const std::string tag = MemTag(Pick(rng, l.numbers));
  switch (rng() % 8) {
    case 0: return Repeat("Orv1", times);
    case 1: return Repeat("Orv1", times) + "OrvSH600000";
    case 2: return Repeat(MemKey(Pick(rng, l.numbers), Pick(rng, l.codes)), 1 + rng() % 60);
    case 3: return Repeat(tag.substr(0, tag.size() - 3), times % 40 + 1) + "Orv" + QualifyCode(Pick(rng, l.codes));
    case 4: return Repeat("Orv-1", times % 50 + 1) + "Orv";
    case 5: return KeyLine(rng, l) + Repeat(tag, rng() % 20);
    case 6: return rng() % 2 ? tag : "=" + tag;
    default: return KeyLine(rng, l);
  }
}

std::string SharedPrefixLine(std::mt19937& rng, const Layout& l) {
  // Many lines alike in their first 20 to 40 bytes, differing after them or not at all.
  static const std::vector<std::string> kTails = {"", "0", "1", "00", "=1.000", "=1.0001", "=1.000 ", " ", "x"};
  std::string s = MemKey(Pick(rng, l.numbers), Pick(rng, l.codes));
  if (rng() % 2) s += "=12345678901234567890";
  s += Pick(rng, kTails);
  if (rng() % 3 == 0) s += std::to_string(rng() % 100);
  if (rng() % 4 == 0) s = Blanks(rng, s);
  return s;
}

std::string CaseAndDoubleByteLine(std::mt19937& rng, const Layout& l) {
  // Before a tag, lead bytes in odd or even runs: the tag's first byte is the second byte of a
  // character after an odd run, and a character start after an even one.
  static const std::vector<std::string> kBefore = {"\x81", "\xFE", "\x81\x81", "\x81\x81\x81", "=\x81-\x81", "\x81-",
                                                   "\xB0\xA1", "\xA3\xCF", "\x81O", "\x80", "\xFF", "\xD6\xD0"};
  // After it, characters whose second byte could not begin one (a line ending in a byte that
  // could is the rare case below).
  static const std::vector<std::string> kAfter = {"\xB0\x40", "\x81\x40", "\xA3\x7E", "a", "\xD6\x50", "\x80", "\xFF"};
  std::string s = KeyLine(rng, l);
  for (char& c : s)
    if (rng() % 8 == 0 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c ^= 0x20;  // orv, ORV, sH
  if (rng() % 2) s = Pick(rng, kBefore) + s;
  if (rng() % 2) s += Pick(rng, kAfter);
  if (rng() % 4 == 0) s.insert(rng() % (s.size() + 1), Pick(rng, kBefore));
  // A line that ends in a lead byte makes the whole text the one to search; rare, so that most
  // stores are searched line by line.
  if (rng() % 25 == 0) s += rng() % 2 ? "\x81" : "\xFE";
  return s;
}

const Layout kLayouts[] = {
    {"WideNumbers", kWideNumbers,
     {"600000", "600001", "000001", "SH600000", "400001", "1260001234", "600000.1", "6", "60", ""},
     WideNumberLine, 40, 25, 80},
    {"ShortCodes", {1, 2, -1, 10000, 20240101, 2147483647},
     {"", "1", "6", "60", "A", "a", "x", "SH", "sh", "S", "SZ", "6.", "600000.1", "1260001234", "12600012345",
      "SH6", "=", "-", "600000", "60000", "6000000"},
     ShortCodeLine, 40, 25, 80},
    {"ManyTags", {1, 11, 111, -1, 1111, 20240101, -2147483647 - 1},
     {"600000", "", "6", "1", "Orv1", "600001"},
     ManyTagLine, 10, 12, 40},
    {"SharedPrefixes", {20240101, 1, 10000, -5, 2147483647},
     {"600000", "600001", "6000001", "60000", "6", "600000.1", "1260001234"},
     SharedPrefixLine, 60, 20, 80},
    {"CaseAndDoubleByte", {1, 2, 20240101, -5, 10000},
     {"600000", "sh600000", "SH600000", "6", "", "\xB0\xA1", "6\x81"},
     CaseAndDoubleByteLine, 30, 30, 80},
};

void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

class StoreIndexLayout : public testing::TestWithParam<Layout> {};

std::vector<std::string> LayoutLines(std::mt19937& rng, const Layout& l) {
  std::vector<std::string> ls(rng() % (l.lines + 1));
  for (auto& s : ls) s = l.line(rng, l);
  return ls;
}

// A key to ask the store for: one the memory functions build, a piece of a line from one of its
// places (so that it is held, often by many lines), or a piece from anywhere.
std::string LayoutKey(std::mt19937& rng, const Layout& l, const std::vector<std::string>& lines, std::int32_t n,
                      const std::string& code) {
  if (lines.empty() || rng() % 3 == 0) return MemKey(n, code);
  const std::string& line = Pick(rng, lines);
  std::vector<std::size_t> places;
  for (std::size_t p = line.find("Orv"); p != std::string::npos; p = line.find("Orv", p + 1)) places.push_back(p);
  std::size_t from = places.empty() || rng() % 4 == 0 ? rng() % (line.size() + 1) : Pick(rng, places);
  return line.substr(from, 1 + rng() % 40);
}

TEST_P(StoreIndexLayout, BlockMemoryAnswersAsThePlainScan) {
  const Layout& l = GetParam();
  std::mt19937 rng(7001);
  for (int seq = 0; seq < l.sequences; ++seq) {
    StoreLines indexed(true);
    reference::ScanStore plain;
    plain.lines = LayoutLines(rng, l);
    indexed.Assign(plain.lines);
    for (int step = 0; step < l.steps; ++step) {
      BlockRequest r;
      r.op = static_cast<std::int32_t>(rng() % 7);
      if (rng() % 3 == 0) r.op = 1;
      if (r.op == 5 && rng() % 2) r.op = 0;
      r.n = Pick(rng, l.numbers);
      r.code = TrimView(Pick(rng, l.codes));
      if (rng() % 4 == 0) r.n = Near(rng, r.n);
      r.lastList = kRange[rng() % kRange.size()];
      if (rng() % 2) r.lastList = static_cast<float>(r.n) + static_cast<float>(rng() % 4);
      r.window = kRange[rng() % kRange.size()];
      const std::string what = std::string(l.name) + " op " + std::to_string(r.op) + " n " + std::to_string(r.n) +
                               " code " + Hex(r.code) + " on " + Describe(plain.lines);
      if (rng() % 30 == 0) {
        plain.lines = LayoutLines(rng, l);
        indexed.Assign(plain.lines);
      }
      Same([&] { return BlockOperation(indexed, r); }, [&] { return reference::Block(plain, r); }, what);
      ASSERT_EQ(indexed.Lines(), plain.lines) << what;
      ASSERT_TRUE(SameContent(indexed, plain.lines)) << what;
      ASSERT_EQ(indexed.size(), plain.lines.size());
      ASSERT_EQ(indexed.empty(), plain.lines.empty());
      SameQueries(indexed, plain.lines, LayoutKey(rng, l, plain.lines, r.n, std::string(r.code)), true, what, step % 3 == 0);
      SameBlockQueries(indexed, plain.lines, r.n, std::string(r.code), what);
      if (HasFatalFailure()) return;
    }
  }
}

TEST_P(StoreIndexLayout, DataMemoryAnswersAsThePlainScan) {
  const Layout& l = GetParam();
  std::mt19937 rng(7002);
  for (int seq = 0; seq < l.sequences; ++seq) {
    StoreLines indexed(false);
    reference::ScanStore plain;
    plain.lines = LayoutLines(rng, l);
    indexed.Assign(plain.lines);
    for (int step = 0; step < l.steps; ++step) {
      std::int32_t op = 1 + static_cast<std::int32_t>(rng() % 5);
      if (op == 5 && rng() % 3) op = 1;
      std::int32_t n = Pick(rng, l.numbers);
      if (rng() % 4 == 0) n = Near(rng, n);
      const float value = kValues[rng() % kValues.size()];
      const std::string code = Trim(Pick(rng, l.codes));
      const std::string what = std::string(l.name) + " op " + std::to_string(op) + " n " + std::to_string(n) +
                               " code " + Hex(code) + " on " + Describe(plain.lines);
      if (rng() % 30 == 0) {
        plain.lines = LayoutLines(rng, l);
        indexed.Assign(plain.lines);
      }
      Same([&] { return DataMemory2Operation(indexed, op, n, value, code); },
           [&] { return reference::Data2(plain, op, n, value, code); }, what);
      ASSERT_EQ(indexed.Lines(), plain.lines) << what;
      ASSERT_TRUE(SameContent(indexed, plain.lines)) << what;
      SameQueries(indexed, plain.lines, LayoutKey(rng, l, plain.lines, n, code), false, what, step % 3 == 0);
      if (HasFatalFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, StoreIndexLayout, testing::ValuesIn(kLayouts),
                         [](const testing::TestParamInfo<Layout>& i) { return std::string(i.param.name); });

// Small stores of each layout, every operation of both memories asked on a copy for every number
// and code of the case, and every query, against the plain scan.
// Bytes that code page 936 does not map (0x80, 0xFF, a lead byte before a byte that cannot follow
// it) beside places of tags, in lines that Windows upper-cases otherwise than byte by byte; the
// keys hold such bytes and tags too. Found by the fuzz corpus replayed under Wine.
TEST(StoreIndex, LinesOfUnmappedBytesAnswerAsThePlainScan) {
  const std::vector<std::string> lines = {
      "",
      std::string(31, '\xFF'),
      "OrvORV" + std::string(23, '\xFF'),
      std::string(30, '\xFF') + "a",
      "\x80" "aa\xEC\xFC\xEC;\xEC\xEC\xEC\xEC" "a\x80]\xFC" "Orv1Orv1Orv-1Orv\xFC" "Orv1Orv6Orv-1Orv",
      "2Orv1Orv3Orv\x08Orv1Orv4Orv-1Orv2\xFF\xFF\xFF\xFF\xFF\xFF\xFF" "Orv-1Orv",
      "\xFFOrv1Orv4Orv-1Orv\xFCOrv1Orv6",
  };
  const std::vector<std::string> codes = {"Orv1Orv3Orv-1Orv23Orv-1Orv5Orv1Orv2Orv-1Orv\xFFOrv1Orv4\xEC\xEC\xEC\xEC",
                                          "\xFF", "\xFCOrv1Orv6", "4Orv-1Orv", ""};
  for (const bool block : {true, false}) {
    for (const std::string& code : codes) {
      StoreLines s(block);
      s.Assign(lines);
      SameQueries(s, lines, MemKey(1, code), block, block ? "MemBlk" : "MemData2");
      SameQueries(s, lines, MemTag(1), block, block ? "MemBlk, the tag" : "MemData2, the tag");
    }
  }
}

// A key longer than its head that a line holds only at a later place of the same head (the index
// knows a head once a line), in lines of one and many places, for both stores, before and after
// the lines change.
TEST(StoreIndex, AKeyLongerThanItsHeadIsFoundAtALaterPlaceOfTheHead) {
  const std::vector<std::string> lines = {
      "Orv1OrvSH6000002 Orv1OrvSH6000001=3",
      "Orv1OrvSH600000 Orv1OrvSH600000 Orv1OrvSH60000019",
      "Orv1Orv1Orv1Orv1Orv1OrvSH600000=1.000",
      "orv1orvsh6000002 ORV1ORVSH6000001",
      "x",
  };
  const std::vector<std::string> keys = {"Orv1OrvSH6000001", "Orv1OrvSH60000019", "Orv1OrvSH6000002 Orv1",
                                         "Orv1Orv1Orv1OrvSH600000", "Orv1Orv1Orv1Orv1Orv1Orv1OrvSH6",
                                         "Orv1OrvSH600000 Orv1OrvSH600000 Orv1OrvSH6", "ORV1ORVSH6000001="};
  for (const bool block : {true, false}) {
    StoreLines s(block);
    s.Assign(lines);
    for (const std::string& key : keys) SameQueries(s, lines, key, block, block ? "MemBlk" : "MemData2");
  }
}

// Short keys asked before most lines go and the holes are closed (the lines renumbered) answer as
// the plain scan after, in both stores, also for lines added and removed after the closing.
TEST(StoreIndex, ShortKeyClassesThroughClosedHoles) {
  const std::vector<std::string> keys = {"Orv1OrvSH6", "Orv1OrvSH60", "Orv1OrvSZ0", "Orv1OrvSH", "ORV1ORVSH6"};
  for (const bool block : {true, false}) {
    std::vector<std::string> plain;
    for (int i = 0; i < 3000; ++i) {
      char code[8];
      std::snprintf(code, sizeof code, "%06d", i % 3 == 0 ? 600000 + i : i);
      plain.push_back(MemKey(1, code) + (block ? "" : "=1.000"));
    }
    plain.push_back(block ? "Orv1OrvSH6" : "Orv1OrvSH6=3.000");
    StoreLines s(block);
    s.Assign(plain);
    for (const std::string& key : keys) SameQueries(s, plain, key, block, "as loaded", false);
    // Every line but each tenth goes: the holes outnumber the lines, and the next append closes them.
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < plain.size(); ++i) {
      if (i % 10 == 0) {
        kept.push_back(plain[i]);
        continue;
      }
      const std::vector<StoreLines::Id> ids = s.Holding(plain[i]);
      ASSERT_FALSE(ids.empty()) << i;
      s.Erase(ids.front());
    }
    plain = kept;
    for (const std::string& key : keys) SameQueries(s, plain, key, block, "with the holes", false);
    const std::string added = block ? "Orv1OrvSH699999" : "Orv1OrvSH699999=4.000";
    s.Append(added);
    plain.push_back(added);
    for (const std::string& key : keys) SameQueries(s, plain, key, block, "after the closing");
    const std::vector<StoreLines::Id> first = s.Holding(plain.front());
    ASSERT_FALSE(first.empty());
    s.Erase(first.front());
    plain.erase(plain.begin());
    for (const std::string& key : keys) SameQueries(s, plain, key, block, "after a removal");
  }
}

// More short keys than the store keeps classes for: the classes used least lately make room, and
// every key, kept, dropped or made again, answers as the plain scan while lines come and go, in
// both stores and both letter cases.
TEST(StoreIndex, MoreShortKeysThanTheStoreKeepsClassesFor) {
  for (const bool block : {true, false}) {
    std::vector<std::string> plain;
    for (int n = 1; n <= 160; ++n)
      for (const char* code : {"600001", "600123", "601000", "000001"})
        plain.push_back(MemKey(n, code) + (block ? "" : "=1.000"));
    StoreLines s(block);
    s.Assign(plain);
    std::vector<std::string> keys;
    for (int n = 1; n <= 160; ++n)
      for (const char* code : {"6", "60", "6001", "3"}) keys.push_back(MemKey(n, code));
    for (int round = 0; round < 3; ++round) {
      for (std::size_t k = 0; k < keys.size(); ++k) {
        const std::string& key = keys[(k * 7 + static_cast<std::size_t>(round)) % keys.size()];
        SameQueries(s, plain, key, block, "round " + std::to_string(round), false);
        std::string upper = key;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (block) {
          ASSERT_EQ(s.WholeTextContainsCaseless(upper), reference::WholeTextContains(reference::ScanStore{plain}, upper))
              << upper << " round " << round;
        }
      }
      // Lines of some memories go (the only ones of their key "6001"), and others come (the only
      // ones of "3").
      for (int n = 1 + round; n <= 160; n += 9) {
        const std::string gone = MemKey(n, "600123") + (block ? "" : "=1.000");
        const std::vector<StoreLines::Id> ids = s.Holding(MemKey(n, "600123"));
        ASSERT_EQ(ids.size(), 1u) << n;
        s.Erase(ids.front());
        plain.erase(std::find(plain.begin(), plain.end(), gone));
        const std::string come = MemKey(n, std::to_string(300500 + round)) + (block ? "" : "=2.000");
        s.Append(come);
        plain.push_back(come);
      }
    }
  }
}

TEST(StoreIndex, FocusedLayoutsAnswerAsThePlainScan) {
  const std::string many1 = Repeat("Orv1", 300);
  const struct {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::int32_t> numbers;
    std::vector<std::string> codes;
  } cases[] = {
      {"dates and strategy ids",
       {"Orv20240101OrvSH600000=1.000", "Orv20240101OrvSH600001=2.000", "Orv1240101OrvSH600000=3.000",
        "Orv20240100OrvSH600000", "Orv2024010OrvSH600000", "Orv202401010OrvSH600000", "Orv10000OrvSH600000",
        "Orv1000OrvSH600000", "Orv100000OrvSH600000", "Orv20240101OrvSZ000001", "Orv20240101OrvSH600000"},
       {20240101, 1240101, 20240100, 2024010, 202401010, 10000, 1000, 100000, 1, 0},
       {"600000", "600001", "000001", "6", "60000", "6000000", ""}},
      {"negative and extreme numbers",
       {"Orv-5OrvSH600000=1.000", "Orv-2147483648OrvSH600000", "Orv2147483647OrvSH600000",
        "Orv-2147483647OrvSH600000", "Orv5OrvSH600000", "Orv--5OrvSH600000", "Orv-05OrvSH600000",
        "Orv-0OrvSH600000", "Orv2147483648OrvSH600000", "Orv-5Orv-5OrvSH600000"},
       {-5, 5, -2147483647 - 1, 2147483647, -2147483647, -21474836, 0},
       {"600000", "6", ""}},
      {"short, empty, non-digit and long codes",
       {"Orv1OrvSH600000", "Orv1OrvSH600001", "Orv1OrvSH600009=1.000", "Orv1OrvSH6", "Orv1OrvSH", "Orv1OrvSH60",
        "Orv1OrvSZ000001", "Orv1OrvSH600000.1", "Orv1OrvSH1260001234", "Orv1OrvSHA", "Orv1OrvSHx=2.000",
        "Orv1OrvSH6 ", " Orv1OrvSH6", "Orv10000OrvSH6", "Orv1Orv"},
       {1, 10000, 2},
       {"", "6", "60", "1", "A", "x", "600000.1", "1260001234", "SH", "600000", "000001"}},
      {"many tags in a line",
       {many1, many1 + "OrvSH600000", Repeat("Orv1OrvSH600000", 100), "Orv1Orv1OrvSH600000", "Orv1Orv", "xOrv11Orv",
        "Orv11Orv1OrvSH6", Repeat("Orv20240101Orv", 30) + "SH600000", Repeat("Orv-1", 80) + "Orv",
        "Orv1OrvSH600000"},
       {1, 11, 20240101},
       {"600000", ""}},
      {"blanks and control bytes",
       {" Orv1OrvSH600000 ", "\tOrv1OrvSH600000=1.000\t", "Orv1OrvSH600000\x01", "\x1fOrv1OrvSH600000",
        "Orv1OrvSH600000 =2", "   ", "", "Orv1OrvSH600000", "Orv1Orv SH600000", "\x7fOrv20240101OrvSH600000 "},
       {1, 20240101},
       {"600000", "6", ""}},
      {"letter case and double-byte characters",
       {"\x81Orv1OrvSH600000", "\xB0\xA1Orv1OrvSH600001\xB0\xA1z", "orv1orvsh600002", "ORV2ORVSH600000",
        "\x81\x81\x81Orv3OrvSH600000", "\x81\x81Orv4OrvSH600000", "=\x81-\x81Orv20240101OrvSH600000",
        "oRV20240101oRVsH600001", "\xD6\xD0Orv20240101OrvSH600002", "\xFEOrv5OrvSH6", "\x81-Orv5OrvSH60"},
       {1, 2, 3, 4, 5, 20240101},
       {"600000", "sh600000", "600001", "600002", "6", ""}},
      {"the same, and lines ending in a lead byte",
       {"\x81Orv1OrvSH600000", "Orv1OrvSH600000\x81", "\xB0\xA1Orv1OrvSH600000\xB0", "orv1orvsh600000",
        "ORV1ORVSH600000", "x\x81", "Orv1OrvSH600001", "\xFE", "Orv1OrvSH600002\xFE", "oRV20240101oRVsH600000",
        "\x81\x81\x81Orv3OrvSH600000", "\xD6\xD0Orv20240101OrvSH600000"},
       {1, 3, 20240101, 2},
       {"600000", "sh600000", "600001", "600002", "6", ""}},
      {"lines equal to a key, twice, with blanks, or with more after them",
       {"Orv1OrvSH6", "Orv1OrvSH6", " Orv1OrvSH6", "Orv1OrvSH6\t", "Orv1OrvSH60", "Orv1OrvSH6=1.000", "Orv1OrvSH",
        "xOrv1OrvSH6", "Orv20240101OrvSH6", "Orv20240101OrvSH6", "Orv20240101OrvSH600000"},
       {1, 20240101},
       {"6", "60", "", "600000"}},
      {"a line ending in a lead byte before a key",
       {"abc\x81", "Orv1OrvSH600000", "\x81", "ORV2ORVSH600000"},
       {1, 2},
       {"600000", ""}},
  };
  const float kCaseRange[] = {0.0f, 1.0f, 3.0f, 20240101.0f, 2147483648.0f};
  for (const auto& c : cases) {
    for (std::int32_t n : c.numbers) {
      for (const std::string& code : c.codes) {
        const std::string what = std::string(c.name) + " n " + std::to_string(n) + " code " + Hex(code);
        for (bool block : {true, false}) {
          StoreLines s(block);
          s.Assign(c.lines);
          SameQueries(s, c.lines, MemKey(n, code), block, what);
          SameQueries(s, c.lines, MemTag(n), block, what);
          if (block) SameBlockQueries(s, c.lines, n, code, what);
          if (HasFatalFailure()) return;
        }
        for (std::int32_t op = 0; op <= 6; ++op) {
          for (float last : kCaseRange) {
            BlockRequest r;
            r.op = op;
            r.n = n;
            r.code = code;
            r.lastList = last;
            r.window = op == 6 ? 1.0f : 0.0f;
            StoreLines indexed(true);
            indexed.Assign(c.lines);
            reference::ScanStore plain{c.lines};
            const std::string w = what + " block op " + std::to_string(op) + " last " + std::to_string(last);
            Same([&] { return BlockOperation(indexed, r); }, [&] { return reference::Block(plain, r); }, w);
            ASSERT_EQ(indexed.Lines(), plain.lines) << w;
            ASSERT_TRUE(SameContent(indexed, plain.lines)) << w;
            // The store after the change: the exact-line test, the counts, a removal and an append.
            for (std::int32_t then : {2, 3, 6, 0, 2, 1, 2}) {
              BlockRequest t = r;
              t.op = then;
              const std::string tw = w + " then op " + std::to_string(then);
              Same([&] { return BlockOperation(indexed, t); }, [&] { return reference::Block(plain, t); }, tw);
              ASSERT_EQ(indexed.Lines(), plain.lines) << tw;
            }
            if (op != 6) break;
          }
        }
        for (std::int32_t op = 1; op <= 5; ++op) {
          for (float value : {1.0f, 2.5f, -999999.5f}) {
            StoreLines indexed(false);
            indexed.Assign(c.lines);
            reference::ScanStore plain{c.lines};
            const std::string w = what + " data op " + std::to_string(op) + " value " + std::to_string(value);
            Same([&] { return DataMemory2Operation(indexed, op, n, value, code); },
                 [&] { return reference::Data2(plain, op, n, value, code); }, w);
            ASSERT_EQ(indexed.Lines(), plain.lines) << w;
            ASSERT_TRUE(SameContent(indexed, plain.lines)) << w;
            // The store goes on answering after the change.
            SameQueries(indexed, plain.lines, MemKey(n, code), false, w);
            if (HasFatalFailure()) return;
          }
        }
      }
    }
  }
}

// A store of thousands of lines of which most are removed (one by one, by memory, whole) and
// which then grows again by many appends: a store that packs its lines after removals and
// numbers them anew must keep every line, its order and every answer. Lines() and Joined() are
// compared after every step.
TEST(StoreIndex, DataMemoryThroughMassRemovalsAndRegrowth) {
  std::mt19937 rng(15);
  const std::vector<std::int32_t> kNumbers = {20240101, 1, -5, 10000};
  std::vector<std::string> start;
  for (int i = 0; i < 2000; ++i) {
    const std::int32_t n = i % 5 == 0 ? kNumbers[1 + i / 5 % 3] : 20240101;
    start.push_back(MemKey(n, std::to_string(600000 + i % 1200)) + "=" + FixedText(i, 3));
  }
  StoreLines indexed(false);
  reference::ScanStore plain{start};
  indexed.Assign(start);
  int step = 0;
  auto run = [&](std::int32_t op, std::int32_t n, float value, const std::string& code) {
    const std::string what = "step " + std::to_string(step++) + " op " + std::to_string(op) + " n " +
                             std::to_string(n) + " code " + code + " of " + std::to_string(plain.lines.size());
    Same([&] { return DataMemory2Operation(indexed, op, n, value, code); },
         [&] { return reference::Data2(plain, op, n, value, code); }, what);
    ASSERT_EQ(indexed.size(), plain.lines.size()) << what;
    ASSERT_EQ(indexed.Lines(), plain.lines) << what;
    ASSERT_TRUE(SameContent(indexed, plain.lines)) << what;
  };
  auto code = [&](int span) { return std::to_string(600000 + rng() % span); };
  for (int round = 0; round < 3 && !HasFatalFailure(); ++round) {
    // Most lines go one code at a time, then a whole memory, then the rest but a few.
    for (int i = 0; i < 300 && !HasFatalFailure(); ++i) run(3, Pick(rng, kNumbers), 0.0f, code(1200));
    run(4, 20240101, 0.0f, "");
    for (int i = 0; i < 150 && !HasFatalFailure(); ++i) run(3, Pick(rng, kNumbers), 0.0f, code(1200));
    // Many appends of new keys, values changed and read between them.
    for (int i = 0; i < 800 && !HasFatalFailure(); ++i) {
      const std::uint32_t what = rng() % 10;
      if (what < 6) {
        run(1, Pick(rng, kNumbers), static_cast<float>(rng() % 1000) / 4.0f, code(3000));
      } else if (what < 9) {
        run(2, Pick(rng, kNumbers), 0.0f, code(3000));
      } else {
        run(3, Pick(rng, kNumbers), 0.0f, code(3000));
      }
      if (i % 100 == 0) SameQueries(indexed, plain.lines, MemKey(Pick(rng, kNumbers), code(3000)), false, "regrowth");
    }
    if (round == 1) run(5, 0, 0.0f, "");
  }
}

TEST(StoreIndex, BlockMemoryThroughMassRemovalsAndRegrowth) {
  std::mt19937 rng(16);
  const std::vector<std::int32_t> kNumbers = {20240101, 1, -2147483647 - 1, 1000};
  std::vector<std::string> start;
  for (int i = 0; i < 1200; ++i)
    start.push_back(MemKey(kNumbers[i % 7 == 0 ? 1 + i % 3 : 0], std::to_string(600000 + i)));
  StoreLines indexed(true);
  reference::ScanStore plain{start};
  indexed.Assign(start);
  int step = 0;
  auto run = [&](std::int32_t op, std::int32_t n, const std::string& code) {
    BlockRequest r;
    r.op = op;
    r.n = n;
    r.code = code;
    r.lastList = static_cast<float>(n) + 2.0f;
    const std::string what = "step " + std::to_string(step++) + " op " + std::to_string(op) + " n " +
                             std::to_string(n) + " code " + code + " of " + std::to_string(plain.lines.size());
    Same([&] { return BlockOperation(indexed, r); }, [&] { return reference::Block(plain, r); }, what);
    ASSERT_EQ(indexed.size(), plain.lines.size()) << what;
    ASSERT_EQ(indexed.Lines(), plain.lines) << what;
    ASSERT_TRUE(SameContent(indexed, plain.lines)) << what;
  };
  auto code = [&](int span) { return std::to_string(600000 + rng() % span); };
  for (int round = 0; round < 2 && !HasFatalFailure(); ++round) {
    for (int i = 0; i < 1000 && !HasFatalFailure(); ++i) run(0, Pick(rng, kNumbers), code(1200));
    for (int i = 0; i < 700 && !HasFatalFailure(); ++i) {
      const std::uint32_t what = rng() % 10;
      run(what < 6 ? 1 : what < 8 ? 2 : what < 9 ? 6 : 3, Pick(rng, kNumbers), code(2000));
      if (i % 100 == 0) {
        const std::int32_t n = Pick(rng, kNumbers);
        const std::string c = code(2000);
        SameQueries(indexed, plain.lines, MemKey(n, c), true, "regrowth");
        SameBlockQueries(indexed, plain.lines, n, c, "regrowth");
      }
    }
    run(5, 1, "");
    for (int i = 0; i < 300 && !HasFatalFailure(); ++i) run(1, Pick(rng, kNumbers), code(400));
  }
}

// A removal of lines that hold most of the store's text (here lines of hundreds of places), so
// that the index is made again from the lines kept: afterwards every kind of key answers as the
// plain scan, in both stores, with short keys and the ranges asked before (their classes and the
// entry lines kept through it), and again after lines are added and removed.
TEST(StoreIndex, ARemovalOfMostOfTheTextKeepsEveryOtherLineFound) {
  const std::vector<std::string> keys = {"Orv1Orv", "Orv1OrvSH600001", "Orv2Orv", "Orv2OrvSH6", "Orv2OrvSH60",
                                         "Orv2OrvSH600001", "ORV2ORVSH600002", "Orv-5OrvSZ000001", "Orv2OrvSH",
                                         "Orv20240100OrvSH6", "Orv20240100OrvSH600003", "Orv2OrvSH600009"};
  for (const bool block : {true, false}) {
    const std::string value = block ? "" : "=1.500";
    std::vector<std::string> plain;
    for (int i = 0; i < 600; ++i) {
      plain.push_back(Repeat("Orv1", 60) + "OrvSH" + std::to_string(600000 + i) + value);
      if (i % 80 == 0) plain.push_back(MemKey(2, std::to_string(600000 + i / 80)) + value);
    }
    plain.insert(plain.begin() + 7, "Orv2OrvSH6" + value);
    plain.insert(plain.begin() + 90, "orv2orvsh600002" + value + " ");
    plain.insert(plain.begin() + 150, MemKey(-5, "000001") + value + "\t");
    plain.insert(plain.begin() + 200, "x Orv20240100OrvSH600003" + value + " Orv1OrvSH600001");
    plain.push_back(MemKey(20240100, "600003") + value);
    StoreLines s(block);
    s.Assign(plain);
    // Short keys and ranges asked before: the store keeps their lines from here on.
    for (const std::string& key : keys) SameQueries(s, plain, key, block, "as loaded", false);
    if (block) SameBlockQueries(s, plain, 2, "600001", "as loaded");
    const std::vector<StoreLines::Id> ids = s.Holding("Orv1Orv");
    std::vector<std::string> kept;
    for (const std::string& line : plain)
      if (line.find("Orv1Orv") == std::string::npos) kept.push_back(line);
    ASSERT_GT(ids.size(), 550u);
    ASSERT_FALSE(kept.empty());
    s.EraseAll(ids);
    plain = kept;
    // The big buffers the removal let go (the old text among them) wait for the store's saver;
    // freed here, before any query, the store answers from its own.
    StoreLines::Retired retired = s.TakeRetired();
    EXPECT_FALSE(retired.empty());
    EXPECT_TRUE(s.TakeRetired().empty());
    retired.clear();
    ASSERT_EQ(s.Lines(), plain);
    ASSERT_EQ(s.Joined(), JoinLines(plain));
    for (const std::string& key : keys) SameQueries(s, plain, key, block, "after the removal", false);
    if (block) SameBlockQueries(s, plain, 2, "600001", "after the removal");
    const std::string added = MemKey(2, "600009") + value;
    s.Append(added);
    plain.push_back(added);
    const std::vector<StoreLines::Id> first = s.Holding(plain.front());
    ASSERT_FALSE(first.empty());
    s.Erase(first.front());
    plain.erase(plain.begin());
    ASSERT_EQ(s.Lines(), plain);
    for (const std::string& key : keys) SameQueries(s, plain, key, block, "after an append and a removal");
    if (block) SameBlockQueries(s, plain, 2, "600001", "after an append and a removal");
    // Emptied or assigned anew, a store keeps no buffer for a saver: neither what a removal let go
    // nor its own tables.
    std::vector<std::string> again;
    for (int i = 0; i < 20000; ++i) again.push_back(MemKey(1, std::to_string(600000 + i)) + value);
    again.push_back(MemKey(2, "600001") + value);
    s.Assign(again);
    s.EraseAll(s.Holding("Orv1Orv"));
    ASSERT_GT(s.retiredBytes(), 0u);
    s.Assign(again);
    EXPECT_EQ(s.retiredBytes(), 0u);
    s.Clear();
    EXPECT_TRUE(s.TakeRetired().empty());
  }
}

// Short keys asked of a store of codes, whose classes are made from the lines of their tags (and,
// ignoring case, from the lines that hold the key with its tag spelled "Orv".."Orv"), then of the
// same store once a line has places that upper-casing changes, whose classes are made by reading
// every line: both answer as the plain scan, through appends and removals.
TEST(StoreIndex, ShortKeysAreFoundFromTheLinesOfTheirTags) {
  const std::vector<std::string> keys = {"Orv1OrvSH6",        "Orv1OrvSH60", "Orv2OrvSH6", "Orv1OrvSH",
                                         "Orv1OrvSZ0",        "Orv3OrvSH6",  "Orv1OrvSH6\xA3", "Orv20240100OrvSH6",
                                         "Orv-5OrvSZ0"};
  const std::vector<std::string> later = {"Orv1OrvSH7", "Orv2OrvSH60", "Orv1OrvSH61", "Orv3OrvSH60", "Orv20240100OrvSH60",
                                          "Orv-5OrvSZ00"};
  for (const bool block : {true, false}) {
    std::vector<std::string> plain;
    const std::int32_t memories[] = {1, 1, 2, 20240100, -5};
    for (int i = 0; i < 400; ++i) plain.push_back(MemKey(memories[i % 5], std::to_string(600000 + i * 37 % 1000)));
    for (int i = 0; i < 20; ++i) plain.push_back(MemKey(-5, std::to_string(i * 50)));  // Shenzhen codes
    plain.insert(plain.begin() + 10, "\x81Orv1OrvSH6");          // the key after a lead byte: no character starts there
    plain.insert(plain.begin() + 20, "x Orv1OrvSH60=1 Orv2Orv");  // the key inside a line
    plain.insert(plain.begin() + 30, "Orv1OrvSH6\xA3\xC1X");      // a double-byte character after the key
    plain.insert(plain.begin() + 40, "Orv3OrvSZ000001");           // a tag of one line
    StoreLines s(block);
    s.Assign(plain);
    for (const std::string& key : keys) SameQueries(s, plain, key, block, "a store of codes");
    const std::string upperChanges = "Orv1Orvsh6x Orv3Orvsh600000 orv20240100orvsh60";
    s.Append(upperChanges);
    plain.push_back(upperChanges);
    for (const std::string& key : keys) SameQueries(s, plain, key, block, "after a line that upper-casing changes");
    for (const std::string& key : later) SameQueries(s, plain, key, block, "asked after that line");
    for (const StoreLines::Id id : s.Holding("Orv1OrvSH60")) {
      s.Erase(id);
      break;
    }
    plain.erase(plain.begin() + static_cast<std::ptrdiff_t>(PlainHolding(plain, "Orv1OrvSH60").front()));
    for (const std::string& key : keys) SameQueries(s, plain, key, block, "after a removal");
  }
}

// Values of short codes changed again and again in their lines (the value is then part of the
// line's head, so its place moves in the index while its tag and its classes stay): every set, get
// and removal answers as the plain scan, and so do the tag's lines and the short keys after each
// round, the removal of a memory at the end included.
TEST(StoreIndex, ValuesChangedInTheirLinesKeepTheirTagsAndShortKeys) {
  const std::vector<std::string> codes = {"6", "60", "600", "6000", "600000", "", "1", "600001"};
  const std::vector<std::string> keys = {"Orv1Orv", "Orv2Orv", "Orv1OrvSH6", "Orv1OrvSH60", "Orv1OrvSH600",
                                         "Orv1OrvSH6000", "Orv1OrvSH", "Orv2OrvSH6", "Orv1OrvSH6=", "Orv1OrvSZ1",
                                         "Orv20240100Orv", "Orv20240100OrvSH6", "Orv20240100OrvSH60", "Orv-5OrvSH6",
                                         "Orv1OrvSH6=1", "Orv20240100OrvSH6=1"};
  const std::vector<std::int32_t> memories = {1, 2, 20240100, -5};
  const std::vector<float> values = {1.0f, 2.5f, 12.5f, 123456.5f, -3.25f, 0.0f, 1e7f};
  std::mt19937 rng(15);
  std::vector<std::string> plainStart;
  for (int i = 0; i < 200; ++i) plainStart.push_back(MemKey(memories[i % 4], std::to_string(600000 + i)) + "=1.000");
  plainStart.insert(plainStart.begin() + 50, "Orv1OrvSH6=7.000");
  plainStart.insert(plainStart.begin() + 60, "Orv1OrvSH6");
  plainStart.insert(plainStart.begin() + 70, "Orv1OrvSH6=7.000 ");
  plainStart.insert(plainStart.begin() + 80, "x Orv1OrvSH60=2.000");
  StoreLines indexed(false);
  reference::ScanStore plain;
  plain.lines = plainStart;
  indexed.Assign(plain.lines);
  for (const std::string& key : keys) SameQueries(indexed, plain.lines, key, false, "as loaded", false);
  for (int round = 0; round < 40; ++round) {
    for (int step = 0; step < 25; ++step) {
      const std::int32_t op = rng() % 6 == 0 ? 3 : rng() % 3 == 0 ? 2 : 1;
      const std::int32_t n = memories[rng() % memories.size()];
      const float value = values[rng() % values.size()];
      const std::string code = codes[rng() % codes.size()];
      const std::string what = "round " + std::to_string(round) + " op " + std::to_string(op) + " n " +
                               std::to_string(n) + " code " + code;
      Same([&] { return DataMemory2Operation(indexed, op, n, value, code); },
           [&] { return reference::Data2(plain, op, n, value, code); }, what);
      ASSERT_EQ(indexed.Lines(), plain.lines) << what;
    }
    for (const std::string& key : keys)
      SameQueries(indexed, plain.lines, key, false, "round " + std::to_string(round), round % 8 == 0);
  }
  Same([&] { return DataMemory2Operation(indexed, 4, 1, 0.0f, "6"); },
       [&] { return reference::Data2(plain, 4, 1, 0.0f, "6"); }, "removal of memory 1");
  ASSERT_EQ(indexed.Lines(), plain.lines);
  for (const std::string& key : keys) SameQueries(indexed, plain.lines, key, false, "after the removal");
}

// One code on 1,500 lists (more than the sorted vector of a code's lists holds), and on 300 (the
// vector), every other number: the ranges of operation 6 answer as the plain scan while lists are
// removed and added back, the numbers between added (each run of lists grows past its split), most
// removed (the kept entries of no line are then tidied), and all added again. List numbers from 1,
// from a date and from below zero (whose range ends the export takes as absolute values).
TEST(StoreIndex, RangesOfACodeOnManyLists) {
  for (const std::int32_t top : {3000, 600})
    for (const std::int32_t base : {0, 20240000, -5000}) {
      SCOPED_TRACE("list numbers from " + std::to_string(base) + " to " + std::to_string(base + top));
      std::vector<std::string> start;
      for (int n = 1; n <= top; n += 2) start.push_back(MemKey(base + n, "600000"));
      StoreLines indexed(true);
      reference::ScanStore plain{start};
      indexed.Assign(start);
      std::mt19937 rng(77);
      auto run = [&](std::int32_t op, std::int32_t n, float last) {
        BlockRequest r;
        r.op = op;
        r.n = base + n;
        r.code = "600000";
        r.lastList = last;
        const std::string what = "op " + std::to_string(op) + " n " + std::to_string(base + n);
        Same([&] { return BlockOperation(indexed, r); }, [&] { return reference::Block(plain, r); }, what);
      };
      auto ranges = [&] {
        for (int i = 0; i < 20 && !HasFatalFailure(); ++i) {
          const std::int32_t n = static_cast<std::int32_t>(rng() % static_cast<unsigned>(top + 200)) - 100;
          run(6, n, static_cast<float>(base + n + static_cast<std::int32_t>(rng() % (i % 4 == 0 ? 4000 : 300))));
        }
      };
      const std::int32_t most = top / 15 * 14;
      ranges();
      for (int n = 1; n <= top && !HasFatalFailure(); n += 14) run(0, n, 0);  // removed, added back
      for (int n = 1; n <= top && !HasFatalFailure(); n += 14) run(1, n, 0);
      ranges();
      for (int n = 0; n <= top + 1 && !HasFatalFailure(); n += 2) run(1, n, 0);  // the numbers between
      ranges();
      for (int n = -1; n <= most && !HasFatalFailure(); ++n) run(0, n, 0);  // most removed
      ranges();
      for (int n = most; n >= -1 && !HasFatalFailure(); --n) run(1, n, 0);  // all back, in another order
      ranges();
      EXPECT_EQ(indexed.Lines(), plain.lines);
    }
}

// The store's own calls on a big store: Ids taken after the last append stay good through erases
// and replaces, however many; after appends, the store is asked anew. Each line holds a key of its
// own, by which its Id is found.
TEST(StoreIndex, IdsThroughErasesReplacesAndAppends) {
  std::mt19937 rng(1515);
  std::vector<std::string> mirror;
  int serial = 0;
  auto fresh = [&] {
    const std::int32_t n = rng() % 2 ? 20240101 : 7;
    return MemTag(n) + "U" + std::to_string(serial++) + "|" + (rng() % 2 ? "=1.000" : "");
  };
  auto keyOf = [](const std::string& line) { return line.substr(0, line.find('|') + 1); };
  for (int i = 0; i < 2000; ++i) mirror.push_back(fresh());
  StoreLines s(true);
  s.Assign(mirror);
  ASSERT_EQ(s.Lines(), mirror);
  for (int round = 0; round < 4; ++round) {
    // The Ids of most lines, then most of those lines erased, some replaced, in random order.
    std::vector<std::pair<StoreLines::Id, std::string>> held;  // Id and the line's key
    for (const std::string& line : mirror) {
      if (rng() % 10 == 0) continue;
      const std::vector<StoreLines::Id> ids = s.Holding(keyOf(line));
      ASSERT_EQ(ids.size(), 1u) << line;
      held.emplace_back(ids.front(), keyOf(line));
    }
    std::shuffle(held.begin(), held.end(), rng);
    for (std::size_t k = 0; k < held.size(); ++k) {
      const std::string& key = held[k].second;
      const auto at = std::find_if(mirror.begin(), mirror.end(), [&](const std::string& l) {
        return l.size() >= key.size() && l.compare(0, key.size(), key) == 0;
      });
      ASSERT_NE(at, mirror.end());
      if (rng() % 5 == 0) {
        const std::string text = held[k].second + (rng() % 2 ? "=2.500" : "") + Repeat("Orv1", rng() % 3);
        s.Replace(held[k].first, text);
        *at = text;
      } else {
        s.Erase(held[k].first);
        mirror.erase(at);
      }
      if (k % 16 == 0 || k + 1 == held.size()) {
        ASSERT_EQ(s.Lines(), mirror) << "round " << round << " after " << k;
        ASSERT_EQ(s.Joined(), JoinLines(mirror));
      }
    }
    ASSERT_EQ(s.size(), mirror.size());
    // Then many appends, each checked.
    const int appends = 1000 + static_cast<int>(rng() % 1000);
    for (int i = 0; i < appends; ++i) {
      mirror.push_back(fresh());
      s.Append(mirror.back());
      if (i % 16 == 0) {
        ASSERT_EQ(s.Lines(), mirror) << "round " << round << " append " << i;
      }
    }
    ASSERT_EQ(s.Lines(), mirror);
    ASSERT_EQ(s.Joined(), JoinLines(mirror));
    SameQueries(s, mirror, MemTag(20240101), true, "round " + std::to_string(round));
    SameQueries(s, mirror, MemTag(7) + "U1", true, "round " + std::to_string(round));
    SameBlockQueries(s, mirror, 7, "", "round " + std::to_string(round));
    if (HasFatalFailure()) return;
  }
  s.Clear();
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.Joined(), "");
  EXPECT_TRUE(s.Holding(MemTag(7)).empty());
}

}  // namespace
