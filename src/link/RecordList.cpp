#include "link/RecordList.h"

#include <cfloat>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "frame/HostFunc.h"
#include "frame/convert.h"
#include "frame/textparse.h"
#include "link/TextEnd.h"
#include "platform/platform.h"

namespace orv {

namespace {

bool IsBlank(unsigned char b) { return b >= 1 && b <= 32; }

// What each byte means to the scanner, looked up once: it asks for every byte of the list.
enum ByteKind : unsigned char { kPlain, kStop, kStar, kQuote, kLeadByte };

struct LeadTable {
  bool lead[256];
  ByteKind kind[256];  // in an unquoted item: blanks and commas stop it, asterisks split it
  // A lead byte below 0x80, which no Windows code page has; the scanner's marks take every lead
  // byte to be one from 0x80.
  bool asciiLead = false;
  LeadTable() {
    for (int b = 0; b < 256; ++b) {
      lead[b] = plat::IsLeadByte(static_cast<unsigned char>(b));
      kind[b] = (b <= 32 || b == ',') ? kStop : b == '*' ? kStar : b == '"' ? kQuote : lead[b] ? kLeadByte : kPlain;
      asciiLead |= lead[b] && b < 0x80;
    }
  }
};

// Built once while the library's static data is set up (the system's code page is fixed for the
// process), so no call needs a guarded first-use initialisation.
const LeadTable kLeads;

const LeadTable& Leads() { return kLeads; }

bool IsLead(std::string_view s, std::size_t i) {
  return Leads().lead[static_cast<unsigned char>(s[i])] && i + 1 < s.size();
}

// Past the blanks, the one comma and the blanks after it that may follow an item at x; trailing is
// set when that comma is the text's last byte (an empty item follows it).
std::size_t AfterItem(std::string_view text, std::size_t x, bool& trailing) {
  const std::size_t n = text.size();
  while (x < n && IsBlank(static_cast<unsigned char>(text[x]))) ++x;
  if (x < n && text[x] == ',') {
    if (x + 1 == n) trailing = true;
    ++x;
    while (x < n && IsBlank(static_cast<unsigned char>(text[x]))) ++x;
  }
  return x;
}

// The walk over one unquoted item of comma text from its first byte, byte by byte by the byte
// table: where it ends (at a blank, a comma or the end of the text; a double-byte character is
// stepped over whole), where its asterisks split it (the first kMaxFields fields are kept) and
// whether it holds a quote.
struct UnquotedItem {
  const char* t;
  std::size_t n;
  std::size_t i, fieldStart;
  std::string_view* found;  // room for kMaxFields
  int count = 0;
  bool quote = false;

  UnquotedItem(std::string_view text, std::size_t start, std::string_view* fields)
      : t(text.data()), n(text.size()), i(start), fieldStart(start), found(fields) {}

  // A field ends at the asterisk or the item's end at position at.
  void Split(std::size_t at) {
    if (count < RecordFields::kMaxFields) found[count++] = std::string_view(t + fieldStart, at - fieldStart);
    fieldStart = at + 1;
  }

