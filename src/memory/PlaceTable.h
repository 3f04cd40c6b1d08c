// A hash table from heads to the places that have them, each head's places in store order.
//
// The table holds no head bytes: the heads are in the lines, and the caller says by a predicate
// whether the place a slot stands for has the head looked for. A slot holds the head's hash and
// either its one place or the number of a group, a vector of its places sorted by line and offset,
// so a head shared by ten thousand places costs one slot and adding or removing one of its places
// costs a search of its group, not of the table. Open addressing with linear probing, at most
// three quarters full; a removal moves the later slots of the run back into the hole, so no
// tombstone is left, and growing rehashes from the kept hashes without reading a line.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace orv {

// A place: a line, by its position in the store, and the offset of the place in it.
struct PlaceRef {
  std::uint32_t pos;
  std::uint32_t off;
  bool operator<(const PlaceRef& o) const { return pos != o.pos ? pos < o.pos : off < o.off; }
  bool operator==(const PlaceRef& o) const { return pos == o.pos && off == o.off; }
};

// The hash of a head's bytes, never 0 (0 marks an empty slot). The bytes are read as whole words
// with no loop over single bytes: the last word overlaps the one before it, and a head of fewer
// than 8 bytes is read as two 4-byte words or three single bytes that overlap likewise. Heads of
// different lengths differ in the length mixed in first.
inline std::uint32_t HashHead(const char* s, std::size_t n) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  std::uint64_t w;
  if (n >= 8) {
    const char* const last = s + n - 8;
    for (; s < last; s += 8) {
      std::memcpy(&w, s, 8);
      h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
      h ^= h >> 31;
    }
    std::memcpy(&w, last, 8);
  } else if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    w = a | (static_cast<std::uint64_t>(b) << 32);
  } else if (n != 0) {
    const auto byte = [s](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i])); };
    w = byte(0) | (byte(n / 2) << 8) | (byte(n - 1) << 16);
  } else {
    w = 0;
  }
  h = (h ^ w) * 0x94D049BB133111EBull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  const std::uint32_t r = static_cast<std::uint32_t>(h);
  return r != 0 ? r : 1;
}

// A place to be added by InsertAll, with its head's hash.
struct PlaceItem {
  std::uint32_t hash;
  PlaceRef place;
  std::uint32_t head;  // what the caller keeps of the head to compare it (its length)
};

class PlaceTable {
 public:
  PlaceTable() = default;
  PlaceTable(const PlaceTable&) = delete;
  PlaceTable& operator=(const PlaceTable&) = delete;
  PlaceTable(PlaceTable&&) noexcept = default;

  // About the bytes the table has taken.
  std::size_t bytes() const {
    std::size_t b = slots_.capacity() * sizeof(Slot) + groups_.capacity() * sizeof(groups_[0]) +
                    free_.capacity() * sizeof(free_[0]);
    for (const auto& g : groups_) b += g.capacity() * sizeof(PlaceRef);
    return b;
  }

  // How many distinct heads the table holds.
  std::size_t heads() const { return used_; }

  // Room for n heads without growing.
  void Reserve(std::size_t n) {
    std::size_t cap = slots_.empty() ? 16 : slots_.size();
    while (n * 4 > cap * 3) cap *= 2;
    if (cap > slots_.size()) Rehash(cap);
  }

