#include "frame/QualifyCode.h"

#include <cstddef>
#include <cstring>

#include "frame/convert.h"
#include "platform/platform.h"

namespace orv {

namespace {

// The three-digit code beginnings that belong to the Shanghai market beyond those starting with
// 5, 6, 7 or 9. Searched as one text, so a one- or two-digit code matches any part of it.
const char kShanghaiPrefixes[] =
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

// Whether the first three characters occur in the prefix list, ignoring letter case. Digits are
// the same in every case, so a beginning of digits alone is searched byte for byte.
bool InShanghaiList(std::string_view code) {
  const std::size_t n = FirstChars(code, 3);
  if (AllDigits(code.data(), n)) {
    const char* list = kShanghaiPrefixes;
    const std::size_t len = sizeof kShanghaiPrefixes - 1;
    for (std::size_t i = 0; i + n <= len; ++i)
      if (std::memcmp(list + i, code.data(), n) == 0) return true;
    return false;
  }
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
