/*
 * Reads a record text by running one comma-text splitter twice: first over the trimmed text to get
 * the items, then over each item, once its spaces are dropped and its asterisks turned to commas,
 * to get the fields. So A*1*2,B*3*4 gives the records {A,1,2} and {B,3,4}. A lookup by code and
 * two sums of products walk those records and turn fields into floats as they go. No state is kept
 * between calls.
 */
#include "reference/record_list_reference.h"

#include "platform/platform.h"
#include "reference/textparse_reference.h"

namespace orv {
namespace ref {

namespace {

// A lead byte at the very end has no partner and counts as a single byte, so a two-byte step never
// passes the end.
bool Lead(const std::string& s, std::size_t i) {
  return plat::IsLeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size();
}

bool Blank(unsigned char c) { return c >= 1 && c <= 32; }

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

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

std::string Field(const Items& r, std::size_t k) { return k < r.size() ? r[k] : std::string(); }

}  // namespace

Items CommaText(std::string text) {
  // The loop below relies on this cut: a NUL ends a bare item but is not a blank, so it would
  // never be stepped over.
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
      // A comma as the last byte adds one more, empty item: "a," gives "a" and "". Blanks alone
      // also part items, so "a b" gives two.
      if (i + 1 == n) list.emplace_back();
      ++i;
      while (i < n && Blank(static_cast<unsigned char>(text[i]))) ++i;
    }
  }
  return list;
}

std::vector<Items> Records(const std::string& recordText) {
  std::vector<Items> out;
  const std::string t = Trim(recordText);
  for (const std::string& item : CommaText(t)) {
    const std::string r = ReplaceByte(ReplaceByte(item, ' ', ""), '*', ",");
    if (r.empty()) break;
    out.push_back(CommaText(r));
  }
  return out;
}

float FieldNumber(const std::string& field) {
  long double v = 0;
  return TryTextToNumber(field, v) ? static_cast<float>(v) : 0.0f;
}

TCodeRecord FindCodeRecord(const std::string& recordText, const std::string& code) {
  TCodeRecord out;
  for (const Items& r : Records(recordText)) {
    if (Field(r, 0) != code) continue;
    // The first record with the code decides: if it has fewer than four fields, out stays as
    // constructed and later records with the same code are not tried.
    if (r.size() >= 4) {
      out.Number3 = FieldNumber(r[3]);
      out.Number2 = FieldNumber(r[2]);
      out.Number1 = FieldNumber(r[1]);
      out.Found = 1.0f;
    }
    break;
  }
  return out;
}

float SumProducts24(const std::string& recordText) {
  float sum = 0;
  for (const Items& r : Records(recordText)) {
    if (Trim(Field(r, 0)).empty()) continue;
    // A short record ends the sum but keeps what was added so far; SumProducts13 answers 0 in that
    // case.
    if (r.size() < 5) break;
    const float p = static_cast<float>(static_cast<double>(FieldNumber(r[2])) * FieldNumber(r[4]));
    sum = static_cast<float>(static_cast<double>(sum) + p);
  }
  return sum;
}

float SumProducts13(const std::string& recordText) {
  float sum = 0;
  for (const Items& r : Records(recordText)) {
    if (r.size() < 4) return 0.0f;
    // The product stays in long double until it is added, so each record rounds to float once, not
    // twice as in SumProducts24.
    const long double product = static_cast<long double>(FieldNumber(r[1])) * FieldNumber(r[3]);
    sum = static_cast<float>(static_cast<long double>(sum) + product);
  }
  return sum;
}

}  // namespace ref
}  // namespace orv
