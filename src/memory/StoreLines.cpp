#include "memory/StoreLines.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "frame/bytes.h"
#include "frame/convert.h"
#include "frame/textparse.h"
#include "memory/LineSearch.h"
#include "platform/platform.h"

namespace orv {

namespace {

// A store keeps at most this many keys of short rests with their lines, and at most about eight
// entries a line in all: every code of one and of two characters, both ways, fits.
constexpr std::size_t kMaxClasses = 256;
constexpr std::size_t kClassEntriesPerLine = 8;

bool EndsInLeadByte(std::string_view s) { return !s.empty() && plat::IsLeadByte(static_cast<unsigned char>(s.back())); }

// Whether the line ends in a byte that trimming removes.
bool EndsInBlank(std::string_view s) { return !s.empty() && static_cast<unsigned char>(s.back()) <= 32; }

// Calls f(position, tag length) for every place of text: every byte position where a tag stands.
template <class F>
void ForEachTagPlace(std::string_view text, F f) {
  const char* s = text.data();
  const std::size_t n = text.size();
  // A plain loop: the C run-time's memchr is a loop of single bytes under Wine, and a call.
  for (std::size_t p = 0; p + 7 <= n; ++p) {
    if (s[p] != 'O') continue;
    if (const std::size_t len = StoreLines::TagLength(text.substr(p))) f(p, len);
  }
}

// The bytes of the character that starts at i: two for a lead byte with a byte after it.
std::size_t CharacterLength(std::string_view text, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  return (c >= 0x80 && plat::IsLeadByte(c) && i + 1 < text.size()) ? 2 : 1;
}

// The same over an upper-cased line, at the positions where a character starts.
template <class F>
void ForEachUpperPlace(std::string_view upper, F f) {
  const std::size_t n = upper.size();
  for (std::size_t i = 0; i + 7 <= n; i += CharacterLength(upper, i))
    if (upper[i] == 'O')
      if (const std::size_t len = StoreLines::TagLength(upper.substr(i), "ORV")) f(i, len);
}

// A line that is a whole entry "Orv" m "Orv" rest, with m written as MemTag writes it (no leading
// zeros, "-" only before a number above 0, within 32 bits): m and rest.
bool ParseEntry(std::string_view line, std::int32_t& m, std::string_view& rest) {
  const std::size_t len = StoreLines::TagLength(line);
  if (len == 0) return false;
  std::size_t i = 3;
  const bool negative = line[i] == '-';
  if (negative) ++i;
  const std::size_t digits = len - 3 - i;
  if (digits > 10 || (line[i] == '0' && (digits > 1 || negative))) return false;
  std::int64_t v = 0;
  for (std::size_t k = i; k < len - 3; ++k) v = v * 10 + (line[k] - '0');
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  m = static_cast<std::int32_t>(v);
  rest = line.substr(len);
  return true;
}

// The distinct tags of a line: a line holding one tag at several places counts once for it. The
// first few are kept without taking memory (a load makes a million of these).
class LineTags {
 public:
  void Add(std::string_view tag) {
    // A line of many places mostly repeats the tag it added last.
    if (SameText(last_, tag)) return;
    for (std::size_t i = 0; i < few_; ++i)
      if (SameText(first_[i], tag)) {
        last_ = first_[i];
        return;
      }
    for (const std::string_view& t : more_)
      if (SameText(t, tag)) {
        last_ = t;
        return;
      }
    last_ = tag;
    if (few_ < kFew) {
      first_[few_++] = tag;
    } else {
      more_.push_back(tag);
    }
  }
  template <class F>
  void ForEach(F f) const {
    for (std::size_t i = 0; i < few_; ++i) f(first_[i]);
    for (const std::string_view& t : more_) f(t);
  }

