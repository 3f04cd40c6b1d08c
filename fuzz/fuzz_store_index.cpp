// The indexed store lines against plain scans: the input is a program of loads and operations of
// the block memory and the second data memory, with lines and codes taken from its bytes. Any
// difference in an answer, a change, a save check, a failure, the lines after, or the store's own
// queries for the operation's key and tag (which lines hold them, in which order) aborts.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/reference/store_scan.h"
#include "frame/QualifyCode.h"
#include "frame/textparse.h"
#include "memory/BlockMemory.h"
#include "memory/DataMemory.h"
#include "memory/MemoryStores.h"
#include "memory/StoreLines.h"

namespace {

using namespace orv;

class Reader {
 public:
  Reader(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
  bool more() const { return i_ < n_; }
  std::uint8_t byte() { return i_ < n_ ? d_[i_++] : 0; }
  // A text of up to 31 pieces, no NUL (the host's texts end at one). Bytes 0x01-0x07 and
  // 0x10-0x17 stand for the pieces a store's lines are made of, so short inputs reach keys and
  // tags of every width; 0x18 is a run of "Orv1" as long as the next byte says, 0x19 the tag of
  // a number that follows, 0x1A a run of whole keys. Every other byte stands for itself.
  std::string text() {
    static const char* const kPieces[] = {"Orv", "orv", "ORV", "Orv1Orv", "SH600000", "=1.500", "Orv-1Orv"};
    static const char* const kWide[] = {"Orv20240101Orv", "Orv1240101Orv", "Orv-2147483648Orv", "Orv2147483647Orv",
                                        "Orv-5Orv",       "Orv10000Orv",   "SH6",               "  "};
    std::string s;
    const std::size_t len = byte() % 32;
    for (std::size_t k = 0; k < len && more(); ++k) {
      const std::uint8_t b = byte();
      if (b == 0) continue;
      if (b <= 7) {
        s += kPieces[b - 1];
      } else if (b >= 0x10 && b <= 0x17) {
        s += kWide[b - 0x10];
      } else if (b == 0x18) {
        std::size_t r = 1 + byte() % 255;
        if (byte() & 1) r += 45;  // up to 300 places
        for (; r > 0; --r) s += "Orv1";
      } else if (b == 0x19) {
        s += MemTag(number());
      } else if (b == 0x1A) {
        const std::string key = MemKey(number(), "600000");
        for (std::size_t r = 1 + byte() % 64; r > 0; --r) s += key;
      } else {
        s.push_back(static_cast<char>(b));
      }
    }
    return s;
  }
  std::int32_t number() {
    static const std::int32_t kSmall[] = {0, 1, 2, 3, 11, -1, -2, 2147483647};
    static const std::int32_t kWide[] = {1000,     10000,       1240101,  20240101,   20240100,  2024010,
                                         -5,       -2147483647 - 1, 99999, 123456789, 1234567890, 202401010,
                                         -10000,   -20240101,   12,       123};
    const std::uint8_t b = byte();
    if (b < 128) return kSmall[b % 8];
    if (b < 200) return kWide[b % 16];
    std::int32_t v = 0;
    for (int k = 0; k < 4; ++k) v = static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << 8 | byte());
    return v;
  }
  float value() {
    static const float kValues[] = {1.5f, 2.5f, 0.0f, -999999.5f, -999999.0f, 1e30f, NAN, -1000000.0f};
    return kValues[byte() % 8];
  }

