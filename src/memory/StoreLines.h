// The lines of MemBlk or MemData2 in store order, with an index that finds the lines holding a key
// without reading every line.
//
// The keys the memory functions look for are a MemTag ("Orv", an optional "-", digits, "Orv")
// followed by a qualified code, and a line holds a key when the key occurs anywhere in it. Every
// place in a line where "Orv", an optional "-", at least one digit and "Orv" stand (overlapping
// places included) is a place of the line; a key occurs at a position exactly when that position
// is a place with the key's own tag and the rest of the line after the tag begins with the rest of
// the key (a tag's digits end where its second "Orv" begins, so no other tag can stand there).
//
// A place's head is its tag and the kAfterTag bytes after it (fewer where the line ends first), so
// heads are as distinct as the codes whatever the memory number's length. The places table finds,
// in store order, the lines that have a head, each at the head's first place in it (a line of
// hundreds of places that repeat a few heads costs a few entries); a key whose rest is at least
// kAfterTag bytes (every key of a six-digit code) is answered by the lines of its head, checked
// against the line from that place on only when the key is longer. A key that is a tag alone is
// answered by the lines of the tag. A key with a shorter rest (a code of one or two characters, an
// empty code, a code that is not a number) is held by the lines of every longer code that begins
// with it: such a key's lines are found once by reading the lines of its tag and then kept, in
// store order, for the next calls (up to 256 such keys).
//
// The lines themselves live in one arena of bytes, each known by its offset and length; a line's
// position is its number, store order is position order, and lines are only appended, replaced in
// place or removed. Removed lines leave a hole until the holes outnumber the lines; the next append
// then closes them and renumbers the lines (the index keeps its entries and takes the new numbers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "frame/bytes.h"
#include "frame/convert.h"
#include "memory/LineSearch.h"
#include "memory/PlaceTable.h"

namespace orv {

class StoreLines {
 public:
  // A line's number: its position from 1, in store order. Numbers stay valid while lines are
  // replaced or removed; an append or an assignment may renumber them.
  using Id = std::uint32_t;

  // blockIndexes: MemBlk's extra indexes, the case-insensitive one (its append test ignores letter
  // case) and whole entry lines per stock and list number (its range test).
  explicit StoreLines(bool blockIndexes) : blockIndexes_(blockIndexes) {}
  StoreLines(const StoreLines&) = delete;
  StoreLines& operator=(const StoreLines&) = delete;
  StoreLines(StoreLines&&) noexcept = default;  // the loader builds a store apart and moves it in

  void Assign(const std::vector<std::string>& lines);
  // The lines of a store file's bytes, split as a text-line file is; the bytes become the
  // store's arena.
  void AssignText(std::string bytes);
  void Clear();
  std::size_t size() const { return live_; }
  bool empty() const { return live_ == 0; }

  // Store order.
  std::vector<std::string> Lines() const;
  // Every line followed by CR LF: the store file's content.
  std::string Joined() const;
  // Its length, known without reading the lines.
  std::size_t JoinedSize() const { return arena_.size() - garbage_ + 2 * live_; }
  // The same content written over out, which ends as long as the content. A caller that made out
  // JoinedSize() bytes long or more beforehand (its memory touched, outside the store's lock)
  // gets the lines copied into it and nothing allocated, unless the store grew since.
  void JoinInto(std::string& out) const;

  // A line as a search gives it, to be replaced without another search; valid until the store
  // next changes.
  class LineRef {
   public:
    Id id() const { return id_; }

   private:
    friend class StoreLines;
    explicit LineRef(Id id) : id_(id) {}
    Id id_;
  };

  Id Append(std::string_view line);
  void Replace(Id id, std::string_view line);
  void Replace(LineRef line, std::string_view text) { Replace(line.id(), text); }
  void Erase(Id id);
  // Removes the lines, given in store order.
  void EraseAll(const std::vector<Id>& ids);
  std::string_view Line(Id id) const;

  // The lines that hold key, in store order. A key that does not begin with a tag is looked for
  // line by line.
  std::vector<Id> Holding(std::string_view key) const;
  // Whether pred(line, line's text) holds for some line that holds key; the lines are asked in
  // store order, each once.
  template <class Pred>
  bool AnyHolding(std::string_view key, Pred pred) const;
  // The first line that holds key, and its text when line is given; false when none does.
  bool FirstHolding(std::string_view key, Id& id, std::string_view* line = nullptr) const;
  // Whether some line, with blanks and control characters trimmed from both ends, is key.
  bool AnyTrimmedEquals(std::string_view key) const;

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

  // How many bytes after its tag a head keeps.
  static constexpr std::size_t kAfterTag = 8;