  // To the item's end; the last field ends there.
  void Walk() {
    const LeadTable& leads = Leads();
    while (i < n) {
      const ByteKind k = leads.kind[static_cast<unsigned char>(t[i])];
      if (k == kPlain) {
        ++i;
      } else if (k == kStop) {
        break;
      } else if (k == kStar) {
        Split(i);
        ++i;
      } else {
        quote |= (k == kQuote);
        i += (k == kLeadByte && i + 1 < n) ? 2 : 1;
      }
    }
    Split(i);
  }
};

using MarkWord = RecordScanner::MarkWord;
constexpr std::size_t kMarked = RecordScanner::kMarked;

// The lowest set bit of a mark (x not 0).
unsigned LowestBit(MarkWord x) {
  if constexpr (sizeof(MarkWord) == 8) {
    return static_cast<unsigned>(__builtin_ctzll(x));
  } else {
    return static_cast<unsigned>(__builtin_ctz(static_cast<unsigned>(x)));
  }
}

// The marks of kMarked bytes, one bit a byte, byte j in bit j.
struct Marks {
  MarkWord stops = 0, stars = 0, odd = 0;
};

// Byte by byte; bytes from `left` on read as blanks.
Marks MarkBytes(const char* p, std::size_t left) {
  Marks m;
  for (std::size_t j = 0; j < kMarked; ++j) {
    const unsigned char b = j < left ? static_cast<unsigned char>(p[j]) : ' ';
    const MarkWord bit = MarkWord{1} << j;
    if (b <= 32 || b == ',') m.stops |= bit;
    if (b == '*') m.stars |= bit;
    if (b == '"' || b >= 0x80) m.odd |= bit;
  }
  return m;
}

// Sixteen bytes at a time, for kMarked bytes that are all there.
Marks MarkWhole(const char* p) {
#if defined(__SSE2__)
  Marks m;
  for (std::size_t j = 0; j < kMarked; j += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
    const __m128i blank = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(32)), v);
    const __m128i stop = _mm_or_si128(blank, _mm_cmpeq_epi8(v, _mm_set1_epi8(',')));
    const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    m.stops |= static_cast<MarkWord>(static_cast<unsigned>(_mm_movemask_epi8(stop))) << j;
    m.stars |= static_cast<MarkWord>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('*'))))) << j;
    // The top bit of each byte marks the bytes from 0x80.
    m.odd |= static_cast<MarkWord>(static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(quote, v)))) << j;
  }
  return m;
#else
  return MarkBytes(p, kMarked);
#endif
}

// 10^0 to 10^-9, each the double nearest to it.
constexpr double kTenths[10] = {1e0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9};

// The float of w / 10^k (0 < w < 10^9, k at most 9) by the rule of text to number: the exact value
// rounded to a 64-bit mantissa, then to a float, ties to even both times. w times the double
// nearest 10^-k gives the value to within three units of the double's last place, in any rounding
// mode. Unless that double lies within four units of a point halfway between two floats, the exact
// value lies on the same side of that point and rounds to the same float (the 64-bit rounding
// moves it by far less than a unit), which is then taken from the double's bits. Nearer than that
// (every value that lies on such a point among them) the answer is false and text to number
// decides. The double must be an IEEE double computed as such, which the build asks for (SSE2
// arithmetic); a whole number below 2^24 is exact as a float.
inline bool QuotientToFloat(std::uint32_t w, int k, float& out) {
  if (k == 0 && w < (1u << 24)) {
    out = static_cast<float>(static_cast<std::int32_t>(w));
    return true;
  }
#if FLT_EVAL_METHOD == 0
  const double q = static_cast<double>(static_cast<std::int32_t>(w)) * kTenths[k];
  std::uint64_t b;
  std::memcpy(&b, &q, sizeof b);
  // The double's 53-bit mantissa: the float's 24 bits above 29 more.
  const std::uint32_t high = static_cast<std::uint32_t>(b >> 32);
  std::uint32_t f = ((high & 0xFFFFFu) | 0x100000u) << 3 | static_cast<std::uint32_t>(b) >> 29;
  const std::uint32_t low = static_cast<std::uint32_t>(b) & ((1u << 29) - 1);
  constexpr std::uint32_t kHalf = 1u << 28;
  if (k == 0) {
    // w is below 2^30, so the double is the value: ties to even.
    f += (low > kHalf || (low == kHalf && (f & 1u) != 0)) ? 1u : 0u;
  } else {
    if (low - (kHalf - 4) <= 8) return false;
    f += low > kHalf ? 1u : 0u;
  }
  // f brings its leading bit into the exponent field; a carry out of 24 bits raises it by one.
  const std::uint32_t bits = (((high >> 20) - 1023 + 127 - 1) << 23) + f;
  std::memcpy(&out, &bits, sizeof out);
  return true;
#else
  return false;
#endif
}

