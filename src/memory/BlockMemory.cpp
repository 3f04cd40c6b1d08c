#include "memory/BlockMemory.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "frame/QualifyCode.h"
#include "frame/convert.h"
#include "frame/error.h"
#include "frame/textparse.h"
#include "memory/LineSearch.h"
#include "memory/MemoryStores.h"
#include "platform/platform.h"

namespace orv {

namespace {

// Whether the store's whole text (every line followed by CR LF) contains the key, ignoring case.
// Line by line gives the same answer when the key holds no CR or LF (no hit can then span a line
// break) and every line before the one searched ends on a character boundary (the whole text's
// walk by characters then starts each line afresh, as the line's own walk does). A line ending in
// a lead byte, or a key with a line break, is searched in the joined text.
bool WholeTextContains(const Store& s, const std::string& key) {
  std::string upperKey = key;
  plat::AnsiUpperInPlace(upperKey);
  if (key.find_first_of("\r\n") == std::string::npos) {
    bool clean = true;
    for (std::size_t i = 0; i < s.lines.size(); ++i) {
      if (ContainsUpperInLine(upperKey, s.upper[i])) return true;
      const std::string& l = s.lines[i];
      if (!l.empty() && plat::IsLeadByte(static_cast<unsigned char>(l.back()))) {
        clean = false;
        break;
      }
    }
    if (clean) return false;
  }
  std::string text = JoinLines(s.lines);
  plat::AnsiUpperInPlace(text);
  return ContainsUpper(upperKey, text);
}

// True when the trimmed line equals key.
bool TrimmedEquals(const std::string& line, const std::string& key) {
  std::size_t b = 0;
  std::size_t e = line.size();
  while (b < e && static_cast<unsigned char>(line[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(line[e - 1]) <= 32) --e;
  return e - b == key.size() && line.compare(b, e - b, key) == 0;
}

// The list number m when the line is exactly MemKey(m) for this stock's qualified code, so that
// the range test reads each line once instead of comparing it with every key of the range.
bool EntryListNumber(const std::string& line, const std::string& qualified, std::int64_t& m) {
  const std::size_t q = qualified.size();
  const std::size_t n = line.size();
  if (n <= 6 + q) return false;
  const char* s = line.data();
  const std::size_t tail = n - q - 3;  // where "Orv" + the qualified code starts
  if (std::memcmp(s, "Orv", 3) != 0 || std::memcmp(s + tail, "Orv", 3) != 0 ||
      std::memcmp(s + tail + 3, qualified.data(), q) != 0)
    return false;
  std::size_t i = 3;
  const bool negative = s[i] == '-';
  if (negative) ++i;
  const std::size_t digits = tail - i;
  // Only the key's own form: digits without leading zeros, "-" only before a number above 0.
  if (digits == 0 || digits > 10 || (s[i] == '0' && (digits > 1 || negative))) return false;
  std::int64_t v = 0;
  for (; i < tail; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  m = v;
  return true;
}

// Operation 6: is the stock on enough of the lists n to lastList?
float RangeTest(const Store& s, const BlockRequest& r) {
  const std::int32_t last = RoundLow32(std::fabs(r.lastList));
  std::int32_t window = RoundLow32(std::fabs(r.window));
  std::int64_t need = static_cast<std::int64_t>(last) - r.n + 1;
  if (window >= need) window = 0;
  if (window > 0) need = window;
  const std::string qualified = QualifyCode(r.code);
  std::int64_t matches = 0;
  for (const auto& line : s.lines) {
    std::int64_t m;
    if (EntryListNumber(line, qualified, m) && m >= r.n && m <= last) ++matches;
  }
  return matches >= need ? 1.0f : 0.0f;
}

}  // namespace

float BlockMemory(const BlockRequest& r) {
  Store& s = StoreOf(kMemBlk);
  const bool known = r.op >= 0 && r.op <= 6;
  const std::string key = known ? MemKey(r.n, r.code) : std::string();
  std::lock_guard<plat::Lock> g(s.lock);
  if (!known) {
    ScheduleStoreSave(kMemBlk, false);
    return 0.0f;
  }
  if (!s.present) throw Failure("MemBlk is absent");
  float result = 0.0f;
  bool changed = false;
  switch (r.op) {
    case 0:
      if (r.n == 0) {
        s.Clear();  // counts no change: the file keeps its lines until the next save
        result = 1.0f;
      } else {
        for (std::size_t i = 0; i < s.lines.size(); ++i) {
          if (Holds(s.lines[i], key)) {
            s.Erase(i);
            result = 1.0f;
            changed = true;
            break;
          }
        }
      }
      break;
    case 1:
      if (!WholeTextContains(s, key)) {
        s.Append(key);
        result = 1.0f;
        changed = true;
      }
      break;
    case 2:
      for (const auto& line : s.lines) {
        if (TrimmedEquals(line, key)) {
          result = 1.0f;
          break;
        }
      }
      break;
    case 3: {
      const std::string tag = MemTag(r.n);
      std::size_t count = 0;
      for (const auto& line : s.lines) count += Holds(line, tag) ? 1 : 0;
      result = static_cast<float>(count);
      break;
    }
    case 4:
      result = static_cast<float>(s.lines.size());
      break;
    case 5:
      s.Clear();
      result = 1.0f;
      changed = true;
      break;
    case 6:
      if (s.lines.empty()) return 0.0f;  // no save check either
      result = RangeTest(s, r);
      break;
  }
  ScheduleStoreSave(kMemBlk, changed);
  return result;
}

}  // namespace orv
