/*
 * Puts market letters in front of a stock code. A first digit of 4 gives S0, and 5, 6, 7 or 9
 * gives SH. For the other digits, 1260 gives SH at once and the rest are searched in the prefix
 * list, where a hit means SH and a miss SZ. Text that does not start with a digit gives bare SH,
 * without the code.
 */
#include "reference/qualify_reference.h"

#include <cstring>

#include "frame/convert.h"
#include "platform/platform.h"

namespace orv {
namespace ref {

namespace {

const char kShanghaiPrefixes[] =
    "009,010,019,020,090,099,104,105,106,107,110,113,120,122,130,181,190,191,192,201,202,203,204,"
    "205,500,510,519,521,522,523,524,580,582";

std::size_t FirstChars(std::string_view s, int count) {
  std::size_t i = 0;
  for (int k = 0; k < count && i < s.size(); ++k)
    i += (plat::IsLeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) ? 2 : 1;
  return i;
}

bool AllDigits(const char* s, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

bool InShanghaiList(std::string_view code) {
  const std::size_t n = FirstChars(code, 3);
  if (AllDigits(code.data(), n)) {
    const std::size_t len = sizeof kShanghaiPrefixes - 1;
    // Commas never equal digits, so three digits can only match a whole entry; a shorter code also
    // matches inside one, as 00 does in 009.
    for (std::size_t i = 0; i + n <= len; ++i)
      if (std::memcmp(kShanghaiPrefixes + i, code.data(), n) == 0) return true;
    return false;
  }
  return ContainsText(std::string(code.substr(0, n)), kShanghaiPrefixes);
}

const char* MarketPrefix(std::string_view code) {
  if (code.empty() || code[0] < '0' || code[0] > '9') return nullptr;
  const char first = code[0];
  if (first == '4') return "S0";
  if (first == '5' || first == '6' || first == '7' || first == '9') return "SH";
  if (code.compare(0, 4, "1260") == 0) return "SH";
  return InShanghaiList(code) ? "SH" : "SZ";
}

}  // namespace

std::string QualifyCode(std::string_view code) {
  const char* prefix = MarketPrefix(code);
  return prefix ? std::string(prefix) + std::string(code) : std::string("SH");
}

}  // namespace ref
}  // namespace orv
