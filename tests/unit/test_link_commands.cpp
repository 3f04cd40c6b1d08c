// The six command exports: the texts they send byte for byte, the tests that decide whether a text
// goes out, and the values they leave.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "link/Commands.h"
#include "link_fixture.h"

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

struct CommandCase {
  const char* name;
  Export fn;
  Opt p1, p2, p3, p4;
  const char* sent;  // nullptr: nothing is sent
  float result = 1.0f;
  const char* code = "600000";
  float price = 10.5f;
  bool bars = true;
};

const CommandCase kCases[] = {
    // Worked examples.
    {"Orv", Orv, 1, 1000, {}, {}, "1,600000,10.500,1000.0,0.000,0,0"},
    {"OrvN", OrvN, 1, 1250, {}, {}, "1,600000,10.500,1200,0.000,0,1"},
    {"OrvN", OrvN, 3, 1250.6f, {}, {}, "3,600000,10.500,1251,0.000,0,1"},
    {"OrvN", OrvN, 2, 99, {}, {}, nullptr},
    {"OrvC", OrvC, 0, 5, {}, {}, "0,0,0.00,0.005,0,5,3"},
    {"OrvC", OrvC, 0, 5, 0.5f, 0.01f, "0,0,0.50,0.010,0,5,3"},
    {"OrvC", OrvC, 0, 5, 2, {}, "0,0,1.00,0.005,0,5,3"},
    {"OrvC", OrvC, 1, 5, {}, {}, nullptr},
    {"OrvSET", OrvSET, 0, 1, {}, {}, "0,0,0,1,0,0,4"},
    {"OrvSET", OrvSET, 2, 0, 15, {}, "2,600000,0,0,0,15,4"},
    {"OrvSET", OrvSET, 4, 30, 7.6f, {}, "4,600000,0,30,0,8,4"},
    {"OrvSET", OrvSET, 1, 0.5f, {}, {}, nullptr},
    {"OrvR", OrvR, 3, 2, {}, {}, "0,0,0,0,3,2,7"},
    {"OrvCD", OrvCD, 0, 1, {}, {}, "0,0,0,0,0,1,8"},
    // Orv: range tests on the unrounded values, ties to even, no upper bound.
    {"Orv", Orv, 1, 0, {}, {}, nullptr},
    {"Orv", Orv, -0.1f, 5, {}, {}, nullptr},
    {"Orv", Orv, 2.5f, 5, {}, {}, "2,600000,10.500,5.0,0.000,0,0"},
    {"Orv", Orv, 0.4f, 5, {}, {}, "0,600000,10.500,5.0,0.000,0,0"},
    {"Orv", Orv, 25, 0.25f, {}, {}, "25,600000,10.500,0.3,0.000,0,0"},
    {"Orv", Orv, 1, 100, 12.345f, 0.1f, "1,600000,10.500,100.0,12.345,0.100000001490116,0"},
    {"Orv", Orv, 1, 100, {}, 7, "1,600000,10.500,100.0,0.000,0,0"},  // Param4 without Param3
    {"Orv", Orv, kNaN, 5, {}, {}, nullptr},
    {"Orv", Orv, 1, kNaN, {}, {}, nullptr},
    {"Orv", Orv, kInf, 5, {}, {}, nullptr, 0.0f},  // passes a >= 0, cannot be rounded
    // A field that is not a finite number fails the call: no order with "INF" or "NAN" goes out.
    {"Orv", Orv, 1, kInf, {}, {}, nullptr, 0.0f},
    {"Orv", Orv, 1, 100, kNaN, {}, nullptr, 0.0f},
    {"Orv", Orv, 1, 100, 1, -kInf, nullptr, 0.0f},
    {"OrvN", OrvN, 3, 100, {}, {}, nullptr, 0.0f, "600000", kNaN},
    {"OrvN", OrvN, 3, 100, kInf, {}, nullptr, 0.0f},
    {"OrvC", OrvC, 0, 5, {}, kInf, nullptr, 0.0f},
    {"OrvC", OrvC, 0, 5, kNaN, {}, "0,0,1.00,0.005,0,5,3"},  // Param3 outside (0, 1] sends 1
    // OrvN: the range, the lot rule for exactly 1, 2 and 4, the test on the amount as it stands.
    {"OrvN", OrvN, 9.6f, 5, {}, {}, "10,600000,10.500,5,0.000,0,1"},
    {"OrvN", OrvN, 10, 5, {}, {}, nullptr},
    {"OrvN", OrvN, -0.5f, 5, {}, {}, nullptr},
    {"OrvN", OrvN, 1.2f, 150, {}, {}, "1,600000,10.500,150,0.000,0,1"},
    {"OrvN", OrvN, 4, 199.9f, {}, {}, "4,600000,10.500,100,0.000,0,1"},
    {"OrvN", OrvN, 2, 100, {}, {}, "2,600000,10.500,100,0.000,0,1"},
    {"OrvN", OrvN, 1, -250, {}, {}, nullptr},
    {"OrvN", OrvN, 3, 0.7f, {}, {}, nullptr},
    {"OrvN", OrvN, 3, 1.5f, {}, {}, "3,600000,10.500,2,0.000,0,1"},
    {"OrvN", OrvN, 3, 2.5f, {}, {}, "3,600000,10.500,2,0.000,0,1"},
    {"OrvN", OrvN, 3, 1e10f, 1, 1e16f, "3,600000,10.500,10000000000,1.000,1.00000002725642E16,1"},
    {"OrvN", OrvN, 1, kNaN, {}, {}, nullptr},
    {"OrvN", OrvN, 1, kInf, {}, {}, nullptr, 0.0f},  // no whole lots of an infinite amount
    {"OrvN", OrvN, 3, kInf, {}, {}, nullptr, 0.0f},
    // OrvC: the limit of Param3, Param4 read without Param3, Param2 rounded before its test.
    {"OrvC", OrvC, 0, 5, 1, {}, "0,0,1.00,0.005,0,5,3"},
    {"OrvC", OrvC, 0, 5, 0, {}, "0,0,1.00,0.005,0,5,3"},
    {"OrvC", OrvC, 0, 5, -3, {}, "0,0,1.00,0.005,0,5,3"},
    {"OrvC", OrvC, 0, 5, 0.125f, 9.9995f, "0,0,0.13,10.000,0,5,3"},
    {"OrvC", OrvC, 0, 5, {}, 0.02f, "0,0,0.00,0.020,0,5,3"},
    {"OrvC", OrvC, 0, -0.4f, {}, {}, "0,0,0.00,0.005,0,0,3"},
    {"OrvC", OrvC, 0, -0.5f, {}, {}, "0,0,0.00,0.005,0,0,3"},
    {"OrvC", OrvC, 0, -0.6f, {}, {}, nullptr},
    {"OrvC", OrvC, 0, 1e16f, {}, {}, "0,0,0.00,0.005,0,1.00000002725642E16,3"},
    {"OrvC", OrvC, 0, kNaN, {}, {}, nullptr, 0.0f},
    // OrvSET: the code only above 1, Param2 exactly 0 or 1 below 4, free from 4 up.
    {"OrvSET", OrvSET, 1, 1, {}, {}, "1,0,0,1,0,0,4"},
    {"OrvSET", OrvSET, 1.5f, 1, {}, {}, "2,600000,0,1,0,0,4"},
    {"OrvSET", OrvSET, 3.9f, 1, {}, {}, "4,600000,0,1,0,0,4"},
    {"OrvSET", OrvSET, 3.9f, 2, {}, {}, nullptr},
    {"OrvSET", OrvSET, 4, 2, {}, {}, "4,600000,0,2,0,0,4"},
    {"OrvSET", OrvSET, -3, 0, {}, {}, "-3,0,0,0,0,0,4"},
    {"OrvSET", OrvSET, 4, 2.5f, -0.5f, {}, "4,600000,0,2,0,0,4"},
    {"OrvSET", OrvSET, kNaN, 1, {}, {}, nullptr, 0.0f},
    // OrvR and OrvCD: both rounded before the test.
    {"OrvR", OrvR, -0.4f, 0, {}, {}, "0,0,0,0,0,0,7"},
    {"OrvR", OrvR, -0.6f, 0, {}, {}, nullptr},
    {"OrvCD", OrvCD, 2.5f, 3.5f, {}, {}, "0,0,0,0,2,4,8"},
    {"OrvR", OrvR, 1, kInf, {}, {}, nullptr, -1.0f},
    {"OrvCD", OrvCD, kNaN, 1, {}, {}, nullptr, -1.0f},
    // The last bar is read only for an order that passed its tests: a record without bars fails
    // such an order, and leaves a rejected one at 1.
    {"Orv", Orv, 1, 0, {}, {}, nullptr, 1.0f, "600000", 10.5f, false},
    {"OrvN", OrvN, 2, 99, {}, {}, nullptr, 1.0f, "600000", 10.5f, false},
    {"Orv", Orv, 1, 1000, {}, {}, nullptr, 0.0f, "600000", 10.5f, false},
    {"OrvN", OrvN, 1, 1250, {}, {}, nullptr, 0.0f, "600000", 10.5f, false},
};

