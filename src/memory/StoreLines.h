// The lines of MemBlk or MemData2 in store order, with an index that finds the lines holding a key
// without reading every line.
//
// The keys the memory functions look for are a MemTag ("Orv", an optional "-", digits, "Orv")
// followed by any text, and a line holds a key when the key occurs anywhere in it. Every place in a
// line where "Orv", an optional "-", at least one digit and "Orv" stand (overlapping places
// included) is indexed by the rest of the line from that place on. A key occurs at a position of a
// line exactly when that position is such a place and the rest of the line from there begins with
// the key, so the lines holding a key are the lines of the index range of rests that begin with it
// (a sorted index answers prefix queries: a key of a short code is held by the lines of longer ones).
//
// The index keeps of each rest its first kHead bytes (all of it when shorter), in two forms: hashed,
// for a key at least that long (every key of a six-digit code), which is held by the lines whose
// rest in the key's bucket begins with it; and sorted, for a shorter key, which is held by the lines
// whose head begins with it, one range of the sorted heads. A place is known by its line and its
// offset, so a line whose text changes after the heads of its places (a value replaced) needs no
// change of the index.
//
// Lines carry rising numbers (Id) and store order is their order, since lines are only appended,
// replaced in place or removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "memory/HeadTable.h"

namespace orv {

class StoreLines {
  struct Record;

 public:
  using Id = std::uint64_t;

  // blockIndexes: MemBlk's extra indexes, the case-insensitive one (its append test ignores letter
  // case), lines per tag (its count) and whole entry lines per stock and list number (its range
  // test).
  explicit StoreLines(bool blockIndexes) : blockIndexes_(blockIndexes) {}
  StoreLines(const StoreLines&) = delete;
  StoreLines& operator=(const StoreLines&) = delete;
  StoreLines(StoreLines&&) noexcept = default;  // the loader builds a store apart and moves it in

  void Assign(std::vector<std::string> lines);
  void Clear();
  std::size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }

  // Store order.
  std::vector<std::string> Lines() const;
  // Every line followed by CR LF: the store file's content.
  std::string Joined() const;

  // A line as a search gives it, to be replaced without another search; valid until the store
  // next changes.
  class LineRef {
   public:
    Id id() const;

   private:
    friend class StoreLines;
    explicit LineRef(const Record* r) : r_(r) {}
    const Record* r_;
  };

  Id Append(std::string_view line);
  void Replace(Id id, std::string_view line);
  void Replace(LineRef line, std::string_view text);
  void Erase(Id id);
  const std::string& Line(Id id) const { return lines_.at(id).text; }

  // The lines that hold key, in store order. A key that does not begin with a tag is looked for
  // line by line.
  std::vector<Id> Holding(std::string_view key) const;
  // Whether pred(line, line's text) holds for some line that holds key; the lines are asked in no
  // set order, a line once for each of its places that the key begins.
  template <class Pred>
  bool AnyHolding(std::string_view key, Pred pred) const;
  // The first line that holds key, and its text when line is given; false when none does.
  bool FirstHolding(std::string_view key, Id& id, const std::string** line = nullptr) const;

  // MemBlk only (blockIndexes):
  // Whether the store's whole text (every line followed by CR LF) contains key, ignoring letter
  // case under the code page's upper-casing; a match never starts on the second byte of a
  // double-byte character.
  bool WholeTextContainsCaseless(std::string_view key) const;
  // How many lines hold the tag (case-sensitive).
  std::size_t LinesHoldingTag(const std::string& tag) const;
  // How many lines are exactly "Orv" m "Orv" qualified for some m from lo to hi.
  std::size_t EntryLines(const std::string& qualified, std::int64_t lo, std::int64_t hi) const;

  // Whether text begins with "Orv" (or `orv` as given), an optional "-", digits and "Orv" again;
  // the length of that tag.
  static std::size_t TagLength(std::string_view text, const char* orv = "Orv");

 private:
  struct Record {
    static constexpr std::uint32_t kNoOnlyPlace = 0xFFFFFFFFu;
    Id id = 0;
    std::string text;
    std::string upper;                        // blockIndexes only: the line upper-cased on its own
    std::uint32_t onlyPlace = kNoOnlyPlace;   // the offset of the line's one place, if it has one
  };
  void ReplaceRecord(Record& l, std::string_view line);
  static constexpr std::size_t kHead = 15;

