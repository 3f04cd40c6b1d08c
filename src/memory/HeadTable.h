// A hash multiset of fixed 16-byte heads with a value each, in one flat array: open addressing
// with linear probing, at most half full. An entry sits at or after the home slot of its head and
// before the first empty slot after that home, so a lookup reads the slots from the home to the
// first empty one, most often one cache line. A removal moves the later entries of the run back
// into the hole, so no run is ever broken by it and no tombstone is left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "frame/bytes.h"

namespace orv {

struct Head16 {
  char bytes[16];
  bool operator==(const Head16& o) const { return SameBytes(bytes, o.bytes, sizeof bytes); }
};

// The mix of a head's two halves: every byte reaches every bit of the result.
inline std::uint32_t HashHead16(const Head16& h) {
  std::uint64_t a, b;
  std::memcpy(&a, h.bytes, 8);
  std::memcpy(&b, h.bytes + 8, 8);
  std::uint64_t x = a * 0x9E3779B97F4A7C15ull ^ b;
  x ^= x >> 32;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 29;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 32;
  return static_cast<std::uint32_t>(x);
}

template <class Value>
class HeadTable {
 public:
  HeadTable() = default;
  HeadTable(const HeadTable&) = delete;
  HeadTable& operator=(const HeadTable&) = delete;
  HeadTable(HeadTable&&) noexcept = default;

  std::size_t size() const { return count_; }

  void Insert(const Head16& head, const Value& value) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    Place(Slot{head, Stamp(head), value});
    ++count_;
  }

  // Removes one entry of head for which match(value) holds; whether there was one.
  template <class Match>
  bool EraseOne(const Head16& head, Match match) {
    if (count_ == 0) return false;
    const std::uint32_t stamp = Stamp(head);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = stamp & mask; slots_[i].stamp != 0; i = (i + 1) & mask) {
      if (slots_[i].stamp != stamp || !(slots_[i].head == head) || !match(slots_[i].value)) continue;
      Vacate(i);
      --count_;
      return true;
    }
    return false;
  }

  // Calls f(value) for every entry of head until f answers true; whether it did.
  template <class F>
  bool ForEach(const Head16& head, F f) const {
    if (count_ == 0) return false;
    const std::uint32_t stamp = Stamp(head);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = stamp & mask; slots_[i].stamp != 0; i = (i + 1) & mask)
      if (slots_[i].stamp == stamp && slots_[i].head == head && f(slots_[i].value)) return true;
    return false;
  }

  // A new array in place of the old one gives its memory back.
  void Clear() {
    std::vector<Slot>().swap(slots_);
    count_ = 0;
  }

 private:
  struct Slot {
    Head16 head;
    std::uint32_t stamp;  // the head's hash, never 0; 0 marks an empty slot
    Value value;
  };

  static std::uint32_t Stamp(const Head16& h) {
    const std::uint32_t s = HashHead16(h);
    return s != 0 ? s : 1;
  }

  void Place(const Slot& s) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = s.stamp & mask;
    while (slots_[i].stamp != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }

  void Grow() {
    std::vector<Slot> old(slots_.empty() ? 16 : slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& s : old)
      if (s.stamp != 0) Place(s);
  }

  // Empties slot i, moving back each later entry of the run whose home does not lie after i.
  void Vacate(std::size_t i) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t j = (i + 1) & mask; slots_[j].stamp != 0; j = (j + 1) & mask) {
      const std::size_t home = slots_[j].stamp & mask;
      // The entry at j may fill the hole at i unless its home lies cyclically in (i, j].
      const bool homeBetween = i <= j ? (i < home && home <= j) : (i < home || home <= j);
      if (homeBetween) continue;
      slots_[i] = slots_[j];
      i = j;
    }
    slots_[i].stamp = 0;
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace orv
