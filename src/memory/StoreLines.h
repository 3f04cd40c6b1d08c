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
// Beside the sorted index, the rests are hashed by their first kBucketBytes bytes: a key at least
// that long (every key of a six-digit code) is held exactly by the lines whose rest in its bucket
// begins with it, found without walking the sorted index. Shorter keys take the sorted index.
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

namespace orv {

class StoreLines {
 public:
  using Id = std::uint64_t;

  // blockIndexes: MemBlk's extra indexes, the case-insensitive one (its append test ignores letter
  // case), lines per tag (its count) and whole entry lines per stock and list number (its range
  // test).
  explicit StoreLines(bool blockIndexes) : blockIndexes_(blockIndexes) {}
  StoreLines(const StoreLines&) = delete;
  StoreLines& operator=(const StoreLines&) = delete;

  void Assign(std::vector<std::string> lines);
  void Clear();
  std::size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }

  // Store order.
  std::vector<std::string> Lines() const;
  // Every line followed by CR LF: the store file's content.
  std::string Joined() const;

  Id Append(const std::string& line);
  void Replace(Id id, const std::string& line);
  void Erase(Id id);
  const std::string& Line(Id id) const { return lines_.at(id).text; }

  // The lines that hold key, in store order. A key that does not begin with a tag is looked for
  // line by line.
  std::vector<Id> Holding(std::string_view key) const;
  // Whether pred(id, line's text) holds for some line that holds key; the lines are asked in no
  // set order, a line once for each of its places that the key begins.
  template <class Pred>
  bool AnyHolding(std::string_view key, Pred pred) const;
  // The first line that holds key, and its text when line is given; false when none does.
  bool FirstHolding(std::string_view key, Id& id, const std::string** line = nullptr) const;

  // MemBlk only (blockIndexes):
  // Whether the store's whole text (every line followed by CR LF) contains key, ignoring letter
  // case under the code page's upper-casing; a match never starts on the second byte of a
  // double-byte character.
  bool WholeTextContainsCaseless(const std::string& key) const;
  // How many lines hold the tag (case-sensitive).
  std::size_t LinesHoldingTag(const std::string& tag) const;
  // How many lines are exactly "Orv" m "Orv" qualified for some m from lo to hi.
  std::size_t EntryLines(const std::string& qualified, std::int64_t lo, std::int64_t hi) const;

  // Whether text begins with "Orv" (or `orv` as given), an optional "-", digits and "Orv" again;
  // the length of that tag.
  static std::size_t TagLength(std::string_view text, const char* orv = "Orv");

 private:
  struct Record {
    std::string text;
    std::string upper;  // blockIndexes only: the line upper-cased on its own
  };
  // A place: the rest of a line from there, and the line.
  struct Place {
    std::string_view rest;
    Id id;
    const Record* line;
  };
  struct ByRest {
    bool operator()(const Place& a, const Place& b) const {
      const int c = a.rest.compare(b.rest);
      return c < 0 || (c == 0 && a.id < b.id);
    }
  };
  using Places = std::set<Place, ByRest>;
  // The first kBucketBytes bytes of a rest, kept in the hash's node, so a lookup compares them
  // without reading the line.
  static constexpr std::size_t kBucketBytes = 15;
  struct Prefix {
    explicit Prefix(std::string_view rest) { std::memcpy(bytes, rest.data(), kBucketBytes); }
    char bytes[kBucketBytes];
    bool operator==(const Prefix& o) const { return std::memcmp(bytes, o.bytes, kBucketBytes) == 0; }
  };
  struct PrefixHash {
    std::size_t operator()(const Prefix& p) const {
      return std::hash<std::string_view>()(std::string_view(p.bytes, kBucketBytes));
    }
  };
  using Buckets = std::unordered_multimap<Prefix, Place, PrefixHash>;

  static void AddPlace(Places& sorted, Buckets& hashed, const Place& p);
  static void RemovePlace(Places& sorted, Buckets& hashed, const Place& p);
  // Calls f(place) for every place whose rest begins with key, until f answers true; whether it did.
  template <class F>
  static bool ForEachPlace(const Places& sorted, const Buckets& hashed, std::string_view key, F f);

  void Index(Id id, const Record& l);
  void Unindex(Id id, const Record& l);
  bool LooksLineByLine(std::string_view key, std::vector<Id>* all, Id* first) const;
  bool CaselessByLines(const std::string& upperKey) const;

  const bool blockIndexes_;
  std::map<Id, Record> lines_;
  Id next_ = 1;
  Places places_;       // (the rest of a line from a place, the line)
  Buckets placeBuckets_;
  Places upperPlaces_;  // the same over the upper-cased lines, at character starts only
  Buckets upperBuckets_;
  std::unordered_map<std::string, std::size_t> tagLines_;
  // qualified code -> list number -> how many lines are that entry
  std::unordered_map<std::string, std::map<std::int32_t, std::uint32_t>> entries_;
  std::size_t leadEnded_ = 0;  // lines whose last byte is a lead byte
};

template <class F>
bool StoreLines::ForEachPlace(const Places& sorted, const Buckets& hashed, std::string_view key, F f) {
  auto begins = [&key](std::string_view rest) {
    return rest.size() >= key.size() && rest.compare(0, key.size(), key) == 0;
  };
  if (key.size() >= kBucketBytes) {
    // The bucket's prefix is the key's first bytes: a key of just that length needs no more.
    const auto range = hashed.equal_range(Prefix(key));
    for (auto it = range.first; it != range.second; ++it)
      if ((key.size() == kBucketBytes || begins(it->second.rest)) && f(it->second)) return true;
    return false;
  }
  for (auto it = sorted.lower_bound(Place{key, 0, nullptr}); it != sorted.end() && begins(it->rest); ++it)
    if (f(*it)) return true;
  return false;
}

template <class Pred>
bool StoreLines::AnyHolding(std::string_view key, Pred pred) const {
  if (TagLength(key) == 0) {
    for (const auto& e : lines_)
      if (e.second.text.find(key) != std::string::npos && pred(e.first, e.second.text)) return true;
    return false;
  }
  return ForEachPlace(places_, placeBuckets_, key, [&pred](const Place& p) { return pred(p.id, p.line->text); });
}

}  // namespace orv