  // Adds place p of the head whose hash is hash; same(place) answers whether a place has that head.
  template <class Same>
  void Insert(std::uint32_t hash, PlaceRef p, Same same) {
    if (!slots_.empty()) {
      if (Slot* s = Find(hash, same)) {
        AddTo(*s, p);
        return;
      }
    }
    if ((used_ + 1) * 4 > slots_.size() * 3) Rehash(slots_.empty() ? 16 : slots_.size() * 2);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i].hash != 0) i = (i + 1) & mask;
    slots_[i] = Slot{hash, p.pos, p.off};
    ++used_;
  }

  // Calls f(item) for many items at once (a store's load), sorted by the slot where each item's
  // head is looked for first, after room was made for `heads` more heads: the table is then read
  // and filled from one end to the other instead of at a slot anywhere for each. items is emptied.
  template <class F>
  void ForEachInSlotOrder(std::vector<PlaceItem>& items, std::size_t heads, F f) {
    Reserve(used_ + std::min(heads, items.size()));
    if (items.empty()) return;
    const std::size_t cap = slots_.size();
    if (cap <= (1u << 15)) {
      // A table that stays in the processor's cache (many places of few heads) gains nothing.
      for (const PlaceItem& it : items) f(it);
      items.clear();
      return;
    }
    std::size_t buckets = cap < 65536 ? cap : 65536;
    int shift = 0;
    while ((buckets << shift) < cap) ++shift;
    std::vector<std::uint32_t> start(buckets + 1, 0);
    for (const PlaceItem& it : items) ++start[((it.hash & (cap - 1)) >> shift) + 1];
    for (std::size_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
    std::vector<PlaceItem> sorted(items.size());
    for (const PlaceItem& it : items) sorted[start[(it.hash & (cap - 1)) >> shift]++] = it;
    items.clear();  // kept for the caller's next chunk
    for (const PlaceItem& it : sorted) f(it);
  }

  // Adds many places at once, in slot order; same(item, place) answers whether the item's head is
  // the place's; heads: about how many distinct heads the items have (many places may share one).
  template <class Same>
  void InsertAll(std::vector<PlaceItem>& items, std::size_t heads, Same same) {
    ForEachInSlotOrder(items, heads, [&](const PlaceItem& it) {
      Insert(it.hash, it.place, [&](PlaceRef r) { return same(it, r); });
    });
  }

  // A table much bigger than its heads need (room made for a load's many heads, most of which went
  // elsewhere) is made smaller.
  void ShrinkToFit() {
    std::size_t cap = 16;
    while (used_ * 4 > cap * 3) cap *= 2;
    if (cap * 4 <= slots_.size()) Rehash(cap);
  }

  // Removes every place of line pos that has the head; nothing when it has none.
  template <class Same>
  void RemoveLine(std::uint32_t hash, std::uint32_t pos, Same same) {
    if (slots_.empty()) return;
    Slot* s = Find(hash, same);
    if (s == nullptr) return;
    if (s->b != kGroup) {
      if (s->a == pos) Vacate(static_cast<std::size_t>(s - slots_.data()));
      return;
    }
    std::vector<PlaceRef>& g = groups_[s->a];
    const auto from = std::lower_bound(g.begin(), g.end(), PlaceRef{pos, 0});
    auto to = from;
    while (to != g.end() && to->pos == pos) ++to;
    if (from == to) return;
    g.erase(from, to);
    if (g.size() > 1) return;
    const std::uint32_t group = s->a;
    if (g.size() == 1) {
      s->a = g[0].pos;
      s->b = g[0].off;
    } else {
      Vacate(static_cast<std::size_t>(s - slots_.data()));
    }
    std::vector<PlaceRef>().swap(groups_[group]);
    free_.push_back(group);
  }

  // Calls f(place) for the places of the head in store order until f answers true; whether it did.
  template <class Same, class F>
  bool ForEach(std::uint32_t hash, Same same, F f) const {
    if (used_ == 0) return false;
    const Slot* s = const_cast<PlaceTable*>(this)->Find(hash, same);
    if (s == nullptr) return false;
    if (s->b != kGroup) return f(PlaceRef{s->a, s->b});
    for (const PlaceRef& p : groups_[s->a])
      if (f(p)) return true;
    return false;
  }

  // Gives every place the line position renumber(pos); renumber keeps the order of positions.
  template <class To>
  void Renumber(To renumber) {
    for (Slot& s : slots_) {
      if (s.hash == 0) continue;
      if (s.b != kGroup) {
        s.a = renumber(s.a);
      } else {
        for (PlaceRef& p : groups_[s.a]) p.pos = renumber(p.pos);
      }
    }
  }

  // New arrays in place of the old ones give their memory back.
  void Clear() {
    std::vector<Slot>().swap(slots_);
    std::vector<std::vector<PlaceRef>>().swap(groups_);
    std::vector<std::uint32_t>().swap(free_);
    used_ = 0;
  }

 private:
  static constexpr std::uint32_t kGroup = 0xFFFFFFFFu;
  // hash 0: empty. b == kGroup: a is a group's number; otherwise the one place {a, b}.
  struct Slot {
    std::uint32_t hash;
    std::uint32_t a;
    std::uint32_t b;
  };

  PlaceRef First(const Slot& s) const { return s.b != kGroup ? PlaceRef{s.a, s.b} : groups_[s.a].front(); }

  template <class Same>
  Slot* Find(std::uint32_t hash, Same& same) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask; slots_[i].hash != 0; i = (i + 1) & mask)
      if (slots_[i].hash == hash && same(First(slots_[i]))) return &slots_[i];
    return nullptr;
  }

  void AddTo(Slot& s, PlaceRef p) {
    if (s.b != kGroup) {
      const PlaceRef one{s.a, s.b};
      std::uint32_t group;
      if (!free_.empty()) {
        group = free_.back();
        free_.pop_back();
      } else {
        group = static_cast<std::uint32_t>(groups_.size());
        groups_.emplace_back();
      }
      std::vector<PlaceRef>& g = groups_[group];
      g.reserve(2);
      if (one < p) {
        g.push_back(one);
        g.push_back(p);
      } else {
        g.push_back(p);
        g.push_back(one);
      }
      s.a = group;
      s.b = kGroup;
      return;
    }
    std::vector<PlaceRef>& g = groups_[s.a];
    if (g.back() < p) {
      g.push_back(p);  // the usual case: a new line comes last
    } else {
      g.insert(std::lower_bound(g.begin(), g.end(), p), p);
    }
  }

  void Rehash(std::size_t cap) {
    std::vector<Slot> old(cap, Slot{0, 0, 0});
    old.swap(slots_);
    const std::size_t mask = cap - 1;
    for (const Slot& s : old) {
      if (s.hash == 0) continue;
      std::size_t i = s.hash & mask;
      while (slots_[i].hash != 0) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  // Empties slot i, moving back each later slot of the run whose home does not lie after i.
  void Vacate(std::size_t i) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t j = (i + 1) & mask; slots_[j].hash != 0; j = (j + 1) & mask) {
      const std::size_t home = slots_[j].hash & mask;
      const bool homeBetween = i <= j ? (i < home && home <= j) : (i < home || home <= j);
      if (homeBetween) continue;
      slots_[i] = slots_[j];
      i = j;
    }
    slots_[i].hash = 0;
    --used_;
  }

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  std::vector<std::vector<PlaceRef>> groups_;
  std::vector<std::uint32_t> free_;
};

}  // namespace orv