 private:
  static constexpr std::size_t kFew = 4;
  std::string_view last_;
  std::string_view first_[kFew];
  std::size_t few_ = 0;
  std::vector<std::string_view> more_;
};

bool ThreeAre(const char* s, const char* orv) { return s[0] == orv[0] && s[1] == orv[1] && s[2] == orv[2]; }

// The bytes of a head: its tag and at most kAfterTag bytes after it.
std::size_t HeadLength(std::size_t restOfLine, std::size_t tagLen) {
  return tagLen + std::min(StoreLines::kAfterTag, restOfLine - tagLen);
}

// text upper-cased into out.
void UpperInto(std::string& out, std::string_view text) {
  out.assign(text.data(), text.size());
  plat::AnsiUpperInPlace(out);
}

// Whether a place of a line upper-cased (a tag of tagLen bytes at p, a head of headLen bytes) is
// plain: the line itself spells the tag "Orv".."Orv" there and upper-casing leaves the rest of the
// head alone. The places table holds every plain place under the line's own head, so the table
// of upper-cased places keeps only the others (a store of codes has next to none).
bool PlainUpperPlace(std::string_view text, std::string_view upper, std::size_t p, std::size_t tagLen,
                     std::size_t headLen) {
  return StoreLines::TagLength(text.substr(p)) == tagLen &&
         SameBytes(text.data() + p + tagLen, upper.data() + p + tagLen, headLen - tagLen);
}

// Whether a character starts at off of a line (double-byte characters read from its start).
bool CharacterStartsAt(std::string_view text, std::size_t off) {
  std::size_t i = 0;
  while (i < off) i += CharacterLength(text, i);
  return i == off;
}

}  // namespace

std::size_t StoreLines::TagLength(std::string_view t, const char* orv) {
  if (t.size() < 7 || !ThreeAre(t.data(), orv)) return 0;
  std::size_t i = 3;
  if (t[i] == '-') ++i;
  const std::size_t d = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  if (i == d || t.size() - i < 3 || !ThreeAre(t.data() + i, orv)) return 0;
  return i + 3;
}

// ---- The list numbers of a code

namespace {

// Entries a run of a code's lists is cut to, and the size at which one is split in two.
constexpr std::size_t kRunEntries = 512;
constexpr std::size_t kRunSplit = 2 * kRunEntries;
// Entries a code's short sorted vector holds before it becomes runs.
constexpr std::size_t kFewEntries = 1024;

bool EntryBelow(const std::pair<std::int32_t, std::uint32_t>& e, std::int32_t v) { return e.first < v; }

}  // namespace

std::pair<std::size_t, std::size_t> StoreLines::CodeLists::Runs::Locate(std::int32_t m) const {
  std::size_t r = static_cast<std::size_t>(std::upper_bound(firsts.begin(), firsts.end(), m) - firsts.begin());
  if (r > 0) --r;
  const std::vector<Entry>& run = runs[r];
  return {r, static_cast<std::size_t>(std::lower_bound(run.begin(), run.end(), m, EntryBelow) - run.begin())};
}

void StoreLines::CodeLists::RunsFrom(std::vector<Entry> sorted) {
  std::unique_ptr<Runs> made(new Runs);
  made->entries = sorted.size();
  for (std::size_t at = 0; at < sorted.size(); at += kRunEntries) {
    const std::size_t to = std::min(sorted.size(), at + kRunEntries);
    made->runs.emplace_back(sorted.begin() + static_cast<std::ptrdiff_t>(at), sorted.begin() + static_cast<std::ptrdiff_t>(to));
    made->firsts.push_back(sorted[at].first);
  }
  many = std::move(made);
}

void StoreLines::CodeLists::Add(std::int32_t m) {
  if (many) {
    Runs& rs = *many;
    const auto [r, i] = rs.Locate(m);
    std::vector<Entry>& run = rs.runs[r];
    if (i < run.size() && run[i].first == m) {
      if (run[i].second++ == 0) --zeros;  // a kept entry of count 0 is used again
      return;
    }
    run.insert(run.begin() + static_cast<std::ptrdiff_t>(i), Entry{m, 1});
    ++rs.entries;
    if (i == 0) rs.firsts[r] = m;  // below every list there was: only the first run takes it
    if (run.size() >= kRunSplit) {
      std::vector<Entry> upper(run.begin() + static_cast<std::ptrdiff_t>(kRunEntries), run.end());
      run.resize(kRunEntries);
      const std::int32_t first = upper.front().first;
      rs.runs.insert(rs.runs.begin() + static_cast<std::ptrdiff_t>(r + 1), std::move(upper));
      rs.firsts.insert(rs.firsts.begin() + static_cast<std::ptrdiff_t>(r + 1), first);
    }
    return;
  }
  auto it = std::lower_bound(few.begin(), few.end(), m, EntryBelow);
  if (it != few.end() && it->first == m) {
    if (it->second++ == 0) --zeros;  // a kept entry of count 0 is used again
    return;
  }
  few.insert(it, {m, 1});
  if (few.size() > kFewEntries) {
    RunsFrom(std::move(few));
    std::vector<Entry>().swap(few);
  }
}

bool StoreLines::CodeLists::Remove(std::int32_t m) {
  if (many) {
    Runs& rs = *many;
    const auto [r, i] = rs.Locate(m);
    std::vector<Entry>& run = rs.runs[r];
    if (i < run.size() && run[i].first == m && run[i].second > 0 && --run[i].second == 0 && ++zeros > 64 &&
        zeros * 2 > rs.entries) {
      std::vector<Entry> kept;
      kept.reserve(rs.entries - zeros);
      for (const std::vector<Entry>& each : rs.runs)
        for (const Entry& e : each)
          if (e.second != 0) kept.push_back(e);
      zeros = 0;
      if (kept.empty()) {
        many.reset();
        return true;
      }
      RunsFrom(std::move(kept));
    }
    return many->entries == zeros;
  }
  auto it = std::lower_bound(few.begin(), few.end(), m, EntryBelow);
  if (it != few.end() && it->first == m && it->second > 0 && --it->second == 0 && ++zeros > 64 &&
      zeros * 2 > few.size()) {
    few.erase(std::remove_if(few.begin(), few.end(), [](const Entry& e) { return e.second == 0; }), few.end());
    zeros = 0;
  }
  return few.size() == zeros;
}

std::size_t StoreLines::CodeLists::Count(std::int32_t lo, std::int32_t hi) const {
  std::size_t n = 0;
  if (many) {
    const Runs& rs = *many;
    auto [r, i] = rs.Locate(lo);
    for (; r < rs.runs.size(); ++r, i = 0)
      for (const std::vector<Entry>& run = rs.runs[r]; i < run.size(); ++i) {
        if (run[i].first > hi) return n;
        n += run[i].second;
      }
    return n;
  }
  auto it = std::lower_bound(few.begin(), few.end(), lo, EntryBelow);
  for (; it != few.end() && it->first <= hi; ++it) n += it->second;
  return n;
}

// ---- Indexing a line

void StoreLines::InsertSorted(std::vector<std::uint32_t>& v, std::uint32_t pos, std::size_t* from) {
  if (v.empty() || v.back() < pos) {
    v.push_back(pos);  // the usual case: a new line comes last
    return;
  }
  const auto it = std::lower_bound(v.begin(), v.end(), pos);
  const std::size_t at = static_cast<std::size_t>(it - v.begin());
  if (it == v.end() || *it != pos) v.insert(it, pos);
  // An entry before the first one still read is read again (those between are checked anew).
  if (from && at < *from) *from = at;
}

void StoreLines::Index(std::uint32_t pos, std::vector<PlaceItem>* batch, std::vector<PlaceItem>* upperBatch,
                       Keep keep) {
  const std::string_view text = Text(pos);
  LineTags tags;
  // The classes of short keys that the line's places hold get the line, looked up at each place
  // whose head is indexed: a class's key is the head's beginning, so a head met again meets no
  // other class.
  const bool classed = !classes_.empty() && !keep.classes;
  const auto add = [&](ShortClass& c) {
    const std::size_t before = c.pos.size();
    InsertSorted(c.pos, pos, &c.from);
    classEntries_ += c.pos.size() - before;
  };
  // A head is indexed at its first place in the line: a key found there is looked for in the line
  // from that place on. A line of many places mostly repeats a few heads, so the last few heads
  // indexed are not indexed again (one met again after them is: a second place of a head does no
  // harm, it only costs a slot).
  std::string_view recent[4];
  std::size_t next = 0;
  ForEachTagPlace(text, [&](std::size_t p, std::size_t tagLen) {
    const std::string_view head = text.substr(p, HeadLength(text.size() - p, tagLen));
    // The head of the place before first: a line of many places mostly repeats it. A head met
    // again carries the same tag, which its first place added.
    for (std::size_t k = 0; k < 4; ++k) {
      const std::string_view& r = recent[(next + 3 - k) % 4];
      if (r.size() == head.size() && SameBytes(r.data(), head.data(), head.size())) return;
    }
    tags.Add(text.substr(p, tagLen));
    recent[next] = head;
    next = (next + 1) % 4;
    if (classed) ForEachClassAt(0, text, p, tagLen, add);
    const auto same = HeadIs(head, tagLen);
    const PlaceRef place{pos, static_cast<std::uint32_t>(p)};
    if (batch) {
      const bool full = head.size() == tagLen + kAfterTag;
      batch->push_back(PlaceItem{HashHead(head.data(), head.size()), place,
                                 static_cast<std::uint32_t>(head.size()) | (full ? 0x80000000u : 0u)});
    } else {
      places_.Insert(HashHead(head.data(), head.size()), place, same);
    }
  });
  if (!keep.tag)
    tags.ForEach([&](std::string_view t) { AddTagLine(t, pos, static_cast<std::uint32_t>(t.data() - text.data())); });
  if (EndsInBlank(text)) {
    const std::string_view trimmed = TrimView(text);
    trimmed_.Insert(HashHead(trimmed.data(), trimmed.size()), PlaceRef{pos, 0},
                    TrimmedIs(trimmed));
  }
  if (blockIndexes_) {
    UpperInto(upperScratch_, text);
    const std::string_view upper = upperScratch_;
    ForEachUpperPlace(upper, [&](std::size_t p, std::size_t tagLen) {
      if (classed) ForEachClassAt(1, upper, p, tagLen, add);
      const std::string_view head = upper.substr(p, HeadLength(upper.size() - p, tagLen));
      if (PlainUpperPlace(text, upper, p, tagLen, head.size())) return;
      const PlaceRef place{pos, static_cast<std::uint32_t>(p)};
      if (upperBatch) {
        upperBatch->push_back(PlaceItem{HashHead(head.data(), head.size()), place, 0});
      } else {
        upper_.Insert(HashHead(head.data(), head.size()), place,
                      [this, head, tagLen](PlaceRef r) { return UpperHeadIs(r, head, tagLen); });
      }
    });
    std::int32_t m;
    std::string_view rest;
    if (codesIndexed_ && ParseEntry(text, m, rest))
      AddEntryLine(rest, m, pos, static_cast<std::uint32_t>(text.size() - rest.size()));
    if (EndsInLeadByte(text)) ++leadEnded_;
  }
}

std::uint32_t StoreLines::ClassHash(char kind, std::string_view key) {
  std::uint32_t h = ClassSeed(kind);
  for (const char c : key) h = ClassStep(h, c);
  return ClassFinal(h);
}

void StoreLines::RebuildClassSlots() const {
  std::size_t size = 16;
  while (size < 2 * classes_.size()) size *= 2;
  classSlots_.assign(size, ClassSlot{0, 0});
  for (std::uint32_t i = 0; i < classes_.size(); ++i) {
    const ShortClass& c = *classes_[i];
    const std::uint32_t h = ClassHash(c.caseless ? 1 : 0, c.key);
    std::size_t s = h & (size - 1);
    while (classSlots_[s].hash != 0) s = (s + 1) & (size - 1);
    classSlots_[s] = ClassSlot{h, i};
  }
}

StoreLines::ShortClass* StoreLines::FindClass(char kind, std::string_view key) const {
  return FindClass(kind, key, ClassHash(kind, key));
}

StoreLines::ShortClass* StoreLines::FindClass(char kind, std::string_view key, std::uint32_t h) const {
  if (classSlots_.empty()) return nullptr;
  const std::size_t mask = classSlots_.size() - 1;
  for (std::size_t s = h & mask; classSlots_[s].hash != 0; s = (s + 1) & mask) {
    if (classSlots_[s].hash != h) continue;
    ShortClass& c = *classes_[classSlots_[s].at];
    if (c.caseless == (kind != 0) && SameText(c.key, key)) return &c;
  }
  return nullptr;
}

template <class F>
void StoreLines::ForEachClassAt(char kind, std::string_view text, std::size_t p, std::size_t tagLen, F f) const {
  const std::size_t rest = text.size() - p - tagLen;
  const unsigned lengths = classLengths_[kind != 0];
  if (lengths == 0) return;
  // The key's hash grows a byte at a time: every length is looked up from one pass over the bytes,
  // which ends after the longest length a class may have.
  std::uint32_t h = ClassSeed(kind);
  for (std::size_t i = p; i < p + tagLen; ++i) h = ClassStep(h, text[i]);
  for (std::size_t len = 1; len < kAfterTag && len <= rest && (lengths >> len) != 0; ++len) {
    h = ClassStep(h, text[p + tagLen + len - 1]);
    if ((lengths >> len) & 1u)
      if (ShortClass* c = FindClass(kind, text.substr(p, tagLen + len), ClassFinal(h))) f(*c);
  }
}

void StoreLines::Unindex(std::uint32_t pos, Keep keep) {
  const std::string_view text = Text(pos);
  LineTags tags;
  // The classes of short keys that the line's places hold lose it, looked up as Index looks them
  // up. A line that holds a class's key at several places counts once: each removal has a number
  // of its own, and a class counts a removal whose number it has not seen yet.
  const bool classed = !classes_.empty() && !keep.classes;
  const std::uint64_t removal = classed ? ++removalClock_ : 0;
  const auto lose = [removal](ShortClass& c) {
    if (c.lostAt == removal) return;
    c.lostAt = removal;
    ++c.stale;
  };
  std::string_view last;  // a line of many places mostly repeats one head: removed once
  ForEachTagPlace(text, [&](std::size_t p, std::size_t tagLen) {
    const std::string_view head = text.substr(p, HeadLength(text.size() - p, tagLen));
    if (SameText(head, last)) return;  // the same tag too, added at the head's place before
    if (classed) ForEachClassAt(0, text, p, tagLen, lose);
    tags.Add(text.substr(p, tagLen));
    last = head;
    const auto same = HeadIs(head, tagLen);
    places_.RemoveLine(HashHead(head.data(), head.size()), pos, same);
  });
  if (!keep.tag) tags.ForEach([&](std::string_view t) { RemoveTagLine(t, pos); });
  if (EndsInBlank(text)) {
    const std::string_view trimmed = TrimView(text);
    trimmed_.RemoveLine(HashHead(trimmed.data(), trimmed.size()), pos,
                        TrimmedIs(trimmed));
  }
  if (blockIndexes_) {
    UpperInto(upperScratch_, text);
    const std::string_view upper = upperScratch_;
    std::string_view lastUpper;
    ForEachUpperPlace(upper, [&](std::size_t p, std::size_t tagLen) {
      const std::string_view head = upper.substr(p, HeadLength(upper.size() - p, tagLen));
      if (head == lastUpper) return;
      if (classed) ForEachClassAt(1, upper, p, tagLen, lose);
      if (PlainUpperPlace(text, upper, p, tagLen, head.size())) return;
      lastUpper = head;
      upper_.RemoveLine(HashHead(head.data(), head.size()), pos,
                        [this, head, tagLen](PlaceRef r) { return UpperHeadIs(r, head, tagLen); });
    });
    std::int32_t m;
    std::string_view rest;
    if (codesIndexed_ && ParseEntry(text, m, rest)) RemoveEntryLine(rest, m, pos);
    if (EndsInLeadByte(text)) --leadEnded_;
  }
}

bool StoreLines::OneOfTag(std::string_view tag, PlaceRef& one) const {
  return tagOnes_.ForEach(
      HashHead(tag.data(), tag.size()),
      TagIs(tag),
      [&one](PlaceRef r) {
        one = r;
        return true;
      });
}

bool StoreLines::OneOfCode(std::string_view code, PlaceRef& one) const {
  return OneOfCode(code, HashHead(code.data(), code.size()), one);
}

bool StoreLines::OneOfCode(std::string_view code, std::uint32_t hash, PlaceRef& one) const {
  return codeOnes_.ForEach(
      hash,
      CodeIs(code),
      [&one](PlaceRef r) {
        one = r;
        return true;
      });
}

// A tag's first line goes to tagOnes_; its second moves both to a group of tags_.
void StoreLines::AddTagLine(std::string_view tag, std::uint32_t pos, std::uint32_t off) {
  const std::string key(tag);
  const auto it = tags_.find(key);
  if (it != tags_.end()) {
    ++it->second.live;
    InsertSorted(it->second.pos, pos, nullptr);
    return;
  }
  const std::uint32_t hash = HashHead(tag.data(), tag.size());
  const auto same = TagIs(tag);
  PlaceRef one;
  if (!OneOfTag(tag, one)) {
    tagOnes_.Insert(hash, PlaceRef{pos, off}, same);
    return;
  }
  tagOnes_.RemoveLine(hash, one.pos, same);
  TagGroup& g = tags_[key];
  g.live = 2;
  g.pos = {std::min(one.pos, pos), std::max(one.pos, pos)};
}

void StoreLines::RemoveTagLine(std::string_view tag, std::uint32_t pos) {
  const std::string key(tag);
  auto it = tags_.find(key);
  if (it == tags_.end()) {
    tagOnes_.RemoveLine(HashHead(tag.data(), tag.size()), pos, TagIs(tag));
    return;
  }
  TagGroup& g = it->second;
  if (--g.live == 0) {
    tags_.erase(it);
    return;
  }
  // Tidied once its lines that lost the tag outnumber those that hold it.
  if (++g.stale > g.live + 16) {
    std::vector<std::uint32_t> kept;
    kept.reserve(g.live);
    for (const std::uint32_t p : g.pos)
      if (p != pos && Live(p) && Holds(Text(p), key)) kept.push_back(p);
    g.pos.swap(kept);
    g.stale = 0;
  }
}

// A code's first whole entry line goes to codeOnes_; its second moves both to entries_.
void StoreLines::AddEntryLine(std::string_view code, std::int32_t m, std::uint32_t pos, std::uint32_t off) const {
  AddEntryLine(code, HashHead(code.data(), code.size()), m, pos, off);
}

void StoreLines::AddEntryLine(std::string_view code, std::uint32_t hash, std::int32_t m, std::uint32_t pos,
                              std::uint32_t off) const {
  // Most codes are on one list each: with no code on two, no name is built to look for one.
  if (!entries_.empty()) {
    const auto it = entries_.find(std::string(code));
    if (it != entries_.end()) {
      it->second.Add(m);
      return;
    }
  }
  const auto same = CodeIs(code);
  PlaceRef one;
  if (!OneOfCode(code, hash, one)) {
    codeOnes_.Insert(hash, PlaceRef{pos, off}, same);
    return;
  }
  std::int32_t first = 0;
  std::string_view rest;
  ParseEntry(Text(one.pos), first, rest);
  codeOnes_.RemoveLine(hash, one.pos, same);
  CodeLists& lists = entries_[std::string(code)];
  lists.Add(first);
  lists.Add(m);
}

void StoreLines::RemoveEntryLine(std::string_view code, std::int32_t m, std::uint32_t pos) {
  auto it = entries_.empty() ? entries_.end() : entries_.find(std::string(code));
  if (it == entries_.end()) {
    codeOnes_.RemoveLine(HashHead(code.data(), code.size()), pos,
                         CodeIs(code));
    return;
  }
  if (it->second.Remove(m)) entries_.erase(it);
}

// Whether the place's bytes, upper-cased from it on, begin with head (of a tag of tagLen bytes)
// and the place's own head is no longer.
bool StoreLines::UpperHeadIs(PlaceRef r, std::string_view head, std::size_t tagLen) const {
  const std::string_view t = Text(r.pos).substr(r.off);
  if (t.size() < head.size()) return false;
  if (head.size() != tagLen + kAfterTag && t.size() != head.size()) return false;
  // Upper-cased on the stack: a call of the append test compares one such place.
  ShortText<64> upper;
  upper.Append(t);
  plat::AnsiUpperInPlace(upper.data(), upper.size());
  return SameBytes(upper.data(), head.data(), head.size());
}

// ---- Lines

void StoreLines::SetText(std::uint32_t pos, std::string_view line) {
  Rec& r = recs_[pos];
  if (line.size() <= r.len) {
    std::memmove(&arena_[r.off], line.data(), line.size());
    garbage_ += r.len - line.size();
    r.len = static_cast<std::uint32_t>(line.size());
    return;
  }
  const std::string copy(InArena(line) ? line : std::string_view());  // the append may move the arena
  const std::string_view text = copy.empty() ? line : copy;
  garbage_ += r.len;
  r.off = static_cast<std::uint32_t>(arena_.size());
  arena_.append(text.data(), text.size());
  r.len = static_cast<std::uint32_t>(text.size());
  TidyArena();
}

// An arena mostly of bytes no line uses is copied anew; positions stay, so the index does too.
void StoreLines::TidyArena() {
  if (garbage_ < (1u << 16) || garbage_ * 2 < arena_.size()) return;
  std::string fresh;
  fresh.reserve(arena_.size() - garbage_);
  for (Rec& r : recs_) {
    if (r.len == kRemoved) continue;
    const std::uint32_t off = static_cast<std::uint32_t>(fresh.size());
    fresh.append(arena_, r.off, r.len);
    r.off = off;
  }
  arena_.swap(fresh);
  garbage_ = 0;
  Retire(std::move(fresh), fresh.capacity());
}

// The holes closed and the lines renumbered in order; the index entries take the new numbers.
void StoreLines::CloseHoles() {
  std::vector<std::uint32_t> renumber(recs_.size(), kRemoved);
  std::vector<Rec> recs;
  recs.reserve(live_);
  std::string arena;
  arena.reserve(arena_.size() - garbage_);
  for (std::uint32_t p = 0; p < recs_.size(); ++p) {
    if (recs_[p].len == kRemoved) continue;
    renumber[p] = static_cast<std::uint32_t>(recs.size());
    recs.push_back(Rec{static_cast<std::uint32_t>(arena.size()), recs_[p].len});
    arena.append(arena_, recs_[p].off, recs_[p].len);
  }
  for (auto& e : tags_) {
    TagGroup& g = e.second;
    std::vector<std::uint32_t> kept;
    kept.reserve(g.live);
    for (const std::uint32_t p : g.pos)
      if (Live(p) && Holds(Text(p), e.first)) kept.push_back(renumber[p]);
    g.pos.swap(kept);
    g.stale = 0;
    Retire(std::move(kept), kept.capacity() * sizeof(kept[0]));
  }
  const auto to = [&renumber](std::uint32_t p) { return renumber[p]; };
  places_.Renumber(to);
  upper_.Renumber(to);
  trimmed_.Renumber(to);
  tagOnes_.Renumber(to);
  codeOnes_.Renumber(to);
  // The classes keep the lines that still hold their keys, under the new numbers: a class is read
  // from every line once, not again after each closing.
  classEntries_ = 0;
  for (const std::unique_ptr<ShortClass>& each : classes_) {
    ShortClass& c = *each;
    std::vector<std::uint32_t> kept;
    for (std::size_t i = c.from; i < c.pos.size(); ++i)
      if (ClassHolds(c, c.pos[i])) kept.push_back(renumber[c.pos[i]]);
    c.pos.swap(kept);
    c.from = 0;
    c.stale = 0;
    classEntries_ += c.pos.size();
    Retire(std::move(kept), kept.capacity() * sizeof(kept[0]));
  }
  recs_.swap(recs);
  arena_.swap(arena);
  holes_ = 0;
  garbage_ = 0;
  Retire(std::move(recs), recs.capacity() * sizeof(Rec));
  Retire(std::move(arena), arena.capacity());
  Retire(std::move(renumber), renumber.capacity() * sizeof(renumber[0]));
}

void StoreLines::Assign(const std::vector<std::string>& lines) {
  Clear();
  std::size_t bytes = 0;
  for (const std::string& l : lines) bytes += l.size();
  arena_.reserve(bytes);
  recs_.reserve(lines.size());
  for (const std::string& l : lines) {
    recs_.push_back(Rec{static_cast<std::uint32_t>(arena_.size()), static_cast<std::uint32_t>(l.size())});
    arena_.append(l);
  }
  IndexAll();
}

// Every line indexed, the places of all put in their tables at the end in the order of their
// slots: loading a big store waits for memory far less than a slot fetched for each place.
void StoreLines::IndexAll() {
  live_ = recs_.size();
  // About one head a line: a line of many places mostly repeats one.
  places_.Reserve(live_);
  // In chunks, so that a big store's load needs little memory beside the store.
  constexpr std::size_t kChunk = 1u << 18;
  std::vector<PlaceItem> batch, upperBatch;
  batch.reserve(std::min<std::size_t>(kChunk, live_) + 64);
  if (blockIndexes_) upperBatch.reserve(std::min<std::size_t>(kChunk, live_) + 64);
  std::size_t lines = 0;  // since the last flush
  const auto flush = [&] {
    places_.InsertAll(batch, lines, [this](const PlaceItem& it, PlaceRef r) {
      // it.head: the head's length, its top bit set when the head reaches its full length.
      const std::size_t len = it.head & 0x7FFFFFFFu;
      const std::string_view t = Text(r.pos).substr(r.off);
      return t.size() >= len && SameBytes(t.data(), Text(it.place.pos).data() + it.place.off, len) &&
             ((it.head >> 31) != 0 || t.size() == len);
    });
    if (blockIndexes_)
      upper_.InsertAll(upperBatch, lines, [this](const PlaceItem& it, PlaceRef r) {
        ShortText<64> upper;  // the item's place upper-cased from it on, its head compared
        upper.Append(Text(it.place.pos).substr(it.place.off));
        plat::AnsiUpperInPlace(upper.data(), upper.size());
        const std::size_t tagLen = TagLength(upper.view(), "ORV");
        return UpperHeadIs(r, upper.view().substr(0, HeadLength(upper.size(), tagLen)), tagLen);
      });
    lines = 0;
  };
  const std::uint32_t n = static_cast<std::uint32_t>(recs_.size());
  for (std::uint32_t p = 0; p < n; ++p) {
    Index(p, &batch, &upperBatch);
    ++lines;
    if (batch.size() >= kChunk || upperBatch.size() >= kChunk) flush();
  }
  flush();
}

// The whole entry lines by code, made when operation 6 first asks (most stores never see it) by
// reading every line, in chunks put into their table in slot order; then kept up to date.
void StoreLines::IndexCodes() const {
  constexpr std::size_t kChunk = 1u << 18;
  std::vector<PlaceItem> batch;
  const auto flush = [&] {
    codeOnes_.ForEachInSlotOrder(batch, batch.size(), [this](const PlaceItem& it) {
      const std::string_view code = Text(it.place.pos).substr(it.place.off);
      AddEntryLine(code, it.hash, static_cast<std::int32_t>(it.head), it.place.pos, it.place.off);
    });
  };
  for (std::uint32_t p = 0; p < recs_.size(); ++p) {
    if (!Live(p)) continue;
    const std::string_view text = Text(p);
    std::int32_t m;
    std::string_view rest;
    if (!ParseEntry(text, m, rest)) continue;
    batch.push_back(PlaceItem{HashHead(rest.data(), rest.size()),
                              PlaceRef{p, static_cast<std::uint32_t>(text.size() - rest.size())},
                              static_cast<std::uint32_t>(m)});
    if (batch.size() >= kChunk) flush();
  }
  flush();
  codeOnes_.ShrinkToFit();  // room was made for every entry line, most may have gone to entries_
  codesIndexed_ = true;
}

void StoreLines::AssignText(std::string bytes) {
  Clear();
  // A NUL ends the text; what follows it is not read. The line breaks stay in the arena, unused.
  arena_.swap(bytes);
  std::size_t n = arena_.size();
  const char* const text = arena_.data();
  std::size_t breaks = 0;  // room for the lines at once, not by doubling
  for (std::size_t i = 0; i < n; ++i) breaks += text[i] == '\n' || text[i] == '\r';
  recs_.reserve(breaks + 1);
  std::size_t start = 0;
  for (std::size_t i = 0; i < n;) {
    const char c = text[i];
    if (c == '\0') {
      n = i;
      break;
    }
    if (c == '\r' || c == '\n') {
      recs_.push_back(Rec{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(i - start)});
      i += (c == '\r' && i + 1 < n && text[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < n) recs_.push_back(Rec{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(n - start)});
  arena_.resize(n);
  std::size_t used = 0;
  for (const Rec& r : recs_) used += r.len;
  garbage_ = n - used;
  IndexAll();
}

// Every container is replaced by a new one, so that its memory is given back at once, what was
// kept for the saver too: the store objects outlive an unload of the library.
void StoreLines::Clear() {
  std::string().swap(arena_);
  std::vector<Rec>().swap(recs_);
  ClearLineTables();
  codesIndexed_ = false;
  std::vector<std::unique_ptr<ShortClass>>().swap(classes_);
  std::vector<ClassSlot>().swap(classSlots_);
  classLengths_[0] = classLengths_[1] = 0;
  classEntries_ = 0;
  std::string().swap(upperScratch_);
  live_ = holes_ = garbage_ = 0;
  TakeRetired();
}

// The tables that Index fills from the lines' text (not the classes of short keys, which are
// made when asked).
void StoreLines::ClearLineTables() {
  RetireTable(places_);
  RetireTable(upper_);
  RetireTable(trimmed_);
  RetireTable(tagOnes_);
  RetireTable(codeOnes_);
  std::size_t tagBytes = tags_.bucket_count() * sizeof(void*);
  for (const auto& e : tags_) tagBytes += 64 + e.second.pos.capacity() * sizeof(std::uint32_t);
  Retire(std::move(tags_), tagBytes);
  std::unordered_map<std::string, TagGroup>().swap(tags_);
  Retire(std::move(entries_), entries_.bucket_count() * sizeof(void*) + entries_.size() * 96);
  std::unordered_map<std::string, CodeLists>().swap(entries_);
  leadEnded_ = 0;
}

void StoreLines::RetireTable(PlaceTable& t) noexcept {
  Retire(std::move(t), t.bytes());
  t.Clear();
}

std::vector<std::string> StoreLines::Lines() const {
  std::vector<std::string> out;
  out.reserve(live_);
  for (std::uint32_t p = 0; p < recs_.size(); ++p)
    if (Live(p)) out.emplace_back(Text(p));
  return out;
}

// A save takes this copy under the store's lock, so every formula call waits for it: the text is
// sized once and each line copied straight into its place (a million short lines in a third of the
// time that appending them one by one takes).
std::string StoreLines::Joined() const {
  std::string out;
  JoinInto(out);
  return out;
}

void StoreLines::JoinInto(std::string& out) const {
  // The room is grown here only when the store outgrew what the caller made ready, and the
  // lines' byte count is trusted for nothing but the room: every line's length is checked.
  if (out.size() < JoinedSize()) out.resize(JoinedSize());
  char* o = &out[0];
  char* end = o + out.size();
  const char* const a = arena_.data();
  for (const Rec& r : recs_) {
    if (r.len == kRemoved) continue;
    const std::uint32_t n = r.len;
    if (static_cast<std::size_t>(end - o) < std::size_t{n} + 2) {
      const std::size_t at = static_cast<std::size_t>(o - &out[0]);
      out.resize(out.size() * 2 + n + 2);
      o = &out[0] + at;
      end = &out[0] + out.size();
    }
    // In words, with no call, for the lines of most stores.
    if (n <= 64) CopyShort(o, a + r.off, n);
    else std::memcpy(o, a + r.off, n);
    o += n;
    o[0] = '\r';
    o[1] = '\n';
    o += 2;
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
}

std::string_view StoreLines::Line(Id id) const {
  if (id == 0 || !Live(id - 1)) throw std::out_of_range("no such line");
  return Text(id - 1);
}

StoreLines::Id StoreLines::Append(std::string_view line) {
  // A line of the arena itself is copied first: closing holes or the append may move the arena.
  const std::string copy(InArena(line) ? line : std::string_view());
  const std::string_view text = copy.empty() ? line : copy;
  if (holes_ > live_ && holes_ >= 1024) CloseHoles();
  if (recs_.size() >= kRemoved - 1 || arena_.size() + text.size() >= kRemoved) throw std::length_error("store too large");
  const std::uint32_t pos = static_cast<std::uint32_t>(recs_.size());
  recs_.push_back(Rec{static_cast<std::uint32_t>(arena_.size()), static_cast<std::uint32_t>(text.size())});
  arena_.append(text.data(), text.size());
  ++live_;
  Index(pos);
  return pos + 1;
}

namespace {

// The offset of a line's only place and its tag's length; false when it has none or several.
bool OnlyPlace(std::string_view text, std::size_t& offset, std::size_t& tagLen) {
  int count = 0;
  ForEachTagPlace(text, [&](std::size_t p, std::size_t len) {
    offset = p;
    tagLen = len;
    ++count;
  });
  return count == 1;
}

}  // namespace

void StoreLines::Replace(Id id, std::string_view line) {
  if (id == 0 || !Live(id - 1)) throw std::out_of_range("no such line");
  const std::uint32_t pos = id - 1;
  const std::string_view old = Text(pos);
  // A value replaced in its key's line leaves the line's one place where it was, with the same
  // head: the index, which knows the place by its line and offset, stays as it is.
  std::size_t was = 0, wasTag = 0, now = 0, nowTag = 0;
  const bool samePlace = !blockIndexes_ && OnlyPlace(old, was, wasTag) && OnlyPlace(line, now, nowTag) && was == now &&
                         wasTag == nowTag && SameBytes(old.data() + was, line.data() + now, wasTag);
  if (samePlace && EndsInBlank(old) == EndsInBlank(line) && !EndsInBlank(line)) {
    const std::size_t headWas = HeadLength(old.size() - was, wasTag), headNow = HeadLength(line.size() - now, nowTag);
    if (headWas == headNow && SameBytes(old.data() + was, line.data() + now, headNow)) {
      SetText(pos, line);
      return;
    }
  }
  // The head changed (a code short enough that the value is part of it), but the tag is the same
  // at the same place: the line stays in its tag's lines as it is (a search among a million for
  // a line that is there already), and in its classes when the bytes that key them are the same.
  Keep keep{false, false};
  keep.tag = samePlace;
  keep.classes = samePlace && SameClassBytes(old, line, was + wasTag);
  Unindex(pos, keep);  // leaves the arena as it is, so line stays valid for SetText
  SetText(pos, line);
  Index(pos, nullptr, nullptr, keep);
}

// Whether the classes of short keys (case-sensitive ones: a MemData2 store has no other) that a
// place looks up are the same in both texts: each is long enough for the longest key length a
// class has, and the bytes after the tag up to it agree.
bool StoreLines::SameClassBytes(std::string_view a, std::string_view b, std::size_t afterTag) const {
  const unsigned lengths = classLengths_[0];
  if (lengths == 0) return true;
  std::size_t longest = 0;
  for (std::size_t len = 1; len < 32; ++len)
    if ((lengths >> len) & 1u) longest = len;
  return a.size() >= afterTag + longest && b.size() >= afterTag + longest &&
         SameBytes(a.data() + afterTag, b.data() + afterTag, longest);
}

void StoreLines::EraseAt(std::uint32_t pos) {
  Unindex(pos);
  garbage_ += recs_[pos].len;
  recs_[pos].len = kRemoved;
  --live_;
  ++holes_;
  TidyArena();
}

void StoreLines::Erase(Id id) {
  if (id == 0 || !Live(id - 1)) throw std::out_of_range("no such line");
  EraseAt(id - 1);
}

// From the last line to the first, so that a head shared by many lines loses its places from the
// end of its group. Taking a line's places out reads the line; when the lines removed hold most
// of the store's text, the index is made again from the lines kept instead, which reads only
// those (a removal of a memory number whose lines hold hundreds of places each).
void StoreLines::EraseAll(const std::vector<Id>& ids) {
  if (ids.empty()) return;
  std::size_t removedBytes = 0;
  Id before = 0;
  for (const Id id : ids) {
    if (id <= before || !Live(id - 1)) throw std::out_of_range("no such line");
    removedBytes += recs_[id - 1].len;
    before = id;
  }
  if (ids.size() == live_) {
    // Every line (a memory number that holds the whole store): the store is emptied at once.
    Clear();
    return;
  }
  const std::size_t keptBytes = arena_.size() - garbage_ - removedBytes;
  if (removedBytes > 2 * keptBytes + 4096) {
    for (const Id id : ids) {
      garbage_ += recs_[id - 1].len;
      recs_[id - 1].len = kRemoved;
      --live_;
      ++holes_;
    }
    ReindexKept();
    return;
  }
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) EraseAt(*it - 1);
}

// The lines left after holes were made without their places taken out: the holes closed, and
// every index made again from the lines, but for the classes of short keys, which keep their
// lines as closing the holes keeps them.
void StoreLines::ReindexKept() {
  ClearLineTables();
  CloseHoles();
  std::vector<std::unique_ptr<ShortClass>> classes;
  classes.swap(classes_);  // indexing the lines adds none to a class: the classes have theirs
  IndexAll();
  classes_.swap(classes);
}

// ---- Searching

StoreLines::ShortClass& StoreLines::ClassOf(std::string_view key, bool caseless) const {
  ++classClock_;
  if (ShortClass* c = FindClass(caseless ? 1 : 0, key)) {
    c->used = classClock_;
    // Tidied once its lines that lost the key outnumber those still to be read.
    if (c->stale > 16 && c->stale * 2 > c->pos.size() - c->from) {
      std::vector<std::uint32_t> kept;
      for (std::size_t i = c->from; i < c->pos.size(); ++i)
        if (ClassHolds(*c, c->pos[i])) kept.push_back(c->pos[i]);
      classEntries_ -= c->pos.size() - kept.size();
      c->pos.swap(kept);
      c->from = 0;
      c->stale = 0;
    }
    return *c;
  }
  // Made by reading the lines that can hold the key once; the classes used least lately make room.
  ShortClass c;
  c.key.assign(key.data(), key.size());
  c.caseless = caseless;
  c.used = classClock_;
  FillClass(c);
  while (!classes_.empty() &&
         (classes_.size() >= kMaxClasses || classEntries_ + c.pos.size() > kClassEntriesPerLine * live_ + 4096)) {
    std::size_t oldest = 0;
    for (std::size_t i = 1; i < classes_.size(); ++i)
      if (classes_[i]->used < classes_[oldest]->used) oldest = i;
    classEntries_ -= classes_[oldest]->pos.size();
    classes_[oldest] = std::move(classes_.back());
    classes_.pop_back();
  }
  classEntries_ += c.pos.size();
  classLengths_[caseless] |= 1u << (key.size() - TagLength(key, caseless ? "ORV" : "Orv"));
  classes_.push_back(std::make_unique<ShortClass>(std::move(c)));
  ShortClass& made = *classes_.back();
  RebuildClassSlots();
  return made;
}

// A new class's lines, in store order. Every line that holds a key holds its tag, so only the
// lines of the tag are read. A caseless key's lines hold the key with its tag spelled "Orv".."Orv"
// (its own head) when every place of the lines upper-cased is plain (a store of codes): the lines
// of that tag are read, and only those that hold that key as it stands are upper-cased. Otherwise
// every line is read. Each line is checked as ClassHolds checks it.
void StoreLines::FillClass(ShortClass& c) const {
  std::string own = c.key;
  const std::size_t tagLen = TagLength(own, c.caseless ? "ORV" : "Orv");
  const bool byTag = tagLen != 0 && (!c.caseless || upper_.heads() == 0);
  if (!byTag) {
    for (std::uint32_t p = 0; p < recs_.size(); ++p)
      if (ClassHolds(c, p)) c.pos.push_back(p);
    return;
  }
  if (c.caseless) {
    own[1] = own[tagLen - 2] = 'r';
    own[2] = own[tagLen - 1] = 'v';
  }
  const auto take = [&](std::uint32_t p) {
    if (c.caseless && !(Live(p) && Holds(Text(p), own))) return;
    if (ClassHolds(c, p)) c.pos.push_back(p);
  };
  const std::string_view tag = std::string_view(own).substr(0, tagLen);
  const auto it = tags_.find(std::string(tag));
  if (it != tags_.end()) {
    for (const std::uint32_t p : it->second.pos) take(p);
    return;
  }
  PlaceRef one;
  if (OneOfTag(tag, one)) take(one.pos);
}

bool StoreLines::ClassHolds(const ShortClass& c, std::uint32_t pos) const {
  if (!Live(pos)) return false;
  if (!c.caseless) return Holds(Text(pos), c.key);
  UpperInto(classScratch_, Text(pos));
  return ContainsUpperInLine(c.key, classScratch_);
}

std::vector<StoreLines::Id> StoreLines::Holding(std::string_view key) const {
  std::vector<Id> ids;
  ForEachHolding(key, [&ids](std::uint32_t pos) {
    ids.push_back(pos + 1);
    return false;
  });
  return ids;
}

bool StoreLines::FirstHolding(std::string_view key, Id& id, std::string_view* line) const {
  std::uint32_t first = kRemoved;
  ForEachHolding(key, [&first](std::uint32_t pos) {
    first = pos;
    return true;
  });
  if (first == kRemoved) return false;
  id = first + 1;
  if (line) *line = Text(first);
  return true;
}

// A line whose trimmed text is the key, with nothing trimmed from its end, has a place whose rest
// is the rest of the key: it is among the places of the key's head. The others are kept apart.
bool StoreLines::AnyTrimmedEquals(std::string_view key) const {
  const std::size_t tagLen = TagLength(key);
  if (tagLen == 0) {
    for (std::uint32_t p = 0; p < recs_.size(); ++p)
      if (Live(p) && SameText(TrimView(Text(p)), key)) return true;
    return false;
  }
  const std::size_t rest = key.size() - tagLen;
  const std::string_view head = key.substr(0, tagLen + std::min(kAfterTag, rest));
  const auto same = HeadIs(head, tagLen);
  if (places_.ForEach(HashHead(head.data(), head.size()), same,
                      [&](PlaceRef r) { return SameText(TrimView(Text(r.pos)), key); }))
    return true;
  return trimmed_.ForEach(HashHead(key.data(), key.size()),
                          TrimmedIs(key),
                          [](PlaceRef) { return true; });
}

// Line by line as long as every line before ends on a character boundary, then the joined text:
// the answer of the joined text, since no match can span a line end when the key holds no CR or LF.
bool StoreLines::CaselessByLines(const std::string& upperKey) const {
  if (upperKey.find_first_of("\r\n") == std::string::npos) {
    bool clean = true;
    std::string upper;
    for (std::uint32_t p = 0; p < recs_.size(); ++p) {
      if (!Live(p)) continue;
      UpperInto(upper, Text(p));
      if (ContainsUpperInLine(upperKey, upper)) return true;
      if (EndsInLeadByte(Text(p))) {
        clean = false;
        break;
      }
    }
    if (clean) return false;
  }
  std::string text = Joined();
  plat::AnsiUpperInPlace(text);
  return ContainsUpper(upperKey, text);
}

bool StoreLines::WholeTextContainsCaseless(std::string_view key) const {
  if (!blockIndexes_) throw std::logic_error("no caseless index");
  // The key upper-cased on the stack when it fits, as every key of an ordinary code does.
  ShortText<64> upperText;
  upperText.Append(key);
  plat::AnsiUpperInPlace(upperText.data(), upperText.size());
  const std::string_view upperKey = upperText.view();
  bool lineEnd = false;
  for (const char c : upperKey) lineEnd |= c == '\r' || c == '\n';
  const std::size_t tagLen = TagLength(upperKey, "ORV");
  // Where a line ends in a lead byte, the joined text is upper-cased across that line's end, which
  // the lines upper-cased one by one do not show: such stores take the joined path.
  // A tag alone (no function asks for one) is looked for line by line too.
  if (leadEnded_ != 0 || lineEnd || tagLen == 0 || tagLen == upperKey.size())
    return CaselessByLines(std::string(upperKey));
  const std::size_t rest = upperKey.size() - tagLen;
  if (rest < kAfterTag) {
    ShortClass& c = ClassOf(upperKey, true);
    for (std::size_t i = c.from; i < c.pos.size(); ++i) {
      if (ClassHolds(c, c.pos[i])) return true;
      c.from = i + 1;
    }
    return false;
  }
  const std::string_view head = upperKey.substr(0, tagLen + kAfterTag);
  // Whether the place, upper-cased from it on, begins with the whole key.
  const auto holdsKey = [&](PlaceRef r) {
    if (upperKey.size() == head.size()) return true;
    const std::string_view t = Text(r.pos).substr(r.off);
    if (t.size() < upperKey.size()) return false;
    ShortText<64> upper;
    upper.Append(t);
    plat::AnsiUpperInPlace(upper.data(), upper.size());
    return SameBytes(upper.data(), upperKey.data(), upperKey.size());
  };
  // The plain places, under the line's own head: the head with its tag spelled "Orv".."Orv".
  ShortText<64> own;
  own.Append(head);
  char* o = own.data();
  o[1] = o[tagLen - 2] = 'r';
  o[2] = o[tagLen - 1] = 'v';
  const std::string_view ownHead = own.view();
  // Bytes below 0x80 after the tag, already upper-cased, upper-case to themselves: a place whose
  // bytes are the line's own head then upper-cases to the head without being upper-cased.
  bool asciiRest = true;
  for (const char c : head.substr(tagLen)) asciiRest &= static_cast<unsigned char>(c) < 0x80;
  // A head is indexed at its first place in a line: its later places are looked for from there.
  std::uint32_t last = kRemoved;
  if (places_.ForEach(HashHead(ownHead.data(), ownHead.size()), HeadIs(ownHead, tagLen), [&](PlaceRef r) {
        if (r.pos == last) return false;
        last = r.pos;
        const std::string_view text = Text(r.pos);
        for (std::size_t q = r.off; q != std::string_view::npos; q = text.find(ownHead, q + 1)) {
          const PlaceRef at{r.pos, static_cast<std::uint32_t>(q)};
          if (CharacterStartsAt(text, q) && (asciiRest || UpperHeadIs(at, head, tagLen)) && holdsKey(at)) return true;
        }
        return false;
      }))
    return true;
  return upper_.ForEach(
      HashHead(head.data(), head.size()), [this, head, tagLen](PlaceRef r) { return UpperHeadIs(r, head, tagLen); },
      holdsKey);
}

std::size_t StoreLines::LinesHoldingTag(const std::string& tag) const {
  if (TagLength(tag) != tag.size()) {
    std::size_t n = 0;
    for (std::uint32_t p = 0; p < recs_.size(); ++p) n += (Live(p) && Holds(Text(p), tag)) ? 1 : 0;
    return n;
  }
  const auto it = tags_.find(tag);
  if (it != tags_.end()) return it->second.live;
  PlaceRef one;
  return OneOfTag(tag, one) ? 1 : 0;
}

std::size_t StoreLines::EntryLines(const std::string& qualified, std::int64_t lo, std::int64_t hi) const {
  if (!blockIndexes_) throw std::logic_error("no entry index");
  lo = std::max<std::int64_t>(lo, INT32_MIN);
  hi = std::min<std::int64_t>(hi, INT32_MAX);
  if (lo > hi) return 0;
  if (!codesIndexed_) IndexCodes();
  const auto e = entries_.find(qualified);
  if (e != entries_.end()) return e->second.Count(static_cast<std::int32_t>(lo), static_cast<std::int32_t>(hi));
  PlaceRef one;
  if (!OneOfCode(qualified, one)) return 0;
  std::int32_t m = 0;
  std::string_view rest;
  ParseEntry(Text(one.pos), m, rest);
  return m >= lo && m <= hi ? 1 : 0;
}

}  // namespace orv
