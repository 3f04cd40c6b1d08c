#include "link/RecordList.h"

#include <cmath>
#include <cstring>
#include <cstdint>

#include "frame/HostFunc.h"
#include "frame/convert.h"
#include "frame/textparse.h"
#include "platform/platform.h"

namespace orv {

namespace {

bool IsBlank(unsigned char b) { return b >= 1 && b <= 32; }

// What each byte means to the scanner, looked up once: it asks for every byte of the list.
enum ByteKind : unsigned char { kPlain, kStop, kStar, kQuote, kLeadByte };

struct LeadTable {
  bool lead[256];
  ByteKind kind[256];  // in an unquoted item: blanks and commas stop it, asterisks split it
  LeadTable() {
    for (int b = 0; b < 256; ++b) {
      lead[b] = plat::IsLeadByte(static_cast<unsigned char>(b));
      kind[b] = (b <= 32 || b == ',') ? kStop : b == '*' ? kStar : b == '"' ? kQuote : lead[b] ? kLeadByte : kPlain;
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

std::string_view TrimView(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

}  // namespace

CommaCursor::CommaCursor(std::string_view text) : text_(text.substr(0, text.find('\0'))) { SkipBlanks(); }

void CommaCursor::SkipBlanks() {
  while (i_ < text_.size() && IsBlank(static_cast<unsigned char>(text_[i_]))) ++i_;
}

bool CommaCursor::Next(std::string_view& item, std::string& buf) {
  bool plain = false;
  return Next(item, buf, nullptr, plain);
}

bool CommaCursor::Next(std::string_view& item, std::string& buf, RecordFields* fields, bool& plain) {
  const std::size_t n = text_.size();
  plain = false;
  if (trailingEmpty_) {
    trailingEmpty_ = false;
    item = std::string_view();
    if (fields) {
      fields->count = 1;
      fields->field[0] = item;
      plain = true;
    }
    return true;
  }
  if (i_ >= n) return false;
  if (text_[i_] == '"') {
    i_ = ReadQuotedItem(text_, i_, buf);
    item = buf;
  } else {
    // An unquoted item holds no blank and no comma where a character starts, so as a record it
    // splits at its asterisks alone, unless a quote in it starts a quoted field.
    const LeadTable& leads = Leads();
    const char* t = text_.data();
    const std::size_t start = i_;
    std::size_t i = i_, fieldStart = i_;
    int count = 0;
    bool quote = false;
    std::string_view found[RecordFields::kMaxFields];
    while (i < n) {
      const ByteKind k = leads.kind[static_cast<unsigned char>(t[i])];
      if (k == kPlain) {
        ++i;
      } else if (k == kStop) {
        break;
      } else if (k == kStar) {
        if (count < RecordFields::kMaxFields) found[count++] = std::string_view(t + fieldStart, i - fieldStart);
        fieldStart = ++i;
      } else {
        quote |= (k == kQuote);
        i += (k == kLeadByte && i + 1 < n) ? 2 : 1;
      }
    }
    i_ = i;
    if (fields) {
      if (count < RecordFields::kMaxFields) found[count++] = std::string_view(t + fieldStart, i - fieldStart);
      for (int k = 0; k < count; ++k) fields->field[k] = found[k];
      fields->count = count;
      plain = !quote;
    }
    item = text_.substr(start, i_ - start);
  }
  SkipBlanks();
  if (i_ < n && text_[i_] == ',') {
    if (i_ + 1 == n) trailingEmpty_ = true;
    ++i_;
    SkipBlanks();
  }
  return true;
}

void RecordScanner::Begin(std::string_view recordText) { records_ = CommaCursor(TrimView(recordText)); }

bool RecordScanner::NextRecord(RecordFields& r) {
  std::string_view item;
  bool plain = false;
  if (!records_.Next(item, itemBuf_, &r, plain)) return false;
  if (plain) return !item.empty();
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

namespace {

constexpr std::uint64_t kPow10[] = {1,       10,       100,       1000,       10000,
                                    100000,  1000000,  10000000,  100000000,  1000000000};

// The usual field, up to nine significant digits with up to nine decimals and no exponent, is
// read with one division: the float nearest to m / 10^f, rounded as the wide conversion followed
// by the float store rounds it. Where the two roundings could part (exactly on a halfway point
// between two floats) it answers nothing and the general reader decides.
bool SmallDecimal(std::string_view t, float& out) {
  std::size_t i = 0;
  const bool negative = !t.empty() && t[0] == '-';
  if (negative) ++i;
  std::uint64_t m = 0;
  int digits = 0, decimals = 0;
  bool any = false, point = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c >= '0' && c <= '9') {
      any = true;
      if (m != 0 || c != '0') ++digits;
      m = m * 10 + static_cast<unsigned>(c - '0');
      if (point) ++decimals;
      if (digits > 9 || decimals > 9) return false;
    } else if (c == DecimalSeparator && !point) {
      point = true;
    } else {
      return false;
    }
  }
  if (!any) return false;
  if (m == 0) {
    out = negative ? -0.0f : 0.0f;
    return true;
  }
  if (decimals == 0) {
    // A whole number below 10^9 is exact in the wide form: one rounding, to the float.
    out = static_cast<float>(static_cast<std::int64_t>(m));
    if (negative) out = -out;
    return true;
  }
  // m and 10^f are exact doubles, so the quotient is rounded once, to the nearest double. Its
  // rounding to a float then agrees with the wide conversion's, except when the double lies
  // exactly halfway between two floats (so does the wide value then): that case goes to the
  // general reader.
  const double d = static_cast<double>(m) / static_cast<double>(kPow10[decimals]);
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  // Every value here is a normal float: the 29 low mantissa bits of the double are what a float
  // drops, and 1 followed by zeros there is a halfway point.
  if ((bits & 0x1FFFFFFFu) == 0x10000000u) return false;
  out = static_cast<float>(negative ? -d : d);
  return true;
}

}  // namespace

float FieldNumber(std::string_view field) {
  float fast;
  if (SmallDecimal(field, fast)) return fast;
  long double v = 0;
  if (!TryTextToNumber(std::string(field), v)) return 0;
  return static_cast<float>(v);
}

TCodeRecord FindCodeRecord(std::string_view recordText, const std::string& code) {
  TCodeRecord out;
  RecordScanner scan;
  scan.Scan(recordText, [&](const RecordFields& r) {
    // A record without any field has an empty field 0.
    const std::string_view f0 = r.count > 0 ? r.field[0] : std::string_view();
    if (f0 != code) return true;
    if (r.count >= 4) {
      out.Number3 = FieldNumber(r.field[3]);
      out.Number2 = FieldNumber(r.field[2]);
      out.Number1 = FieldNumber(r.field[1]);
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
    if (r.count == 0 || TrimView(r.field[0]).empty()) return true;
    if (r.count < 5) return false;
    const float p = static_cast<float>(static_cast<double>(FieldNumber(r.field[2])) * FieldNumber(r.field[4]));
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
    const long double product = static_cast<long double>(FieldNumber(r.field[1])) * FieldNumber(r.field[3]);
    sum = static_cast<float>(static_cast<long double>(sum) + product);
    return true;
  });
  return shortRecord ? 0.0f : sum;
}

}  // namespace orv
