#include "link/RecordList.h"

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

float FieldNumber(std::string_view field) {
  float v = 0;
  return TryTextToNumber(field, v) ? v : 0.0f;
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