// The usual field, an optional "-" and at most 9 digits with at most one separator, is read here;
// every other text, and a value too close to a point halfway between two floats to tell, goes to
// text to number. A field that does not convert counts as 0.
inline float ReadField(std::string_view field) {
  const char* p = field.data();
  const char* const end = p + field.size();
  const bool negative = p != end && *p == '-';
  p += negative ? 1 : 0;
  const std::size_t length = static_cast<std::size_t>(end - p);
  if (length - 1 < 10) {
    const char sep = DecimalSeparator;
    std::uint32_t w = 0;
    const char* point = nullptr;
    for (; p != end; ++p) {
      const unsigned d = static_cast<unsigned char>(*p) - static_cast<unsigned>('0');
      if (d < 10) {
        w = w * 10 + d;
      } else if (*p == sep && point == nullptr) {
        point = p;
      } else {
        break;
      }
    }
    // Ten bytes are nine digits and the separator, or ten digits, which are left to text to number.
    if (p == end && (point != nullptr || length < 10)) {
      if (w == 0) return negative ? -0.0f : 0.0f;
      float v = 0;
      if (QuotientToFloat(w, point == nullptr ? 0 : static_cast<int>(end - point - 1), v)) return negative ? -v : v;
    }
  }
  float v = 0;
  return TryTextToNumber(field, v) ? v : 0.0f;
}

// A field that trims to nothing: every byte is 0 to 32.
bool AllBlank(std::string_view field) {
  for (const char c : field)
    if (static_cast<unsigned char>(c) > 32) return false;
  return true;
}

bool SameField(std::string_view field, const std::string& code) {
  return field.size() == code.size() && (field.empty() || (field[0] == code[0] && field == code));
}

}  // namespace

CommaCursor::CommaCursor(std::string_view text) : text_(text.substr(0, TextEnd(text.data(), text.size()))) {
  while (i_ < text_.size() && IsBlank(static_cast<unsigned char>(text_[i_]))) ++i_;
}

bool CommaCursor::Next(std::string_view& item, std::string& buf) {
  if (trailingEmpty_) {
    trailingEmpty_ = false;
    item = std::string_view();
    return true;
  }
  if (i_ >= text_.size()) return false;
  const std::size_t start = i_;
  if (text_[start] == '"') {
    i_ = ReadQuotedItem(text_, start, buf);
    item = buf;
  } else {
    std::string_view unused[RecordFields::kMaxFields];
    UnquotedItem u(text_, start, unused);
    u.Walk();
    i_ = u.i;
    item = text_.substr(start, i_ - start);
  }
  i_ = AfterItem(text_, i_, trailingEmpty_);
  return true;
}

void RecordScanner::Begin(std::string_view recordText) {
  const std::string_view t = TrimView(recordText);
  text_ = t.substr(0, TextEnd(t.data(), t.size()));
  i_ = 0;
  while (i_ < text_.size() && IsBlank(static_cast<unsigned char>(text_[i_]))) ++i_;
  trailingEmpty_ = false;
  base_ = 0;
  stops_ = stars_ = odd_ = 0;  // nothing marked yet: the first record marks
}

void RecordScanner::Mark(std::size_t at) {
  const std::size_t left = text_.size() - at;
  const Marks m = left >= kMarked ? MarkWhole(text_.data() + at) : MarkBytes(text_.data() + at, left);
  base_ = at;
  stops_ = m.stops;
  stars_ = m.stars;
  // Should a code page ever have a lead byte below 0x80, every record goes byte by byte.
  odd_ = Leads().asciiLead ? ~MarkWord{0} : m.odd;
}

bool RecordScanner::NextRecord(RecordFields& r) {
  // The empty item after a comma that ends the text is an empty record: the list ends.
  if (trailingEmpty_ || i_ >= text_.size()) return false;
  const char* const t = text_.data();
  const std::size_t start = i_;
  if (t[start] == '"') return SlowRecord(r);
  // The record's stop must lie within the marked bytes; otherwise they are marked from here.
  std::size_t off = start - base_;
  MarkWord stops = off < kMarked ? stops_ >> off : 0;
  if (stops == 0) {
    Mark(start);
    off = 0;
    stops = stops_;
    if (stops == 0) return SlowRecord(r);
  }
  const unsigned e = LowestBit(stops);
  const MarkWord before = (MarkWord{1} << e) - 1;
  if (((odd_ >> off) & before) != 0) return SlowRecord(r);
  // A run of fields joined by asterisks, the item's end closing the last of them.
  MarkWord ends = ((stars_ >> off) & before) | (MarkWord{1} << e);
  const char* fieldStart = t + start;
  int k = 0;
  do {
    const char* fieldEnd = t + start + LowestBit(ends);
    r.field[k++] = std::string_view(fieldStart, static_cast<std::size_t>(fieldEnd - fieldStart));
    fieldStart = fieldEnd + 1;
    ends &= ends - 1;
  } while (ends != 0 && k < RecordFields::kMaxFields);
  r.count = k;
  i_ = AfterItem(text_, start + e, trailingEmpty_);
  // An empty item is an empty record.
  return e != 0;
}

