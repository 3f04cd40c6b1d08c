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

bool EndsInLeadByte(const std::string& s) {
  return !s.empty() && plat::IsLeadByte(static_cast<unsigned char>(s.back()));
}

// Calls f(position, tag length) for every place of text: every byte position where a tag stands.
template <class F>
void ForEachTagPlace(std::string_view text, F f) {
  const char* s = text.data();
  const std::size_t n = text.size();
  for (std::size_t p = 0; p + 7 <= n;) {
    const void* o = std::memchr(s + p, 'O', n - 6 - p);
    if (o == nullptr) break;
    p = static_cast<std::size_t>(static_cast<const char*>(o) - s);
    if (const std::size_t len = StoreLines::TagLength(text.substr(p))) f(p, len);
    ++p;
  }
}

// The same over an upper-cased line, at the positions where a character starts.
template <class F>
void ForEachUpperPlace(std::string_view upper, F f) {
  const std::size_t n = upper.size();
  for (std::size_t i = 0; i + 7 <= n;) {
    const unsigned char c = static_cast<unsigned char>(upper[i]);
    if (c == 'O') {
      if (StoreLines::TagLength(upper.substr(i), "ORV") != 0) f(i);
      ++i;
    } else {
      i += (c >= 0x80 && plat::IsLeadByte(c) && i + 1 < n) ? 2 : 1;
    }
  }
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

// The distinct tags of a line: a line holding one tag at several places counts once for it.
void AddTag(std::vector<std::string_view>& tags, std::string_view tag) {
  if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
}

}  // namespace

