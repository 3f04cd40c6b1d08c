// The texts of the six command exports, built from plain values. Each answers nothing when the
// values fail the export's tests: then nothing is sent.
#pragma once

#include <optional>
#include <string>

namespace orv {

// What an order export reads: the action and amount, the optional third and fourth parameters
// (the fourth only when the third is present), the last bar's price (none when the record has no
// bars) and the trimmed code.
struct OrderInput {
  float action = 0;
  float amount = 0;
  std::optional<float> p3;
  std::optional<float> p4;
  std::optional<float> price;
  std::string code;
};

// Kind 0: "a,code,price%.3f,amount%.1f,p3%.3f,p4 general,0".
std::optional<std::string> OrvText(const OrderInput& in);
// Kind 1: the amount as a whole number, cut to whole lots of 100 for actions 1, 2 and 4.
std::optional<std::string> OrvNText(const OrderInput& in);
// Kind 3: "0,0,p3%.2f,p4%.3f,0,n,3".
std::optional<std::string> OrvCText(float p1, float p2, std::optional<float> p3, std::optional<float> p4);
// Kind 4: "setting,code or 0,0,p2,0,p3,4".
std::optional<std::string> OrvSETText(float p1, float p2, std::optional<float> p3, const std::string& code);
// Kinds 7 and 8: "0,0,0,0,a,b,kind".
std::optional<std::string> ControlText(float p1, float p2, char kind);

}  // namespace orv
