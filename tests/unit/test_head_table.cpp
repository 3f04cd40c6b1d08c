// The flat head table against a plain multimap: random inserts, removals and lookups, with few
// distinct heads (long runs of one head, runs that wrap past the array's end, removals from the
// middle of a run) and with many (growth), compared after every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "memory/HeadTable.h"

namespace {

using orv::Head16;
using orv::HeadTable;

Head16 HeadOf(unsigned n) {
  Head16 h;
  std::memset(h.bytes, 'x', sizeof h.bytes);
  for (int i = 0; i < 8 && n != 0; ++i, n /= 10) h.bytes[14 - i] = static_cast<char>('0' + n % 10);
  h.bytes[15] = 15;
  return h;
}

std::vector<unsigned> Found(const HeadTable<unsigned>& t, const Head16& h) {
  std::vector<unsigned> out;
  t.ForEach(h, [&](unsigned v) {
    out.push_back(v);
    return false;
  });
  std::sort(out.begin(), out.end());
  return out;
}

TEST(HeadTable, AgreesWithAMultimapOverRandomSequences) {
  for (const unsigned distinct : {1u, 3u, 40u, 5000u}) {
    std::mt19937 rng(distinct);
    HeadTable<unsigned> table;
    std::multimap<unsigned, unsigned> plain;
    unsigned next = 0;
    // Few heads make long runs, each lookup reading the whole run: fewer steps there.
    const int steps = distinct <= 40 ? 3000 : 20000;
    for (int step = 0; step < steps; ++step) {
      const unsigned key = static_cast<unsigned>(rng() % distinct);
      const Head16 h = HeadOf(key);
      if (rng() % 3 != 0 || plain.empty()) {
        table.Insert(h, next);
        plain.emplace(key, next);
        ++next;
      } else {
        // Remove one value of the key chosen at random (or one that is not there).
        auto range = plain.equal_range(key);
        std::vector<unsigned> values;
        for (auto it = range.first; it != range.second; ++it) values.push_back(it->second);
        const unsigned victim = values.empty() ? next + 1 : values[rng() % values.size()];
        const bool erased = table.EraseOne(h, [&](unsigned v) { return v == victim; });
        ASSERT_EQ(erased, !values.empty()) << "step " << step;
        for (auto it = range.first; it != range.second; ++it)
          if (it->second == victim) {
            plain.erase(it);
            break;
          }
      }
      ASSERT_EQ(table.size(), plain.size());
      // The touched key and one other, each compared whole.
      for (const unsigned probe : {key, static_cast<unsigned>(rng() % (distinct + 2))}) {
        std::vector<unsigned> want;
        auto range = plain.equal_range(probe);
        for (auto it = range.first; it != range.second; ++it) want.push_back(it->second);
        std::sort(want.begin(), want.end());
        ASSERT_EQ(Found(table, HeadOf(probe)), want) << "distinct " << distinct << " step " << step << " key " << probe;
      }
    }
    // Every key at the end, and a stop at the first true answer.
    for (unsigned k = 0; k < std::min(distinct, 200u); ++k) {
      const std::size_t want = plain.count(k);
      ASSERT_EQ(Found(table, HeadOf(k)).size(), want);
      int calls = 0;
      const bool any = table.ForEach(HeadOf(k), [&](unsigned) { return ++calls == 1; });
      EXPECT_EQ(any, want > 0);
      EXPECT_EQ(calls, want > 0 ? 1 : 0);
    }
  }
}

TEST(HeadTable, HeadsDifferingInAnyByteAreDistinct) {
  HeadTable<int> table;
  Head16 base;
  std::memset(base.bytes, 'a', sizeof base.bytes);
  table.Insert(base, -1);
  for (int i = 0; i < 16; ++i) {
    Head16 h = base;
    h.bytes[i] = 'b';
    table.Insert(h, i);
  }
  for (int i = 0; i < 16; ++i) {
    Head16 h = base;
    h.bytes[i] = 'b';
    std::vector<int> got;
    table.ForEach(h, [&](int v) {
      got.push_back(v);
      return false;
    });
    EXPECT_EQ(got, std::vector<int>{i}) << "byte " << i;
  }
  table.Clear();
  EXPECT_EQ(table.size(), 0u);
  EXPECT_FALSE(table.ForEach(base, [](int) { return true; }));
}

}  // namespace
