#include "link/RecordList.h"

#include "frame/convert.h"
#include "frame/textparse.h"
#include "platform/platform.h"

namespace orv {

namespace {

bool IsBlank(unsigned char b) { return b >= 1 && b <= 32; }

bool IsLead(std::string_view s, std::size_t i) {
  return plat::IsLeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size();
}

std::string_view TrimView(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

// The usual record (no quote, no blank or control byte) splits on "*" and "," alone, as the
// general path would after replacing the asterisks; its fields are views into the record itself.
bool SplitPlain(std::string_view rec, RecordFields& r) {
  for (char c : rec)
    if (c == '"' || static_cast<unsigned char>(c) <= 32) return false;
  r.count = 0;
  std::size_t start = 0, i = 0;
  while (true) {
    if (i == rec.size() || rec[i] == '*' || rec[i] == ',') {
      if (r.count < RecordFields::kMaxFields) r.field[r.count++] = rec.substr(start, i - start);
      if (i == rec.size() || r.count == RecordFields::kMaxFields) break;
      start = ++i;
      continue;
    }
    i += IsLead(rec, i) ? 2 : 1;
  }
  return true;
}

}  // namespace

CommaCursor::CommaCursor(std::string_view text) : text_(text.substr(0, text.find('\0'))) { SkipBlanks(); }

void CommaCursor::SkipBlanks() {
  while (i_ < text_.size() && IsBlank(static_cast<unsigned char>(text_[i_]))) ++i_;
}

bool CommaCursor::Next(std::string_view& item, std::string& buf) {
  const std::size_t n = text_.size();
  if (trailingEmpty_) {
    trailingEmpty_ = false;
    item = std::string_view();
    return true;
  }
  if (i_ >= n) return false;
  if (text_[i_] == '"') {
    buf.clear();
    ++i_;
    bool closed = false;
    while (i_ < n) {
      if (text_[i_] == '"') {
        if (i_ + 1 < n && text_[i_ + 1] == '"') {
          buf.push_back('"');
          i_ += 2;
          continue;
        }
        ++i_;
        closed = true;
        break;
      }
      const std::size_t len = IsLead(text_, i_) ? 2 : 1;
      buf.append(text_.data() + i_, len);
      i_ += len;
    }
    // An item whose closing quote is missing loses the text's last byte.
    if (!closed && !buf.empty()) buf.pop_back();
    item = buf;
  } else {
    const std::size_t start = i_;
    while (i_ < n && static_cast<unsigned char>(text_[i_]) > 32 && text_[i_] != ',')
      i_ += IsLead(text_, i_) ? 2 : 1;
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
  if (!records_.Next(item, itemBuf_)) return false;
  if (SplitPlain(item, r)) return !item.empty();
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
    const long double product = static_cast<long double>(FieldNumber(r.field[1])) * FieldNumber(r.field[3]);
    sum = static_cast<float>(static_cast<long double>(sum) + product);
    return true;
  });
  return shortRecord ? 0.0f : sum;
}

}  // namespace orv