bool RecordScanner::SlowRecord(RecordFields& r) {
  const std::size_t start = i_;
  std::string_view item;
  bool plain = false;
  if (text_[start] == '"') {
    i_ = ReadQuotedItem(text_, start, itemBuf_);
    item = itemBuf_;
  } else {
    // A quote, a byte from 0x80 or an item longer than the marks: byte by byte.
    UnquotedItem u(text_, start, r.field);
    u.Walk();
    r.count = u.count;
    plain = !u.quote;
    i_ = u.i;
    item = text_.substr(start, i_ - start);
  }
  i_ = AfterItem(text_, i_, trailingEmpty_);
  if (plain) return !item.empty();
  return SplitWhole(item, r);
}

bool RecordScanner::SplitWhole(std::string_view item, RecordFields& r) {
  // Spaces carry no meaning and go; asterisks become commas; then the record is comma text.
  recordBuf_.clear();
  for (std::size_t i = 0; i < item.size();) {
    if (IsLead(item, i)) {
      recordBuf_.append(item.data() + i, 2);
      i += 2;
      continue;
    }
    if (item[i] != ' ') recordBuf_.push_back(item[i] == '*' ? ',' : item[i]);
    ++i;
  }
  if (recordBuf_.empty()) return false;
  CommaCursor fields(recordBuf_);
  r.count = 0;
  std::string_view f;
  while (r.count < RecordFields::kMaxFields && fields.Next(f, fieldBuf_[r.count])) r.field[r.count++] = f;
  return true;
}

float FieldNumber(std::string_view field) { return ReadField(field); }

TCodeRecord FindCodeRecord(std::string_view recordText, const std::string& code) {
  TCodeRecord out;
  RecordScanner scan;
  scan.Scan(recordText, [&](const RecordFields& r) {
    // A record without any field has an empty field 0.
    const std::string_view f0 = r.count > 0 ? r.field[0] : std::string_view();
    if (!SameField(f0, code)) return true;
    if (r.count >= 4) {
      out.Number3 = ReadField(r.field[3]);
      out.Number2 = ReadField(r.field[2]);
      out.Number1 = ReadField(r.field[1]);
      out.Found = 1.0f;
    }
    return false;
  });
  return out;
}

float SumProducts24(std::string_view recordText) {
  float sum = 0;
  RecordScanner scan;
  scan.Scan(recordText, [&](const RecordFields& r) {
    if (r.count == 0 || AllBlank(r.field[0])) return true;
    if (r.count < 5) return false;
    const float p = static_cast<float>(static_cast<double>(ReadField(r.field[2])) * ReadField(r.field[4]));
    sum = static_cast<float>(static_cast<double>(sum) + p);
    return true;
  });
  return sum;
}

float SumProducts13(std::string_view recordText) {
  float sum = 0;
  bool shortRecord = false;
  RecordScanner scan;
  scan.Scan(recordText, [&](const RecordFields& r) {
    if (r.count < 4) {
      shortRecord = true;
      return false;
    }
    // In the x87's 64-bit precision, which the export frame sets: the product is exact and the sum
    // is rounded twice, to 64 bits and then to the stored float.
    const long double product = static_cast<long double>(ReadField(r.field[1])) * ReadField(r.field[3]);
    sum = static_cast<float>(static_cast<long double>(sum) + product);
    return true;
  });
  return shortRecord ? 0.0f : sum;
}

}  // namespace orv
