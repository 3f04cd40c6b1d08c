// The readers of the trading application's record list (FindCodeRecord, SumProducts24,
// SumProducts13 and their scan), comma text and the block-file scanner, against naive readers
// written from the rules: lists built whole, replacing done character by character.
// Input: a selector byte, a code length byte, the code, then the text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame/convert.h"
#include "frame/textparse.h"
#include "hostfiles/BlockFile.h"
#include "link/RecordList.h"
#include "platform/platform.h"
#include "reference/textparse_reference.h"

namespace {

using Items = std::vector<std::string>;

[[noreturn]] void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s differs for the text of %zu bytes:", what, text.size());
  for (unsigned char c : text) std::fprintf(stderr, " %02x", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

bool Lead(const std::string& s, std::size_t i) {
  return plat::IsLeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size();
}

bool Blank(unsigned char c) { return c >= 1 && c <= 32; }

// Comma text, step by step as the rule says.
Items NaiveCommaText(std::string text) {
  text = text.substr(0, text.find('\0'));
  Items list;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && Blank(static_cast<unsigned char>(text[i]))) ++i;
  while (i < n) {
    std::string item;
    if (text[i] == '"') {
      ++i;
      bool closed = false;
      while (i < n) {
        if (text[i] == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        const std::size_t len = Lead(text, i) ? 2 : 1;
        item += text.substr(i, len);
        i += len;
      }
      if (!closed && !item.empty()) item.pop_back();  // the text's last byte is lost
    } else {
      while (i < n && static_cast<unsigned char>(text[i]) > 32 && text[i] != ',') {
        const std::size_t len = Lead(text, i) ? 2 : 1;
        item += text.substr(i, len);
        i += len;
      }
    }
    list.push_back(item);
    while (i < n && Blank(static_cast<unsigned char>(text[i]))) ++i;
    if (i < n && text[i] == ',') {
      if (i + 1 == n) list.emplace_back();
      ++i;
      while (i < n && Blank(static_cast<unsigned char>(text[i]))) ++i;
    }
  }
  return list;
}

// Every occurrence of a one-byte pattern replaced, characters kept whole.
std::string ReplaceByte(const std::string& s, char from, const std::string& to) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (Lead(s, i)) {
      out += s.substr(i, 2);
      i += 2;
    } else {
      if (s[i] == from) out += to; else out += s[i];
      ++i;
    }
  }
  return out;
}

std::string NaiveTrim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

// The records of the list, each split into its fields, up to the first empty record.
std::vector<Items> NaiveRecords(const std::string& recordText) {
  std::vector<Items> out;
  const std::string t = NaiveTrim(recordText.substr(0, recordText.find('\0')));
  if (t.empty()) return out;
  for (const std::string& item : NaiveCommaText(t)) {
    const std::string r = ReplaceByte(ReplaceByte(item, ' ', ""), '*', ",");
    if (r.empty()) break;
    out.push_back(NaiveCommaText(r));
  }
  return out;
}

float Number(const std::string& field) {
  long double v = 0;
  return orv::ref::TryTextToNumber(field, v) ? static_cast<float>(v) : 0.0f;
}

std::string Field(const Items& r, std::size_t k) { return k < r.size() ? r[k] : std::string(); }

bool SameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void CheckReaders(const std::string& text, const std::string& code) {
  const std::vector<Items> records = NaiveRecords(text);

  orv::TCodeRecord want;
  for (const Items& r : records) {
    if (Field(r, 0) != code) continue;
    if (r.size() >= 4) {
      want.Number3 = Number(r[3]);
      want.Number2 = Number(r[2]);
      want.Number1 = Number(r[1]);
      want.Found = 1.0f;
    }
    break;
  }
  const orv::TCodeRecord got = orv::FindCodeRecord(text, code);
  if (!SameFloat(got.Found, want.Found) || !SameFloat(got.Number1, want.Number1) ||
      !SameFloat(got.Number2, want.Number2) || !SameFloat(got.Number3, want.Number3))
    Fail("FindCodeRecord", text);

  float sum24 = 0;
  for (const Items& r : records) {
    if (NaiveTrim(Field(r, 0)).empty()) continue;
    if (r.size() < 5) break;
    const float p = static_cast<float>(static_cast<double>(Number(r[2])) * Number(r[4]));
    sum24 = static_cast<float>(static_cast<double>(sum24) + p);
  }
  if (!SameFloat(orv::SumProducts24(text), sum24)) Fail("SumProducts24", text);

  float sum13 = 0;
  for (const Items& r : records) {
    if (r.size() < 4) {
      sum13 = 0;
      break;
    }
    const long double product = static_cast<long double>(Number(r[1])) * Number(r[3]);
    sum13 = static_cast<float>(static_cast<long double>(sum13) + product);
  }
  if (!SameFloat(orv::SumProducts13(text), sum13)) Fail("SumProducts13", text);
}

// The block scanner from its rule: a pending "S", a remembered letter, a count to copy.
std::string NaiveScanBlock(const std::string& bytes) {
  std::string list;
  bool pendingS = false;
  char letter = 0;
  int count = 0;
  for (char c : bytes) {
    if (c == 'S') pendingS = true;
    if (c == 'H' || c == 'Z') letter = c;
    if (pendingS && (letter == 'H' || letter == 'Z')) {
      list += 'S';
      pendingS = false;
      letter = 0;
      count = 7;
    }
    if (count > 0) {
      list += c;
      --count;
    }
  }
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 4096) return 0;
  const std::size_t codeLen = data[1] % 12;
  if (size < 2 + codeLen) return 0;
  const std::string code(reinterpret_cast<const char*>(data + 2), codeLen);
  const std::string text(reinterpret_cast<const char*>(data + 2 + codeLen), size - 2 - codeLen);
  switch (data[0] % 3) {
    case 0:
      // The readers are given the block's record text up to its first zero byte.
      CheckReaders(text.substr(0, text.find('\0')), code);
      break;
    case 1:
      if (orv::CommaText(text) != NaiveCommaText(text)) Fail("CommaText", text);
      break;
    default:
      if (orv::ScanBlock(text) != NaiveScanBlock(text)) Fail("ScanBlock", text);
      break;
  }
  return 0;
}
