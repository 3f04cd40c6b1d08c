// The place table against a plain multimap of heads: random inserts, line removals and lookups,
// with few distinct heads (big groups, long probe runs, runs that wrap past the array's end,
// removals from the middle of a group) and with many (growth), compared after every step; and a
// renumbering that keeps the order.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "memory/PlaceTable.h"

namespace {

using orv::PlaceRef;
using orv::PlaceTable;

// Each line position has one head text; a place's head is its line's.
struct Fixture {
  std::vector<std::string> heads;  // by line position
  PlaceTable table;
  std::multimap<std::string, PlaceRef> plain;

  auto Same(const std::string& h) {
    return [this, h](PlaceRef r) { return heads[r.pos] == h; };
  }
  // A hash that makes every head of the same length collide when `collide`.
  static std::uint32_t Hash(const std::string& h, bool collide) {
    return collide ? static_cast<std::uint32_t>(h.size() + 1) : orv::HashHead(h.data(), h.size());
  }
  std::vector<PlaceRef> Found(const std::string& h, bool collide) {
    std::vector<PlaceRef> out;
    table.ForEach(Hash(h, collide), Same(h), [&](PlaceRef r) {
      out.push_back(r);
      return false;
    });
    return out;
  }
  std::vector<PlaceRef> Want(const std::string& h) {
    std::vector<PlaceRef> out;
    auto range = plain.equal_range(h);
    for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(PlaceTable, AgreesWithAMultimapOverRandomSequences) {
  for (const unsigned distinct : {1u, 3u, 40u, 5000u}) {
    for (const bool collide : {false, true}) {
      if (collide && distinct > 40) continue;  // every head in one probe run: kept small
      std::mt19937 rng(distinct * 2 + collide);
      Fixture f;
      const int steps = distinct <= 40 ? 3000 : 20000;
      for (int step = 0; step < steps; ++step) {
        const std::string key = "h" + std::to_string(rng() % distinct);
        if (rng() % 3 != 0 || f.plain.empty()) {
          // A new line with one to three places of the key (later lines, or a line re-added in
          // the middle).
          std::uint32_t pos = static_cast<std::uint32_t>(f.heads.size());
          if (rng() % 5 == 0 && !f.heads.empty()) {
            pos = static_cast<std::uint32_t>(rng() % f.heads.size());
            if (f.heads[pos] != "") continue;  // still in use
            f.heads[pos] = key;
          } else {
            f.heads.push_back(key);
          }
          const unsigned places = 1 + rng() % 3;
          for (unsigned k = 0; k < places; ++k) {
            const PlaceRef r{pos, k * 4};
            f.table.Insert(Fixture::Hash(key, collide), r, f.Same(key));
            f.plain.emplace(key, r);
          }
        } else {
          // Remove a line of the key chosen at random, or one the key does not have.
          std::vector<PlaceRef> have = f.Want(key);
          const std::uint32_t victim = have.empty() ? 0 : have[rng() % have.size()].pos;
          f.table.RemoveLine(Fixture::Hash(key, collide), victim, f.Same(key));
          for (auto it = f.plain.begin(); it != f.plain.end();)
            it = (it->first == key && it->second.pos == victim) ? f.plain.erase(it) : std::next(it);
          if (f.Want(key).empty() || !have.empty()) {
            bool used = false;
            for (const auto& e : f.plain) used |= e.second.pos == victim;
            if (!used && victim < f.heads.size()) f.heads[victim] = "";
          }
        }
        for (const std::string& probe : {key, "h" + std::to_string(rng() % (distinct + 2))})
          ASSERT_EQ(f.Found(probe, collide), f.Want(probe)) << "distinct " << distinct << " step " << step << " " << probe;
      }
      std::size_t heads = 0;
      for (auto it = f.plain.begin(); it != f.plain.end(); it = f.plain.upper_bound(it->first)) ++heads;
      EXPECT_EQ(f.table.heads(), heads);
      // A stop at the first true answer, and a renumbering that keeps the order.
      for (unsigned k = 0; k < std::min(distinct, 50u); ++k) {
        const std::string h = "h" + std::to_string(k);
        int calls = 0;
        const bool any = f.table.ForEach(Fixture::Hash(h, collide), f.Same(h), [&](PlaceRef) { return ++calls == 1; });
        EXPECT_EQ(any, !f.Want(h).empty());
        EXPECT_EQ(calls, f.Want(h).empty() ? 0 : 1);
      }
      std::vector<std::string> moved(f.heads.size() * 2);
      for (std::size_t p = 0; p < f.heads.size(); ++p) moved[p * 2 + 1] = f.heads[p];
      f.table.Renumber([](std::uint32_t p) { return p * 2 + 1; });
      f.heads = moved;
      std::multimap<std::string, PlaceRef> renumbered;
      for (const auto& e : f.plain) renumbered.emplace(e.first, PlaceRef{e.second.pos * 2 + 1, e.second.off});
      f.plain = renumbered;
      for (unsigned k = 0; k < std::min(distinct, 50u); ++k) {
        const std::string h = "h" + std::to_string(k);
        ASSERT_EQ(f.Found(h, collide), f.Want(h)) << h;
      }
      f.table.Clear();
      EXPECT_EQ(f.table.heads(), 0u);
    }
  }
}

}  // namespace
