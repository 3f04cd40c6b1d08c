#include "frame/QualifyCode.h"

#include <cstddef>
#include <cstdint>

#include "frame/convert.h"
#include "platform/platform.h"

namespace orv {

namespace {

// The three-digit code beginnings that belong to the Shanghai market beyond those starting with
// 5, 6, 7 or 9. Searched as one text, so a one- or two-digit code matches any part of it.
constexpr char kShanghaiPrefixes[] =
    "009,010,019,020,090,099,104,105,106,107,110,113,120,122,130,181,190,191,192,201,202,203,204,"
    "205,500,510,519,521,522,523,524,580,582";

// The length in bytes of the first count characters, a double-byte character counting as one.
std::size_t FirstChars(std::string_view s, int count) {
  std::size_t i = 0;
  for (int k = 0; k < count && i < s.size(); ++k) {
    i += (plat::IsLeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) ? 2 : 1;
  }
  return i;
}

bool AllDigits(const char* s, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Every text of one to three digits that occurs in the prefix list, as a bit per value: bit v of
// row n - 1 is set when the n digits of v (leading zeros included) occur. Made when the library is
// compiled, from the list itself, so the list stays the one statement of the rule.
struct DigitBeginnings {
  std::uint32_t bits[3][32] = {};  // 10, 100 and 1000 values
  constexpr DigitBeginnings() {
    const std::size_t len = sizeof kShanghaiPrefixes - 1;
    for (std::size_t i = 0; i < len; ++i) {
      unsigned v = 0;
      for (std::size_t n = 1; n <= 3 && i + n <= len; ++n) {
        const char c = kShanghaiPrefixes[i + n - 1];
        if (c < '0' || c > '9') break;
        v = v * 10 + static_cast<unsigned>(c - '0');
        bits[n - 1][v / 32] |= 1u << (v % 32);
      }
    }
  }
  bool Has(std::size_t n, unsigned v) const { return (bits[n - 1][v / 32] >> (v % 32)) & 1u; }
};
constexpr DigitBeginnings kDigitBeginnings;

// Whether the first three characters occur in the prefix list, ignoring letter case. Digits are
// the same in every case and never begin a double-byte character, so a beginning of digits alone
// is looked up in the table of the list's digit texts; any other is searched in the list.
bool InShanghaiList(std::string_view code) {
  const std::size_t digits = code.size() < 3 ? code.size() : 3;
  if (digits > 0 && AllDigits(code.data(), digits)) {
    unsigned v = 0;
    for (std::size_t i = 0; i < digits; ++i) v = v * 10 + static_cast<unsigned>(code[i] - '0');
    return kDigitBeginnings.Has(digits, v);
  }
  const std::size_t n = FirstChars(code, 3);
  return ContainsText(std::string(code.substr(0, n)), kShanghaiPrefixes);
}

// The prefix the code takes; null when the result is "SH" alone.
const char* MarketPrefix(std::string_view code) {
  if (code.empty() || code[0] < '0' || code[0] > '9') return nullptr;
  const char first = code[0];
  if (first == '4') return "S0";
  if (first == '5' || first == '6' || first == '7' || first == '9') return "SH";
  // The first three characters "126" and the first four "1260": four single bytes.
  if (code.compare(0, 4, "1260") == 0) return "SH";
  return InShanghaiList(code) ? "SH" : "SZ";
}

}  // namespace

const char* MarketLetters(std::string_view code, bool& codeFollows) noexcept {
  try {
    const char* prefix = MarketPrefix(code);
    codeFollows = prefix != nullptr;
    return prefix ? prefix : "SH";
  } catch (...) {
    codeFollows = false;
    return "SH";
  }
}

void AppendQualifiedCode(std::string& out, std::string_view code) {
  const std::size_t at = out.size();
  try {
    bool follows = false;
    out.append(MarketLetters(code, follows), 2);
    if (follows) out.append(code);
  } catch (...) {
    // Callers build file names and keys from the result and have no failure path for it.
    out.resize(at);
    out.append("SH");
  }
}

std::string QualifyCode(std::string_view code) {
  std::string out;
  AppendQualifiedCode(out, code);
  return out;
}

}  // namespace orv