class Commands : public LinkTest {};

TEST_F(Commands, TextsSentAndValuesLeft) {
  for (const CommandCase& c : kCases) {
    plat::native::Reset();
    AddTrader();
    LinkCall call;
    call.p1 = c.p1;
    call.p2 = c.p2;
    call.p3 = c.p3;
    call.p4 = c.p4;
    call.code = c.code;
    call.price = c.price;
    call.bars = c.bars;
    const float result = call.Run(c.fn);
    SCOPED_TRACE(::testing::Message() << c.name << " p1=" << c.p1.value_or(-999) << " p2=" << c.p2.value_or(-999));
    EXPECT_EQ(result, c.result);
    const std::vector<std::string> texts = Texts();
    if (c.sent) {
      EXPECT_EQ(texts, std::vector<std::string>{c.sent});
    } else {
      EXPECT_TRUE(texts.empty()) << texts.front();
    }
  }
}

TEST_F(Commands, CodeIsTrimmedAndTheLastBarPriceIsSent) {
  AddTrader();
  LinkCall call;
  call.p1 = 1;
  call.p2 = 1000;
  call.code = "\t 000001\r\n";
  call.price = 10.0625f;
  call.Run(Orv);
  call.price = -0.0004f;
  call.p3 = 2.675f;
  call.Run(OrvN);
  call.p1 = 2;
  call.p2 = 0;
  call.Run(OrvSET);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"1,000001,10.063,1000.0,0.000,0,0",
                                               "1,000001,0.000,1000,2.675,0,1",
                                               "2,000001,0,0,0,3,4"}));
}

TEST_F(Commands, NoTradingApplicationStillReportsOne) {
  LinkCall call;
  call.p1 = 1;
  call.p2 = 1000;
  for (Export fn : {Orv, OrvN, OrvC, OrvSET, OrvR, OrvCD}) EXPECT_EQ(call.Run(fn), 1.0f);
  EXPECT_TRUE(plat::native::SentMessages().empty());
}

TEST(CommandTexts, PlainValuesGiveTheSameTexts) {
  orv::OrderInput in;
  in.action = 1;
  in.amount = 1250;
  in.price = 10.5f;
  in.code = "600000";
  EXPECT_EQ(orv::OrvNText(in).value(), "1,600000,10.500,1200,0.000,0,1");
  in.amount = 99;
  EXPECT_FALSE(orv::OrvNText(in));
  EXPECT_EQ(orv::ControlText(3, 2, '7').value(), "0,0,0,0,3,2,7");
}

}  // namespace