  // The big buffers (an arena, a table, positions, of kRetireBytes or more each) that a change no
  // longer needs, kept for whoever gives them back: the store's saver takes them under the store's
  // lock and frees them after it, so that a call removing most of a big store does not wait for
  // the system to take back megabytes (1.2 MB cost 73 us to free under Wine, and the removal of
  // every line of a memory from a thousand hand-edited lines of 300 places about 20 us). Once more
  // than kRetiredLimit bytes wait, the next buffer retired frees them all at once, so that a store
  // whose saver cannot start does not keep them. Taken, the store keeps none.
  using Retired = std::vector<std::shared_ptr<void>>;
  Retired TakeRetired() noexcept {
    Retired r;
    r.swap(retired_);
    retiredBytes_ = 0;
    return r;
  }
  std::size_t retiredBytes() const { return retiredBytes_; }
  static constexpr std::size_t kRetireBytes = std::size_t{128} << 10;
  static constexpr std::size_t kRetiredLimit = std::size_t{256} << 20;

 private:
  static constexpr std::uint32_t kRemoved = 0xFFFFFFFFu;
  struct Rec {
    std::uint32_t off;
    std::uint32_t len;  // kRemoved: a hole
  };

  // The lines of a tag, in store order; an entry stays after its line lost the tag until the
  // group is tidied (live counts the lines that hold it).
  struct TagGroup {
    std::vector<std::uint32_t> pos;
    std::uint32_t live = 0;
    std::uint32_t stale = 0;
  };
  // The list numbers of one code's whole entry lines, with how many lines each: a short sorted
  // vector, or, once it has more than a thousand, sorted runs of a few hundred each with each run's
  // first list number beside them. A list is found by two binary searches in contiguous memory, so
  // a code on 100,000 lists costs a few cache lines a change, not a walk down a tree of nodes.
  struct CodeLists {
    using Entry = std::pair<std::int32_t, std::uint32_t>;
    struct Runs {
      std::vector<std::int32_t> firsts;        // runs[r].front().first, for every run
      std::vector<std::vector<Entry>> runs;    // none empty, in order, together sorted
      std::size_t entries = 0;
      // The run that holds m or would hold it, and m's place in it.
      std::pair<std::size_t, std::size_t> Locate(std::int32_t m) const;
    };
    std::vector<Entry> few;
    std::unique_ptr<Runs> many;
    // Entries whose count fell to 0, kept so that a list removed and added back takes no memory
    // and moves no entry; dropped once there are more than 64 of them and they are half of all.
    std::size_t zeros = 0;
    void Add(std::int32_t m);
    bool Remove(std::int32_t m);  // whether no list is left
    std::size_t Count(std::int32_t lo, std::int32_t hi) const;

   private:
    void RunsFrom(std::vector<Entry> sorted);  // many made from sorted entries, in runs
  };
  // The lines that hold a key of a short rest (or its upper-cased form, ignoring case), in store
  // order from `from`; an entry stays after its line lost the key until the class is tidied.
  struct ShortClass {
    std::string key;  // upper-cased when caseless
    bool caseless = false;
    std::vector<std::uint32_t> pos;
    std::size_t from = 0;
    std::size_t stale = 0;
    std::uint64_t used = 0;
    std::uint64_t lostAt = 0;  // the last removal of a line that counted in stale
  };

