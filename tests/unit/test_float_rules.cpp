// The float rules of the account queries and of text to number, one rounding step at a time, with
// values for which another evaluation (an extended value kept where the rule stores a float,
// 24-bit or 53-bit precision where it asks for more, a double where it says float) gives another
// float; and the export frame's floating-point guard under the states hosts set. Built natively
// and for Windows, where the same code runs with the DLL's compiler and flags.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>

#include "frame/error.h"
#include "frame/frame.h"
#include "frame/textparse.h"
#include "link/Query.h"
#include "link/RecordList.h"
#include "fp_state.h"
#include "platform/fpenv.h"

namespace {

std::unique_ptr<orv::TAccountSnapshot> Block(float value3, const std::string& records) {
  auto s = std::make_unique<orv::TAccountSnapshot>();
  std::memset(s.get(), 0, sizeof *s);
  s->Value3 = value3;
  std::memcpy(s->RecordText, records.data(), records.size());
  return s;
}

float Text(const char* t) { return static_cast<float>(orv::TextToNumber(t)); }

TEST(FloatRules, SelectorFiveRoundsEachProductAndEachSumToAFloat) {
  // 4097 x 4097 = 16785409 lies halfway between two floats and goes to the even one, 16785408;
  // 1 + 16785408 is halfway again. Kept wide, the product would give 16785410 in this order.
  EXPECT_EQ(orv::SumProducts24("600000*0*1*0*1,600001*0*4097*0*4097"), 16785408.0f);
  EXPECT_EQ(orv::SumProducts24("600001*0*4097*0*4097,600000*0*1*0*1"), 16785408.0f);
  // 2^24 + 1 + 1: each sum is a float, so each 1 is lost (kept wide, 16777218).
  EXPECT_EQ(orv::SumProducts24("a*0*16777216*0*1,b*0*1*0*1,c*0*1*0*1"), 16777216.0f);
  // A field is a float before it is multiplied: 4097.0000000001 is 4097 (wide: 16785410).
  EXPECT_EQ(orv::SumProducts24("600000*0*4097.0000000001*0*4097"), 16785408.0f);
  // A denormal product stays (no flush to zero).
  EXPECT_EQ(orv::SumProducts24("a*0*1e-45*0*1"), std::numeric_limits<float>::denorm_min());
}

TEST(FloatRules, FieldsAndTextsAreTheSixtyFourBitValueStoredAsAFloat) {
  // 2^24 + 1 + 1e-19: in 64 bits exactly halfway between two floats, so to the even one (a
  // direct rounding to float would go up).
  EXPECT_EQ(Text("16777217.0000000000000000001"), 16777216.0f);
  // 2^24 + 1 + 2e-11: still above halfway in 64 bits, so up (a 53-bit double is halfway: down).
  EXPECT_EQ(Text("16777217.00000000002"), 16777218.0f);
  EXPECT_EQ(orv::FindCodeRecord("600000*16777217.0000000000000000001*0*0", "600000").Number1, 16777216.0f);
  EXPECT_EQ(orv::FindCodeRecord("600000*16777217.00000000002*0*0", "600000").Number1, 16777218.0f);
  EXPECT_EQ(Text("1e39"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(Text("1.4e-45"), std::numeric_limits<float>::denorm_min());
}

TEST(FloatRules, SelectorElevenFormatsTheFloatDifference) {
  // The float of 100 - 0.005000000353903 is 99.99500275, whose text to two decimals is 100.00
  // (the double difference 99.99499999964 would give 99.99).
  EXPECT_EQ(orv::Answer(11, *Block(100, "600000*0.005000000353903*0*1"), ""), 100.0f);
  // 3e38 - (-3e38) is infinite as a float: its text INF does not read back, which fails this
  // window (the walk then asks the next one).
  EXPECT_THROW(orv::Answer(11, *Block(3e38f, "600000*-3e38*0*1"), ""), orv::Failure);
  // The product is made wide: 1 + 16785409 = 16785410 (rounded to 24 bits first, 16785408).
  EXPECT_EQ(orv::Answer(11, *Block(20000000, "a*1*0*1,b*4097*0*4097"), ""), 3214590.0f);
  // The sum is stored as a float after each record: 2^24 + 1 + 1 stays 2^24.
  EXPECT_EQ(orv::Answer(11, *Block(20000000, "a*16777216*0*1,b*1*0*1,c*1*0*1"), ""), 3222784.0f);
}

// ---- the frame's guard ----------------------------------------------------------------------

// What a body does and sees: every exception of both units raised, the precision, rounding and
// denormals that the library relies on.
struct Inside {
  FpState entry{};
  bool wide = false;       // long double has 64 bits of mantissa
  bool floats = false;     // a float sum is rounded to a float, to nearest
  bool denormal = false;   // a denormal float is neither flushed nor read as zero
};

__attribute__((noinline)) void Exercise(Inside& in) {
  in.entry = FpNow();
  volatile float zero = 0, big = 3e38f, tiny = 1e-45f, one = 1, third = 3;
  volatile long double lone = 1, lsmall = 0x1p-60L;
  volatile float r;
  r = zero / zero;                       // invalid
  r = one / zero;                        // division by zero
  r = big * big;                         // overflow
  r = tiny * 0.5f;                       // underflow, inexact
  volatile bool unordered = r < zero || (zero / zero) > one;  // comparisons with NaN signal invalid
  (void)unordered;
  volatile long double lr = lone / (lone - lone);  // x87 division by zero
  (void)lr;
  in.wide = (lone + lsmall) != lone;
  volatile float a = 16777216.0f;
  in.floats = (a + one) == 16777216.0f && one / third == 0x1.555556p-2f;
  in.denormal = tiny != zero && tiny * one == tiny;
}

class FloatGuardTest : public ::testing::TestWithParam<HostFpState> {};

TEST_P(FloatGuardTest, BodyRunsUnderTheLibraryStateAndTheCallerGetsItsOwnBack) {
  const HostFpState& host = GetParam();
  float p1 = std::numeric_limits<float>::quiet_NaN(), p2 = 1, result = 7777;
  TFormulaArgs a{};
  a.BarCount = 1;
  a.ParamStart = -1;
  a.Param1 = &p1;
  a.Param2 = &p2;
  a.Results = &result;
  // The full body raises flags of both units; the light one only SSE flags, as most bodies do.
  for (const bool light : {false, true})
  for (bool fails : {false, true}) {
    Inside in;
    FpState before{}, after{};
    std::int32_t ret = 0;
    Under(host.cw, host.flags, host.mxcsr, [&] {
      ret = orv::RunExportNamed("test", &a, orv::ExportValues{0.0f, 1.0f, -1.0f}, [&](const orv::Call& c) -> std::optional<float> {
        if (light) {
          in.entry = FpNow();
          volatile float one = 1, three = 3, zero = 0;
          volatile float r = one / three + one / zero;
          (void)r;
          in.wide = in.floats = in.denormal = true;
        } else {
          Exercise(in);
        }
        if (fails) throw std::runtime_error("the body fails");
        return c.P1() > 0 ? 5.0f : 3.0f;  // a NaN parameter compared
      });
    }, before, after);
    SCOPED_TRACE(::testing::Message() << host.host << (fails ? ", the body fails" : "") << (light ? ", light body" : ""));
    EXPECT_EQ(before, after);
    EXPECT_EQ(before.cw & ~0x40u, host.cw & ~0x40u);  // bit 6 of the control word always reads 1
    EXPECT_EQ(after.sw & 0x3Fu, host.flags);          // the caller's flags, none of the body's
    EXPECT_EQ(after.mxcsr, host.mxcsr);
    EXPECT_EQ(in.entry.cw & ~0x40u, plat::kLibraryX87Control & ~0x40u);
    EXPECT_EQ(in.entry.sw & 0x80u, 0u);  // no exception pending: the caller's masked flags may stand
    EXPECT_EQ(in.entry.mxcsr, plat::kLibraryMxcsr);
    EXPECT_TRUE(in.wide);
    EXPECT_TRUE(in.floats);
    EXPECT_TRUE(in.denormal);
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(result, fails ? -1.0f : 3.0f);
  }
}

INSTANTIATE_TEST_SUITE_P(HostStates, FloatGuardTest, ::testing::ValuesIn(kHostFpStates));

}  // namespace
