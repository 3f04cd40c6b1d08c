// The indexed store lines against plain scans: the input is a program of loads and operations of
// the block memory and the second data memory, with lines and codes taken from its bytes. Any
// difference in an answer, a change, a save check, a failure or the lines after aborts.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/reference/store_scan.h"
#include "memory/BlockMemory.h"
#include "memory/DataMemory.h"
#include "memory/StoreLines.h"

namespace {

using namespace orv;

class Reader {
 public:
  Reader(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
  bool more() const { return i_ < n_; }
  std::uint8_t byte() { return i_ < n_ ? d_[i_++] : 0; }
  // A text of up to 31 bytes, no NUL (the host's texts end at one). Bytes 0x01-0x07 stand for the
  // pieces a store's lines are made of, so short inputs reach keys and tags.
  std::string text() {
    static const char* const kPieces[] = {"Orv", "orv", "ORV", "Orv1Orv", "SH600000", "=1.500", "Orv-1Orv"};
    std::string s;
    const std::size_t len = byte() % 32;
    for (std::size_t k = 0; k < len && more(); ++k) {
      const std::uint8_t b = byte();
      if (b == 0) continue;
      if (b <= 7) {
        s += kPieces[b - 1];
      } else {
        s.push_back(static_cast<char>(b));
      }
    }
    return s;
  }
  std::int32_t number() {
    static const std::int32_t kSmall[] = {0, 1, 2, 3, 11, -1, -2, 2147483647};
    const std::uint8_t b = byte();
    if (b < 200) return kSmall[b % 8];
    std::int32_t v = 0;
    for (int k = 0; k < 4; ++k) v = static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << 8 | byte());
    return v;
  }
  float value() {
    static const float kValues[] = {1.5f, 2.5f, 0.0f, -999999.5f, -999999.0f, 1e30f, NAN, -1000000.0f};
    return kValues[byte() % 8];
  }

 private:
  const std::uint8_t* d_;
  std::size_t n_;
  std::size_t i_ = 0;
};

void Check(bool ok) {
  if (!ok) std::abort();
}

template <class A, class B>
void Same(A indexed, B plain) {
  Check(reference::Same(reference::Try(indexed), reference::Try(plain)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  const bool block = in.byte() & 1;
  StoreLines indexed(block);
  reference::ScanStore plain;
  while (in.more()) {
    const std::uint8_t what = in.byte();
    if (what % 5 == 0) {
      // A line as a file gives it (no CR, LF or NUL), appended by a load.
      std::string line = in.text();
      for (char& c : line)
        if (c == '\r' || c == '\n') c = 'x';
      plain.lines.push_back(line);
      indexed.Assign(plain.lines);
      continue;
    }
    const std::int32_t op = static_cast<std::int32_t>(in.byte() % 9) - 1;
    const std::int32_t n = in.number();
    const std::string code = Trim(in.text());
    if (block) {
      BlockRequest r;
      r.op = op;
      r.n = n;
      r.code = code;
      r.lastList = static_cast<float>(in.number());
      r.window = in.value();
      Same([&] { return BlockOperation(indexed, r); }, [&] { return reference::Block(plain, r); });
    } else {
      const float v = in.value();
      Same([&] { return DataMemory2Operation(indexed, op, n, v, code); },
           [&] { return reference::Data2(plain, op, n, v, code); });
    }
    Check(indexed.Lines() == plain.lines);
  }
  return 0;
}