  // Whether a place has the head (of a tag of tagLen bytes): its bytes begin with it, and its own
  // head is no longer (a head short of its full length is the whole rest of its line).
  auto HeadIs(std::string_view head, std::size_t tagLen) const {
    return [this, head, tagLen](PlaceRef r) {
      const std::string_view t = Text(r.pos).substr(r.off);
      return t.size() >= head.size() && SameBytes(t.data(), head.data(), head.size()) &&
             (head.size() == tagLen + kAfterTag || t.size() == head.size());
    };
  }
  // Whether a place is of the tag; of a whole entry line whose code (after its tag) is code; of a
  // line whose trimmed text is trimmed.
  auto TagIs(std::string_view tag) const {
    return [this, tag](PlaceRef r) {
      const std::string_view t = Text(r.pos).substr(r.off);
      return t.size() >= tag.size() && SameBytes(t.data(), tag.data(), tag.size());
    };
  }
  auto CodeIs(std::string_view code) const {
    return [this, code](PlaceRef r) { return SameText(Text(r.pos).substr(r.off), code); };
  }
  auto TrimmedIs(std::string_view trimmed) const {
    return [this, trimmed](PlaceRef r) { return SameText(TrimView(Text(r.pos)), trimmed); };
  }
  // Whether s lies in the arena, which an append may move.
  bool InArena(std::string_view s) const {
    return !s.empty() && std::less_equal<const char*>()(arena_.data(), s.data()) &&
           std::less<const char*>()(s.data(), arena_.data() + arena_.size());
  }
  bool Live(std::uint32_t pos) const { return pos < recs_.size() && recs_[pos].len != kRemoved; }
  std::string_view Text(std::uint32_t pos) const {
    return std::string_view(arena_.data() + recs_[pos].off, recs_[pos].len);
  }
  // batch: the places to be added to places_ and upper_ together afterwards (a load).
  // What a replaced line keeps of its index entries, when the old and the new text agree on it:
  // its tag's entry (one place, at the same offset, of the same tag) and its classes of short keys
  // (the bytes the classes are keyed by are the same too).
  struct Keep {
    bool tag;
    bool classes;
  };
  void Index(std::uint32_t pos, std::vector<PlaceItem>* batch = nullptr, std::vector<PlaceItem>* upperBatch = nullptr,
             Keep keep = {false, false});
  void IndexAll();
  void Unindex(std::uint32_t pos, Keep keep = {false, false});
  bool SameClassBytes(std::string_view a, std::string_view b, std::size_t afterTag) const;
  void SetText(std::uint32_t pos, std::string_view line);
  void EraseAt(std::uint32_t pos);
  void CloseHoles();
  void ReindexKept();
  void ClearLineTables();
  void TidyArena();
  // Keeps old (of about bytes) among the retired buffers when it is big enough, else leaves it to
  // the caller to free; never throws (a buffer that cannot be kept is freed at once).
  template <class T>
  void Retire(T&& old, std::size_t bytes) noexcept;
  void RetireTable(PlaceTable& t) noexcept;
  // The places of key's head, in store order, that the key begins (checked against the line when
  // the key is longer than its head); f(pos) until it answers true.
  template <class F>
  bool ForEachPlaceOf(std::string_view key, std::size_t tagLen, F f) const;
  template <class F>
  bool ForEachHolding(std::string_view key, F f) const;
  ShortClass& ClassOf(std::string_view key, bool caseless) const;
  void FillClass(ShortClass& c) const;
  // The class of kind (0 case-sensitive, 1 caseless) and key, if the store keeps one.
  ShortClass* FindClass(char kind, std::string_view key) const;
  ShortClass* FindClass(char kind, std::string_view key, std::uint32_t hash) const;
  // A class's hash, of its kind and its key's bytes one after the other (never 0).
  static std::uint32_t ClassSeed(char kind) { return kind != 0 ? 0x050C5D1Fu : 0x811C9DC5u; }
  static std::uint32_t ClassStep(std::uint32_t h, char c) {
    return (h ^ static_cast<unsigned char>(c)) * 0x01000193u;
  }
  static std::uint32_t ClassFinal(std::uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    return h == 0 ? 1 : h;
  }
  static std::uint32_t ClassHash(char kind, std::string_view key);
  void RebuildClassSlots() const;  // after a class was made, dropped or the classes replaced
  // Calls f(class) for the classes whose key stands at a place of text (a tag of tagLen bytes at
  // p); the upper-cased text and kind 1 for the caseless ones.
  template <class F>
  void ForEachClassAt(char kind, std::string_view text, std::size_t p, std::size_t tagLen, F f) const;
  bool ClassHolds(const ShortClass& c, std::uint32_t pos) const;
  bool UpperHeadIs(PlaceRef r, std::string_view head, std::size_t tagLen) const;
  // The line of a tag kept in tagOnes_, or of a code kept in codeOnes_; false when there is none.
  bool OneOfTag(std::string_view tag, PlaceRef& one) const;
  bool OneOfCode(std::string_view code, PlaceRef& one) const;
  bool OneOfCode(std::string_view code, std::uint32_t hash, PlaceRef& one) const;  // hash: its head hash
  void AddTagLine(std::string_view tag, std::uint32_t pos, std::uint32_t off);
  void RemoveTagLine(std::string_view tag, std::uint32_t pos);
  void AddEntryLine(std::string_view code, std::int32_t m, std::uint32_t pos, std::uint32_t off) const;
  // The same with the code's head hash known: the code's bytes are then read only to tell it from
  // another code of the same hash, or when some code is on several lists.
  void AddEntryLine(std::string_view code, std::uint32_t hash, std::int32_t m, std::uint32_t pos,
                    std::uint32_t off) const;
  void IndexCodes() const;
  void RemoveEntryLine(std::string_view code, std::int32_t m, std::uint32_t pos);
  static void InsertSorted(std::vector<std::uint32_t>& v, std::uint32_t pos, std::size_t* from);
  bool CaselessByLines(const std::string& upperKey) const;

