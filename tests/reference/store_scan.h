// The memory functions as plain scans over the lines, line by line from the top: what the indexed
// stores must answer, call for call. Test and fuzzing equipment only; it never ships.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frame/QualifyCode.h"
#include "frame/convert.h"
#include "frame/textparse.h"
#include "memory/BlockMemory.h"
#include "memory/DataMemory.h"
#include "memory/LineSearch.h"
#include "memory/MemoryStores.h"
#include "platform/platform.h"

namespace orv {
namespace reference {

struct ScanStore {
  std::vector<std::string> lines;
};

inline std::string Upper(const std::string& s) {
  std::string u = s;
  plat::AnsiUpperInPlace(u);
  return u;
}

// The whole text (every line followed by CR LF) searched for the key ignoring case, line by line
// while every line before ends on a character boundary, then in the joined text.
inline bool WholeTextContains(const ScanStore& s, const std::string& key) {
  const std::string upperKey = Upper(key);
  // A key holding a CR or LF can match across line ends, which only the joined text shows, so the
  // line-by-line pass is skipped for it.
  if (key.find_first_of("\r\n") == std::string::npos) {
    bool clean = true;
    for (const std::string& l : s.lines) {
      if (ContainsUpperInLine(upperKey, Upper(l))) return true;
      // In the joined text this last byte would pair with the CR after it, shifting the character
      // boundaries, so the lines can no longer be judged one at a time.
      if (!l.empty() && plat::IsLeadByte(static_cast<unsigned char>(l.back()))) {
        clean = false;
        break;
      }
    }
    if (clean) return false;
  }
  return ContainsUpper(upperKey, Upper(JoinLines(s.lines)));
}

inline bool TrimmedEquals(const std::string& line, const std::string& key) { return Trim(line) == key; }

// The list number m when the line is exactly MemKey(m) for this stock's qualified code.
inline bool EntryListNumber(const std::string& line, const std::string& qualified, std::int64_t& m) {
  const std::size_t q = qualified.size();
  const std::size_t n = line.size();
  if (n <= 6 + q) return false;
  const char* s = line.data();
  // For Orv12OrvSH600000, n is 16 and q is 8, so tail is 5: the second Orv starts there, and bytes
  // 3 and 4 hold the number 12.
  const std::size_t tail = n - q - 3;
  if (std::memcmp(s, "Orv", 3) != 0 || std::memcmp(s + tail, "Orv", 3) != 0 ||
      std::memcmp(s + tail + 3, qualified.data(), q) != 0)
    return false;
  std::size_t i = 3;
  const bool negative = s[i] == '-';
  if (negative) ++i;
  if (i > tail) return false;
  const std::size_t digits = tail - i;
  // Only the plain decimal form passes: 012 and -0 are refused. At most ten digits also keeps v
  // from overflowing before the 32-bit range check below.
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

inline StoreOutcome Block(ScanStore& s, const BlockRequest& r) {
  const std::string key = MemKey(r.n, r.code);
  StoreOutcome o;
  switch (r.op) {
    case 0:
      if (r.n == 0) {
        s.lines.clear();
        o.result = 1.0f;
      } else {
        for (std::size_t i = 0; i < s.lines.size(); ++i) {
          // A line that merely contains the key counts as a hit, and only the topmost such line is
          // removed.
          if (s.lines[i].find(key) != std::string::npos) {
            s.lines.erase(s.lines.begin() + static_cast<std::ptrdiff_t>(i));
            o.result = 1.0f;
            o.changed = true;
            break;
          }
        }
      }
      break;
    case 1:
      // This search ignores case while operation 2 compares exactly, so a key can be refused here
      // as already held and still not be found there.
      if (!WholeTextContains(s, key)) {
        s.lines.push_back(key);
        o.result = 1.0f;
        o.changed = true;
      }
      break;
    case 2:
      for (const auto& line : s.lines)
        if (TrimmedEquals(line, key)) {
          o.result = 1.0f;
          break;
        }
      break;
    case 3: {
      const std::string tag = MemTag(r.n);
      std::size_t count = 0;
      for (const auto& line : s.lines) count += line.find(tag) != std::string::npos ? 1 : 0;
      o.result = static_cast<float>(count);
      break;
    }
    case 4:
      o.result = static_cast<float>(s.lines.size());
      break;
    case 5:
      s.lines.clear();
      o.result = 1.0f;
      o.changed = true;
      break;
    case 6: {
      if (s.lines.empty()) {
        o.trigger = false;
        break;
      }
      const std::int32_t last = RoundLow32(std::fabs(r.lastList));
      std::int32_t window = RoundLow32(std::fabs(r.window));
      // With n 3 and last 7, need is 5; a window of 2 lowers it to 2, while one of 5 or more is
      // dropped and need stays 5. The sum is done in 64 bits so that extreme list numbers cannot
      // overflow. When last is below n, need is zero or less and the answer is 1 without a match.
      std::int64_t need = static_cast<std::int64_t>(last) - r.n + 1;
      if (window >= need) window = 0;
      if (window > 0) need = window;
      const std::string qualified = QualifyCode(r.code);
      std::int64_t matches = 0;
      for (const auto& line : s.lines) {
        std::int64_t m;
        // Lines are counted, not distinct list numbers, so the same entry held twice counts twice
        // towards need.
        if (EntryListNumber(line, qualified, m) && m >= r.n && m <= last) ++matches;
      }
      o.result = matches >= need ? 1.0f : 0.0f;
      break;
    }
    default:
      break;
  }
  return o;
}

// Runs one operation on lines of the form key=value, the value written with three decimals. Lines
// are found by containing the key or tag anywhere, not by equality.
inline StoreOutcome Data2(ScanStore& s, std::int32_t op, std::int32_t n, float value, const std::string& code) {
  const std::string key = MemKey(n, code);
  auto holds = [](const std::string& l, const std::string& k) { return l.find(k) != std::string::npos; };
  auto eraseIf = [&](const std::string& k) {
    std::size_t before = s.lines.size();
    std::vector<std::string> kept;
    for (auto& l : s.lines)
      if (!holds(l, k)) kept.push_back(l);
    s.lines.swap(kept);
    return s.lines.size() != before;
  };
  StoreOutcome o;
  switch (op) {
    case 1: {
      // Written as a negated comparison so that NaN is turned away along with values below the
      // limit.
      if (!(value >= -999999.0f)) {
        o.trigger = false;
        break;
      }
      const std::string line = Trim(key + "=" + FixedText(value, 3));
      bool held = false;
      // The first line that holds the key but differs from the new text is replaced, and the call
      // ends there. With 1.000 and 2.000 both held for one key, storing 1 skips the first and
      // rewrites the second. If every holder already equals the new text, nothing changes and no
      // line is added.
      for (std::size_t i = 0; i < s.lines.size(); ++i) {
        if (!holds(s.lines[i], key)) continue;
        held = true;
        if (s.lines[i] != line) {
          s.lines[i] = line;
          o.changed = true;
          o.result = 1.0f;
          return o;
        }
      }
      if (held) break;
      s.lines.push_back(line);
      o.changed = true;
      o.result = 1.0f;
      break;
    }
    case 2:
      if (s.lines.empty()) {
        o.trigger = false;
        break;
      }
      for (const auto& line : s.lines) {
        if (!holds(line, key)) continue;
        // Removing the key and its equals sign leaves the number text; only the topmost line
        // holding the key is read.
        o.result = TextToNumber(Trim(ReplaceAll(line, key + "=", "")));
        break;
      }
      break;
    case 3:
      if (s.lines.empty()) {
        o.trigger = false;
        break;
      }
      o.changed = eraseIf(key);
      o.result = o.changed ? 1.0f : 0.0f;
      break;
    case 4:
      if (s.lines.empty()) {
        o.trigger = false;
        break;
      }
      o.changed = eraseIf(MemTag(n));
      // Unlike operation 3, this answers 1 even when no line carried the tag; only the changed
      // flag tells the difference.
      o.result = 1.0f;
      break;
    case 5:
      s.lines.clear();
      o.result = 1.0f;
      o.changed = true;
      break;
    default:
      break;
  }
  return o;
}

// What one operation did, or that it failed: what an indexed store and the plain scan must agree on.
struct Result {
  bool failed = false;
  StoreOutcome outcome;
};

template <class F>
Result Try(F f) {
  Result r;
  try {
    // A thrown exception and an outcome marked as failed both end up as the same failure, so the
    // two sides may fail in different ways and still agree.
    r.outcome = f();
    r.failed = r.outcome.failed;
  } catch (...) {
    r.failed = true;
  }
  return r;
}

inline bool Same(const Result& a, const Result& b) {
  // Once either side has failed, its outcome is not compared.
  if (a.failed || b.failed) return a.failed == b.failed;
  // NaN is unequal to itself, so two NaN results need this test to count as agreement.
  const bool bothNan = std::isnan(a.outcome.result) && std::isnan(b.outcome.result);
  return (a.outcome.result == b.outcome.result || bothNan) && a.outcome.changed == b.outcome.changed &&
         a.outcome.trigger == b.outcome.trigger;
}

}  // namespace reference
}  // namespace orv
