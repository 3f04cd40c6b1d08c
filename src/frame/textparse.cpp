#include "frame/textparse.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>

#include "frame/HostFunc.h"
#include "frame/error.h"
#include "platform/platform.h"

namespace orv {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsLead(const std::string& s, std::size_t i) {
  return plat::IsLeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size();
}

// Bytes 1 to 32: the separators of comma text besides the comma.
bool IsBlank(unsigned char b) { return b >= 1 && b <= 32; }

// Exponents are held within this bound while they are read. Any text shorter than a gigabyte
// then still gives the same result: an infinity or zero, as strtold returns them.
constexpr std::int64_t kExponentBound = 1000000000;

std::string Replace(const std::string& text, const std::string& pattern, const std::string& with,
                    bool all) {
  if (pattern.empty()) return text;
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (text.compare(i, pattern.size(), pattern) == 0) {
      out += with;
      i += pattern.size();
      if (!all) break;
      continue;
    }
    const std::size_t len = IsLead(text, i) ? 2 : 1;
    out.append(text, i, len);
    i += len;
  }
  if (i < n) out.append(text, i, std::string::npos);
  return out;
}

}  // namespace

bool TryTextToNumber(const std::string& text, long double& value) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n && text[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = (text[i++] == '-');

  // The significant digits, integer and fraction run together, with leading zeros dropped.
  std::string mantissa;
  std::int64_t fracDigits = 0;
  bool any = false;
  for (; i < n && IsDigit(text[i]); ++i) {
    any = true;
    if (!mantissa.empty() || text[i] != '0') mantissa.push_back(text[i]);
  }
  if (i < n && text[i] == DecimalSeparator) {
    any = true;  // a lone separator reads as zero
    for (++i; i < n && IsDigit(text[i]); ++i) {
      if (fracDigits < kExponentBound) ++fracDigits;
      if (!mantissa.empty() || text[i] != '0') mantissa.push_back(text[i]);
    }
  }
  if (!any) return false;

  // An exponent letter without digits after it ("5E", "5E+") leaves the value as it is.
  std::int64_t exponent = 0;
  if (i < n && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    bool expNegative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) expNegative = (text[i++] == '-');
    for (; i < n && IsDigit(text[i]); ++i) {
      if (exponent < kExponentBound) exponent = exponent * 10 + (text[i] - '0');
    }
    if (expNegative) exponent = -exponent;
  }
  while (i < n && text[i] == ' ') ++i;
  if (i != n) return false;

  // strtold rounds to the 64-bit mantissa of long double. The text handed to it has no decimal
  // point, so the C run-time's own locale cannot change how it reads.
  if (mantissa.empty()) {
    value = negative ? -0.0L : 0.0L;
    return true;
  }
  std::string canonical = negative ? "-" : "";
  canonical += mantissa;
  canonical += 'E';
  char buf[24];
  canonical.append(buf, std::to_chars(buf, buf + sizeof buf, exponent - fracDigits).ptr);
  value = std::strtold(canonical.c_str(), nullptr);
  return true;
}

long double TextToNumber(const std::string& text) {
  long double v = 0;
  if (!TryTextToNumber(text, v)) throw Failure("not a number: " + text);
  return v;
}

std::string ReplaceAll(const std::string& text, const std::string& pattern, const std::string& with) {
  return Replace(text, pattern, with, true);
}

std::string ReplaceFirst(const std::string& text, const std::string& pattern, const std::string& with) {
  return Replace(text, pattern, with, false);
}

std::size_t ReadQuotedItem(std::string_view text, std::size_t at, std::string& out) {
  out.clear();
  const std::size_t n = text.size();
  std::size_t i = at + 1;
  bool closed = false;
  while (i < n) {
    if (text[i] == '"') {
      if (i + 1 < n && text[i + 1] == '"') {
        out.push_back('"');
        i += 2;
        continue;
      }
      ++i;
      closed = true;
      break;
    }
    const std::size_t len = plat::IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < n ? 2 : 1;
    out.append(text.data() + i, len);
    i += len;
  }
  if (!closed && !out.empty()) out.pop_back();
  return i;
}

std::vector<std::string> CommaText(const std::string& whole) {
  std::vector<std::string> items;
  // The host's texts end at a NUL; a NUL inside would also stop the item scan from advancing.
  const std::string text = whole.substr(0, whole.find('\0'));
  const std::size_t n = text.size();
  std::size_t i = 0;
  auto skipBlanks = [&] {
    while (i < n && IsBlank(static_cast<unsigned char>(text[i]))) ++i;
  };
  skipBlanks();
  while (i < n) {
    std::string item;
    if (text[i] == '"') {
      i = ReadQuotedItem(text, i, item);
    } else {
      while (i < n && static_cast<unsigned char>(text[i]) > 32 && text[i] != ',') {
        const std::size_t len = IsLead(text, i) ? 2 : 1;
        item.append(text, i, len);
        i += len;
      }
    }
    items.push_back(item);
    skipBlanks();
    if (i < n && text[i] == ',') {
      if (i + 1 == n) items.emplace_back();
      ++i;
      skipBlanks();
    }
  }
  return items;
}

std::vector<std::string> SplitLines(const std::string& bytes) {
  std::vector<std::string> lines;
  // A NUL ends the text; what follows it is not read.
  const std::size_t n = std::min(bytes.size(), bytes.find('\0'));
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < n) {
    const char c = bytes[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(bytes.substr(start, i - start));
      i += (c == '\r' && i + 1 < n && bytes[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < n) lines.push_back(bytes.substr(start, n - start));
  return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    out += l;
    out += "\r\n";
  }
  return out;
}

std::vector<std::string> ReadLinesFile(const std::string& path) {
  std::string bytes;
  if (!plat::ReadWholeFile(path, bytes)) throw Failure("cannot read " + path);
  return SplitLines(bytes);
}

void WriteLinesFile(const std::vector<std::string>& lines, const std::string& path) {
  if (!plat::WriteFileAtomic(path, JoinLines(lines))) throw Failure("cannot write " + path);
}

}  // namespace orv