namespace {

bool ThreeAre(const char* s, const char* orv) { return s[0] == orv[0] && s[1] == orv[1] && s[2] == orv[2]; }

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

StoreLines::Places::Place StoreLines::Places::At(const Record& r, Id id, std::size_t offset) const {
  Place p;
  p.head = Head(std::string_view(r.*text_).substr(offset));
  p.id = id;
  p.offset = static_cast<std::uint32_t>(offset);
  p.line = &r;
  return p;
}

void StoreLines::Places::Add(const Record& r, Id id, std::size_t offset) {
  const Place p = At(r, id, offset);
  sorted_.insert(p);
  if (p.head.len == kHead) hashed_.Insert(p.head.Whole(), Spot{&r, p.offset});
}

void StoreLines::Places::Remove(const Record& r, Id id, std::size_t offset) {
  const Place p = At(r, id, offset);
  sorted_.erase(p);
  if (p.head.len < kHead) return;
  hashed_.EraseOne(p.head.Whole(), [&](const Spot& s) { return s.line == &r && s.offset == p.offset; });
}

// New containers in place of the old ones give their memory back (the hash's buckets too): the
// store objects outlive an unload of the library.
void StoreLines::Places::Clear() {
  std::set<Place, ByHead>().swap(sorted_);
  hashed_.Clear();
}

void StoreLines::Index(Id id, Record& l) {
  const std::string_view text = l.text;
  std::vector<std::string_view> tags;
  std::size_t count = 0;
  ForEachTagPlace(text, [&](std::size_t p, std::size_t len) {
    places_.Add(l, id, p);
    if (blockIndexes_) AddTag(tags, text.substr(p, len));
    l.onlyPlace = static_cast<std::uint32_t>(p);
    ++count;
  });
  if (count != 1) l.onlyPlace = Record::kNoOnlyPlace;
  if (!blockIndexes_) return;
  for (const std::string_view& t : tags) ++tagLines_[std::string(t)];
  const std::string_view upper = l.upper;
  ForEachUpperPlace(upper, [&](std::size_t p) { upperPlaces_.Add(l, id, p); });
  std::int32_t m;
  std::string_view rest;
  if (ParseEntry(text, m, rest)) ++entries_[std::string(rest)][m];
  if (EndsInLeadByte(l.text)) ++leadEnded_;
}

void StoreLines::Unindex(Id id, const Record& l) {
  const std::string_view text = l.text;
  std::vector<std::string_view> tags;
  ForEachTagPlace(text, [&](std::size_t p, std::size_t len) {
    places_.Remove(l, id, p);
    if (blockIndexes_) AddTag(tags, text.substr(p, len));
  });
  if (!blockIndexes_) return;
  for (const std::string_view& t : tags) {
    auto it = tagLines_.find(std::string(t));
    if (it != tagLines_.end() && --it->second == 0) tagLines_.erase(it);
  }
  const std::string_view upper = l.upper;
  ForEachUpperPlace(upper, [&](std::size_t p) { upperPlaces_.Remove(l, id, p); });
  std::int32_t m;
  std::string_view rest;
  if (ParseEntry(text, m, rest)) {
    auto e = entries_.find(std::string(rest));
    if (e != entries_.end()) {
      auto c = e->second.find(m);
      if (c != e->second.end() && --c->second == 0) e->second.erase(c);
      if (e->second.empty()) entries_.erase(e);
    }
  }
  if (EndsInLeadByte(l.text)) --leadEnded_;
}

void StoreLines::Assign(std::vector<std::string> lines) {
  Clear();
  for (const std::string& l : lines) Append(l);
}

// Every container is replaced by a new one, so that its memory (the hashes' bucket arrays too) is
// given back: the store objects outlive an unload of the library.
void StoreLines::Clear() {
  std::map<Id, Record>().swap(lines_);
  places_.Clear();
  upperPlaces_.Clear();
  std::unordered_map<std::string, std::size_t>().swap(tagLines_);
  std::unordered_map<std::string, std::map<std::int32_t, std::uint32_t>>().swap(entries_);
  leadEnded_ = 0;
  next_ = 1;
}

std::vector<std::string> StoreLines::Lines() const {
  std::vector<std::string> out;
  out.reserve(lines_.size());
  for (const auto& e : lines_) out.push_back(e.second.text);
  return out;
}

std::string StoreLines::Joined() const {
  std::size_t size = 0;
  for (const auto& e : lines_) size += e.second.text.size() + 2;
  std::string out;
  out.reserve(size);
  for (const auto& e : lines_) {
    out += e.second.text;
    out += "\r\n";
  }
  return out;
}

StoreLines::Id StoreLines::Append(std::string_view line) {
  const Id id = next_++;
  Record& l = lines_.emplace_hint(lines_.end(), id, Record())->second;
  l.id = id;
  l.text = line;
  if (blockIndexes_) {
    l.upper = line;
    plat::AnsiUpperInPlace(l.upper);
  }
  Index(id, l);
  return id;
}

namespace {

// The offset of a line's only place; false when it has none or several.
bool OnlyPlace(std::string_view text, std::size_t& offset) {
  int count = 0;
  ForEachTagPlace(text, [&](std::size_t p, std::size_t) {
    offset = p;
    ++count;
  });
  return count == 1;
}

}  // namespace

void StoreLines::Replace(Id id, std::string_view line) { ReplaceRecord(lines_.at(id), line); }

// The record is the store's own: a reference found by a search of this store.
void StoreLines::Replace(LineRef line, std::string_view text) { ReplaceRecord(const_cast<Record&>(*line.r_), text); }

void StoreLines::ReplaceRecord(Record& l, std::string_view line) {
  const Id id = l.id;
  std::size_t now = 0;
  // A value replaced in its key's line leaves the line's one place where it was, with the same
  // head: the index, which knows the place by its line and offset, stays as it is.
  if (!blockIndexes_ && l.onlyPlace != Record::kNoOnlyPlace && OnlyPlace(line, now) && l.onlyPlace == now) {
    const std::string_view oldRest = std::string_view(l.text).substr(now), newRest = line.substr(now);
    const std::size_t head = std::min(kHead, oldRest.size());
    if ((oldRest.size() >= kHead) == (newRest.size() >= kHead) && head <= newRest.size() &&
        oldRest.compare(0, head, newRest.substr(0, head)) == 0 && (head == kHead || oldRest.size() == newRest.size())) {
      l.text = line;
      return;
    }
  }
  Unindex(id, l);
  l.text = line;
  if (blockIndexes_) {
    l.upper = line;
    plat::AnsiUpperInPlace(l.upper);
  }
  Index(id, l);
}

void StoreLines::Erase(Id id) {
  auto it = lines_.find(id);
  if (it == lines_.end()) throw std::out_of_range("no such line");
  Unindex(id, it->second);
  lines_.erase(it);
}

bool StoreLines::LooksLineByLine(std::string_view key, std::vector<Id>* all, Id* first) const {
  const std::string k(key);
  bool found = false;
  for (const auto& e : lines_) {
    if (!Holds(e.second.text, k)) continue;
    found = true;
    if (first) {
      *first = e.first;
      return true;
    }
    all->push_back(e.first);
  }
  return found;
}

std::vector<StoreLines::Id> StoreLines::Holding(std::string_view key) const {
  std::vector<Id> ids;
  if (TagLength(key) == 0) {
    LooksLineByLine(key, &ids, nullptr);
    return ids;
  }
  places_.ForEach(key, [&ids](Id id, const Record&) {
    ids.push_back(id);
    return false;
  });
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

bool StoreLines::FirstHolding(std::string_view key, Id& id, const std::string** line) const {
  if (TagLength(key) == 0) {
    if (!LooksLineByLine(key, nullptr, &id)) return false;
    if (line) *line = &lines_.at(id).text;
    return true;
  }
  const Record* first = nullptr;
  places_.ForEach(key, [&](Id each, const Record& r) {
    if (!first || each < id) {
      id = each;
      first = &r;
    }
    return false;
  });
  if (first && line) *line = &first->text;
  return first != nullptr;
}

// Line by line as long as every line before ends on a character boundary, then the joined text:
// the answer of the joined text, since no match can span a line end when the key holds no CR or LF.
bool StoreLines::CaselessByLines(const std::string& upperKey) const {
  if (upperKey.find_first_of("\r\n") == std::string::npos) {
    bool clean = true;
    for (const auto& e : lines_) {
      if (ContainsUpperInLine(upperKey, e.second.upper)) return true;
      if (EndsInLeadByte(e.second.text)) {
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
  ShortText<64> upper;
  upper.Append(key);
  plat::AnsiUpperInPlace(upper.data(), upper.size());
  const std::string_view upperKey = upper.view();
  bool lineEnd = false;
  for (const char c : upperKey) lineEnd |= c == '\r' || c == '\n';
  // Where a line ends in a lead byte, the joined text is upper-cased across that line's end, which
  // the lines upper-cased one by one do not show: such stores take the joined path.
  if (leadEnded_ != 0 || lineEnd || TagLength(upperKey, "ORV") == 0) return CaselessByLines(std::string(upperKey));
  return upperPlaces_.ForEach(upperKey, [](Id, const Record&) { return true; });
}

std::size_t StoreLines::LinesHoldingTag(const std::string& tag) const {
  if (!blockIndexes_ || TagLength(tag) != tag.size()) {
    std::size_t n = 0;
    for (const auto& e : lines_) n += Holds(e.second.text, tag) ? 1 : 0;
    return n;
  }
  const auto it = tagLines_.find(tag);
  return it == tagLines_.end() ? 0 : it->second;
}

std::size_t StoreLines::EntryLines(const std::string& qualified, std::int64_t lo, std::int64_t hi) const {
  if (!blockIndexes_) throw std::logic_error("no entry index");
  lo = std::max<std::int64_t>(lo, INT32_MIN);
  hi = std::min<std::int64_t>(hi, INT32_MAX);
  if (lo > hi) return 0;
  const auto e = entries_.find(qualified);
  if (e == entries_.end()) return 0;
  std::size_t n = 0;
  for (auto it = e->second.lower_bound(static_cast<std::int32_t>(lo));
       it != e->second.end() && it->first <= hi; ++it)
    n += it->second;
  return n;
}

}  // namespace orv
