// The record list of a snapshot block: records separated as comma text, fields inside a record
// separated by "*", read in one pass without building a list of all records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orv {

// Walks the items of a comma text one at a time, as CommaText splits them. An item is a view into
// the text, or into buf when it was quoted (pairs of quotes made single).
class CommaCursor {
 public:
  explicit CommaCursor(std::string_view text);
  bool Next(std::string_view& item, std::string& buf);

 private:
  std::string_view text_;
  std::size_t i_ = 0;
  bool trailingEmpty_ = false;
};

// The first fields of one record: at most kMaxFields are kept, count says how many (up to that).
struct RecordFields {
  static constexpr int kMaxFields = 5;
  std::string_view field[kMaxFields];
  int count = 0;
};

// Calls onRecord(const RecordFields&) for each record of the list until it answers false or the
// list ends (the text is empty after trimming, or a record is empty once its spaces are removed).
// The list is read in one pass: the bytes that end or split a record are found a machine word's
// worth at a time (64 bytes, 32 in the 32-bit build), one bit a byte.
class RecordScanner {
 public:
  using MarkWord = std::uintptr_t;
  static constexpr std::size_t kMarked = 8 * sizeof(MarkWord);

  template <class F>
  void Scan(std::string_view recordText, F onRecord) {
    Begin(recordText);
    RecordFields r;
    while (NextRecord(r))
      if (!onRecord(static_cast<const RecordFields&>(r))) break;
  }

 private:
  void Begin(std::string_view recordText);
  bool NextRecord(RecordFields& r);
  // A quoted record, or one that the marks do not show as a plain run of fields.
  bool SlowRecord(RecordFields& r);
  // Marks the kMarked bytes from at: where an item stops (blanks and commas), where it splits
  // (asterisks), and the bytes that make it a case for the byte-by-byte walk (quotes and bytes
  // from 0x80). Past the text's end the bytes read as blanks.
  void Mark(std::size_t at);
  // A record that is not a plain run of fields joined by asterisks: spaces removed, asterisks
  // made commas, then split as comma text. False when nothing is left.
  bool SplitWhole(std::string_view item, RecordFields& r);

  std::string_view text_;
  std::size_t i_ = 0;
  bool trailingEmpty_ = false;
  std::size_t base_ = 0;  // the first byte the marks stand for
  MarkWord stops_ = 0, stars_ = 0, odd_ = 0;
  std::string itemBuf_, recordBuf_, fieldBuf_[RecordFields::kMaxFields];
};

// A field read as a number (text to number, tolerant form); 0 when it does not convert.
float FieldNumber(std::string_view field);

struct TCodeRecord {
  float Found = 0;
  float Number1 = 0;
  float Number2 = 0;
  float Number3 = 0;
};

// The first record whose field 0 is the code, byte for byte; all 0 when there is none or when
// that record has fewer than four fields.
TCodeRecord FindCodeRecord(std::string_view recordText, const std::string& code);
// Sum of field 2 times field 4 over the records with a non-empty field 0, in 32-bit floats; a
// record with fewer than five fields ends the sum.
float SumProducts24(std::string_view recordText);
// Sum of field 1 times field 3 over every record, computed wide and stored as a 32-bit float
// after each record; 0 when any record reached has fewer than four fields.
float SumProducts13(std::string_view recordText);

}  // namespace orv
