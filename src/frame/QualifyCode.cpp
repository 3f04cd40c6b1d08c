#include "frame/QualifyCode.h"

#include <cstddef>

#include "frame/convert.h"
#include "platform/platform.h"

namespace orv {

namespace {

// The three-digit code beginnings that belong to the Shanghai market beyond those starting with
// 5, 6, 7 or 9. Searched as one text, so a one- or two-digit code matches any part of it.
const char* const kShanghaiPrefixes =
    "009,010,019,020,090,099,104,105,106,107,110,113,120,122,130,181,190,191,192,201,202,203,204,"
    "205,500,510,519,521,522,523,524,580,582";

// The first count characters, a double-byte character counting as one.
std::string FirstChars(const std::string& s, int count) {
  std::size_t i = 0;
  for (int k = 0; k < count && i < s.size(); ++k) {
    i += (plat::IsLeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) ? 2 : 1;
  }
  return s.substr(0, i);
}

}  // namespace

std::string QualifyCode(const std::string& code) {
  try {
    if (code.empty() || code[0] < '0' || code[0] > '9') return "SH";
    const char first = code[0];
    const std::string p3 = FirstChars(code, 3);
    std::string result;
    if (first == '5' || first == '6' || first == '7' || first == '9' || ContainsText(p3, kShanghaiPrefixes)) {
      result = "SH" + code;
    } else {
      result = "SZ" + code;
    }
    if (p3 == "126" && FirstChars(code, 4) == "1260") result = "SH" + code;
    if (first == '4') result = "S0" + code;
    return result;
  } catch (...) {
    // Callers build file names and keys from the result and have no failure path for it.
    return "SH";
  }
}

}  // namespace orv