  // The places of the lines, in one of their texts (the line itself, or upper-cased).
  class Places {
   public:
    explicit Places(std::string Record::*text) : text_(text) {}
    void Add(const Record& r, Id id, std::size_t offset);
    void Remove(const Record& r, Id id, std::size_t offset);
    void Clear();
    // Calls f(id, record) for every place whose rest begins with key, until f answers true;
    // whether it did.
    template <class F>
    bool ForEach(std::string_view key, F f) const;

   private:
    struct Head {
      Head() = default;
      explicit Head(std::string_view rest) : len(static_cast<std::uint8_t>(rest.size() < kHead ? rest.size() : kHead)) {
        std::memcpy(bytes, rest.data(), len);
      }
      std::string_view view() const { return std::string_view(bytes, len); }
      bool operator==(const Head& o) const { return view() == o.view(); }
      // The table's form of a head of kHead bytes (every byte of which is set), its length last.
      Head16 Whole() const {
        Head16 h;
        std::memcpy(h.bytes, this, sizeof h.bytes);
        return h;
      }
      char bytes[kHead];
      std::uint8_t len = 0;
    };
    static_assert(sizeof(Head) == sizeof(Head16), "a head and its length fill the table's 16 bytes");
    // Where a place of a hashed head stands: its line (which knows its number) and offset.
    struct Spot {
      const Record* line;
      std::uint32_t offset;
    };
    struct Place {
      Head head;
      Id id;
      std::uint32_t offset;
      const Record* line;
    };
    struct ByHead {
      bool operator()(const Place& a, const Place& b) const {
        const int c = a.head.view().compare(b.head.view());
        if (c != 0) return c < 0;
        return a.id != b.id ? a.id < b.id : a.offset < b.offset;
      }
    };
    // The place of line r at offset, its head taken from the text this index is of.
    Place At(const Record& r, Id id, std::size_t offset) const;

    std::string Record::*text_;
    std::set<Place, ByHead> sorted_;                       // every place, by head
    HeadTable<Spot> hashed_;                                 // the places of rests of kHead bytes or more
  };

  void Index(Id id, Record& l);
  void Unindex(Id id, const Record& l);
  bool LooksLineByLine(std::string_view key, std::vector<Id>* all, Id* first) const;
  bool CaselessByLines(const std::string& upperKey) const;

  const bool blockIndexes_;
  std::map<Id, Record> lines_;
  Id next_ = 1;
  Places places_{&Record::text};        // the places of the lines
  Places upperPlaces_{&Record::upper};  // the same over the upper-cased lines, at character starts only
  std::unordered_map<std::string, std::size_t> tagLines_;
  // qualified code -> list number -> how many lines are that entry
  std::unordered_map<std::string, std::map<std::int32_t, std::uint32_t>> entries_;
  std::size_t leadEnded_ = 0;  // lines whose last byte is a lead byte
};

template <class F>
bool StoreLines::Places::ForEach(std::string_view key, F f) const {
  if (key.size() >= kHead) {
    // The bucket's head is the key's first bytes: a key of just that length needs no more.
    return hashed_.ForEach(Head(key).Whole(), [&](const Spot& p) {
      if (key.size() > kHead) {
        const std::string_view rest = std::string_view(p.line->*text_).substr(p.offset);
        if (rest.size() < key.size() || rest.compare(0, key.size(), key) != 0) return false;
      }
      return f(p.line->id, *p.line);
    });
  }
  Place from;
  from.head = Head(key);
  from.id = 0;
  from.offset = 0;
  for (auto it = sorted_.lower_bound(from); it != sorted_.end(); ++it) {
    const std::string_view head = it->head.view();
    if (head.size() < key.size() || head.compare(0, key.size(), key) != 0) break;
    if (f(it->id, *it->line)) return true;
  }
  return false;
}

template <class Pred>
bool StoreLines::AnyHolding(std::string_view key, Pred pred) const {
  if (TagLength(key) == 0) {
    for (const auto& e : lines_)
      if (e.second.text.find(key) != std::string::npos && pred(LineRef(&e.second), e.second.text)) return true;
    return false;
  }
  return places_.ForEach(key, [&pred](Id, const Record& r) { return pred(LineRef(&r), r.text); });
}

inline StoreLines::Id StoreLines::LineRef::id() const { return r_->id; }

}  // namespace orv