 private:
  const std::uint8_t* d_;
  std::size_t n_;
  std::size_t i_ = 0;
};

void Check(bool ok) {
  if (!ok) std::abort();
}

template <class A, class B>
void Same(A indexed, B plain) {
  Check(reference::Same(reference::Try(indexed), reference::Try(plain)));
}

// The store's queries for key against the plain lines. The lines Holding names are told apart by
// replacing each with a marker and reading the lines, then writing each back.
void SameQueries(StoreLines& s, const std::vector<std::string>& plain, const std::string& key, bool block) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < plain.size(); ++i)
    if (plain[i].find(key) != std::string::npos) at.push_back(i);
  const std::vector<StoreLines::Id> ids = s.Holding(key);
  Check(ids.size() == at.size());
  StoreLines::Id first = 0;
  std::string_view text;
  Check(s.FirstHolding(key, first, &text) == !at.empty());
  if (!at.empty()) Check(first == ids.front() && text == plain[at.front()]);
  if (block) {
    reference::ScanStore scan{plain};
    Check(s.WholeTextContainsCaseless(key) == reference::WholeTextContains(scan, key));
  }
  std::vector<std::string> expected = plain;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    expected[at[k]] = "\x02marker\x03" + std::to_string(k);
    s.Replace(ids[k], expected[at[k]]);
  }
  Check(s.Lines() == expected);
  // Asked again while the lines are replaced, the store answers from what they hold now.
  std::size_t markedFirst = expected.size(), markedHolding = 0;
  for (std::size_t i = 0; i < expected.size(); ++i)
    if (expected[i].find(key) != std::string::npos) {
      if (markedHolding++ == 0) markedFirst = i;
    }
  Check(s.Holding(key).size() == markedHolding);
  Check(s.FirstHolding(key, first, &text) == (markedHolding != 0));
  if (markedHolding != 0) Check(text == expected[markedFirst]);
  if (block) {
    reference::ScanStore scan{expected};
    Check(s.WholeTextContainsCaseless(key) == reference::WholeTextContains(scan, key));
  }
  for (std::size_t k = 0; k < ids.size(); ++k) s.Replace(ids[k], plain[at[k]]);
  Check(s.Lines() == plain);
}

void SameBlockQueries(const StoreLines& s, const std::vector<std::string>& plain, std::int32_t n,
                      const std::string& code, std::int64_t hi) {
  const std::string tag = MemTag(n);
  std::size_t holding = 0;
  for (const auto& l : plain) holding += l.find(tag) != std::string::npos ? 1 : 0;
  Check(s.LinesHoldingTag(tag) == holding);
  const std::string qualified = QualifyCode(code);
  std::size_t entries = 0;
  for (const auto& l : plain) {
    std::int64_t m;
    if (reference::EntryListNumber(l, qualified, m) && m >= n && m <= hi) ++entries;
  }
  Check(s.EntryLines(qualified, n, hi) == entries);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  const bool block = in.byte() & 1;
  StoreLines indexed(block);
  reference::ScanStore plain;
  while (in.more()) {
    const std::uint8_t what = in.byte();
    if (what % 5 == 0) {
      // A line as a file gives it (no CR, LF or NUL), appended by a load.
      std::string line = in.text();
      for (char& c : line)
        if (c == '\r' || c == '\n') c = 'x';
      plain.lines.push_back(line);
      indexed.Assign(plain.lines);
      continue;
    }
    const std::int32_t op = static_cast<std::int32_t>(in.byte() % 9) - 1;
    const std::int32_t n = in.number();
    const std::string code = Trim(in.text());
    if (block) {
      BlockRequest r;
      r.op = op;
      r.n = n;
      r.code = code;
      r.lastList = static_cast<float>(in.number());
      r.window = in.value();
      Same([&] { return BlockOperation(indexed, r); }, [&] { return reference::Block(plain, r); });
      Check(indexed.Lines() == plain.lines);
      SameQueries(indexed, plain.lines, MemKey(n, code), true);
      SameQueries(indexed, plain.lines, MemTag(n), true);
      SameBlockQueries(indexed, plain.lines, n, code, static_cast<std::int64_t>(n) + (what & 7));
    } else {
      const float v = in.value();
      Same([&] { return DataMemory2Operation(indexed, op, n, v, code); },
           [&] { return reference::Data2(plain, op, n, v, code); });
      Check(indexed.Lines() == plain.lines);
      SameQueries(indexed, plain.lines, MemKey(n, code), false);
    }
    Check(indexed.Lines() == plain.lines);
    const std::string joined = JoinLines(plain.lines);
    Check(indexed.Joined() == joined);
    Check(indexed.JoinedSize() == joined.size());
    Check(indexed.size() == plain.lines.size() && indexed.empty() == plain.lines.empty());
  }
  return 0;
}
