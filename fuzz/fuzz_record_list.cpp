// The readers of the trading application's record list (FindCodeRecord, SumProducts24,
// SumProducts13 and their scan), comma text and the block-file scanner, against naive readers
// written from the rules: lists built whole, replacing done character by character (the record
// readers' in tests/reference/).
// Input: a selector byte, a code length byte, the code, then the text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/textparse.h"
#include "hostfiles/BlockFile.h"
#include "link/RecordList.h"
#include "reference/record_list_reference.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s differs for the text of %zu bytes:", what, text.size());
  for (unsigned char c : text) std::fprintf(stderr, " %02x", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

bool SameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void CheckReaders(const std::string& text, const std::string& code) {
  const orv::TCodeRecord want = orv::ref::FindCodeRecord(text, code);
  const orv::TCodeRecord got = orv::FindCodeRecord(text, code);
  if (!SameFloat(got.Found, want.Found) || !SameFloat(got.Number1, want.Number1) ||
      !SameFloat(got.Number2, want.Number2) || !SameFloat(got.Number3, want.Number3))
    Fail("FindCodeRecord", text);
  if (!SameFloat(orv::SumProducts24(text), orv::ref::SumProducts24(text))) Fail("SumProducts24", text);
  if (!SameFloat(orv::SumProducts13(text), orv::ref::SumProducts13(text))) Fail("SumProducts13", text);
  // The whole text read as one field, too.
  if (!SameFloat(orv::FieldNumber(text), orv::ref::FieldNumber(text))) Fail("FieldNumber", text);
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
      if (orv::CommaText(text) != orv::ref::CommaText(text)) Fail("CommaText", text);
      break;
    default:
      if (orv::ScanBlock(text) != NaiveScanBlock(text)) Fail("ScanBlock", text);
      break;
  }
  return 0;
}
