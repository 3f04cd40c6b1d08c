// The number texts ("%.1f", "%.2f", "%.3f" and the general text) against the exact reference:
// the value's exact decimal expansion in arbitrary precision, then the rules.
// Input: a selector byte, then the value's bytes (a float's 4 or a double's 8).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/HostFunc.h"
#include "frame/convert.h"
#include "reference_gmp.h"

namespace {

void Check(const std::string& got, const std::string& want, double v, const char* what) {
  if (got == want) return;
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  std::fprintf(stderr, "%s of %a (bits %016llx): \"%s\", the rule gives \"%s\"\n", what, v,
               static_cast<unsigned long long>(bits), got.c_str(), want.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t sel = data[0];
  double v = 0;
  if ((sel & 1) == 0) {
    // A float, as every caller passes: the usual case.
    if (size < 5) return 0;
    float f;
    std::memcpy(&f, data + 1, sizeof f);
    v = f;
  } else {
    if (size < 9) return 0;
    std::memcpy(&v, data + 1, sizeof v);
  }
  orv::DecimalSeparator = (sel & 2) ? ',' : '.';
  const char sep = orv::DecimalSeparator;
  Check(orv::FixedText(v, 1), fuzzref::FixedText(v, 1, sep), v, "FixedText 1");
  Check(orv::FixedText(v, 2), fuzzref::FixedText(v, 2, sep), v, "FixedText 2");
  Check(orv::FixedText(v, 3), fuzzref::FixedText(v, 3, sep), v, "FixedText 3");
  Check(orv::GeneralText(v), fuzzref::GeneralText(v, sep), v, "GeneralText");
  orv::DecimalSeparator = '.';
  return 0;
}