  const bool blockIndexes_;
  std::string arena_;
  std::vector<Rec> recs_;
  std::size_t live_ = 0;
  std::size_t holes_ = 0;
  std::size_t garbage_ = 0;  // arena bytes no line uses
  PlaceTable places_;        // the places of the lines
  PlaceTable upper_;         // MemBlk: the places of the lines upper-cased, at character starts only
  // The lines of each tag: a tag of one line in tagOnes_ (its place of the tag), of more lines in
  // tags_. The same for MemBlk's whole entry lines by code, once operation 6 has asked: a code of
  // one entry line in codeOnes_ (the place after its tag), of more in entries_ with its list numbers.
  PlaceTable tagOnes_;
  std::unordered_map<std::string, TagGroup> tags_;
  mutable PlaceTable codeOnes_;
  mutable std::unordered_map<std::string, CodeLists> entries_;
  mutable bool codesIndexed_ = false;
  PlaceTable trimmed_;  // the lines that end in a blank or control byte, by their trimmed text
  std::size_t leadEnded_ = 0;                            // MemBlk: lines whose last byte is a lead byte
  // The keys of short rests with their lines (at most a few hundred), and an open-addressed table
  // of them by kind and key: a line's places look classes up on every change, with the bytes of
  // the line and no text built for it.
  mutable std::vector<std::unique_ptr<ShortClass>> classes_;
  struct ClassSlot {
    std::uint32_t hash;  // 0: empty
    std::uint32_t at;    // in classes_
  };
  mutable std::vector<ClassSlot> classSlots_;
  mutable std::size_t classEntries_ = 0;
  // Per kind, bit len set when a class may have a key of len bytes after its tag: the lengths a
  // line's places look classes up for (bits stay when their classes go).
  mutable unsigned classLengths_[2] = {0, 0};
  mutable std::uint64_t classClock_ = 0;
  std::uint64_t removalClock_ = 0;
  mutable std::string classScratch_;
  mutable std::string upperScratch_;
  Retired retired_;
  std::size_t retiredBytes_ = 0;
};

template <class T>
void StoreLines::Retire(T&& old, std::size_t bytes) noexcept {
  static_assert(!std::is_lvalue_reference<T>::value, "a buffer is retired by moving it");
  if (bytes < kRetireBytes) return;
  if (retiredBytes_ > kRetiredLimit) TakeRetired();
  try {
    retired_.push_back(std::make_shared<T>(std::move(old)));
    retiredBytes_ += bytes;
  } catch (...) {
    // No memory to keep it: it is freed now, by the caller or here.
  }
}

template <class F>
bool StoreLines::ForEachPlaceOf(std::string_view key, std::size_t tagLen, F f) const {
  const std::size_t rest = key.size() - tagLen;
  const std::string_view head = key.substr(0, tagLen + (rest < kAfterTag ? rest : kAfterTag));
  const auto same = HeadIs(head, tagLen);
  std::uint32_t last = kRemoved;
  return places_.ForEach(HashHead(head.data(), head.size()), same, [&](PlaceRef r) {
    // A line once, at its head's first place: a longer key is looked for from there on.
    if (r.pos == last) return false;
    last = r.pos;
    if (key.size() > head.size() && !Holds(Text(r.pos).substr(r.off), key)) return false;
    return f(r.pos);
  });
}

template <class F>
bool StoreLines::ForEachHolding(std::string_view key, F f) const {
  const std::size_t tagLen = TagLength(key);
  if (tagLen == 0) {
    for (std::uint32_t pos = 0; pos < recs_.size(); ++pos)
      if (Live(pos) && Holds(Text(pos), key) && f(pos)) return true;
    return false;
  }
  const std::size_t rest = key.size() - tagLen;
  if (rest == 0) {
    const auto it = tags_.find(std::string(key));
    if (it == tags_.end()) {
      PlaceRef one;
      return OneOfTag(key, one) && f(one.pos);
    }
    for (const std::uint32_t pos : it->second.pos)
      if (Live(pos) && Holds(Text(pos), key) && f(pos)) return true;
    return false;
  }
  if (rest < kAfterTag) {
    ShortClass& c = ClassOf(key, false);
    bool front = true;
    for (std::size_t i = c.from; i < c.pos.size(); ++i) {
      const std::uint32_t pos = c.pos[i];
      if (!ClassHolds(c, pos)) {
        if (front) c.from = i + 1;  // lines that lost the key before every one that holds it
        continue;
      }
      front = false;
      if (f(pos)) return true;
    }
    return false;
  }
  return ForEachPlaceOf(key, tagLen, f);
}

template <class Pred>
bool StoreLines::AnyHolding(std::string_view key, Pred pred) const {
  return ForEachHolding(key, [&](std::uint32_t pos) { return pred(LineRef(pos + 1), Text(pos)); });
}

}  // namespace orv
