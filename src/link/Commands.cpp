#include "link/Commands.h"

#include <cmath>
#include <cstdint>

#include "frame/convert.h"
#include "frame/error.h"

namespace orv {

namespace {

// A rounded value that a text carries as general number text is a 32-bit float first.
float RoundedFloat(float v) { return static_cast<float>(RoundHalfEven(v)); }

std::string Join(std::initializer_list<std::string> fields) {
  std::string s;
  for (const std::string& f : fields) {
    if (!s.empty()) s += ',';
    s += f;
  }
  return s;
}

// A command never carries "INF" or "NAN" in a field: the trading application would read some
// number from it, or none, and act on real money either way. Such a value fails the call.
float Finite(float v) {
  if (!std::isfinite(v)) throw Failure("a command field is not a finite number");
  return v;
}

// The price is needed only once the order passed its tests; without bars such an order fails.
std::string PriceText(const OrderInput& in) {
  if (!in.price) throw Failure("no last bar");
  return FixedText(Finite(*in.price), 3);
}

std::string OrderTail(const OrderInput& in) {
  return FixedText(Finite(in.p3.value_or(0.0f)), 3) + "," + GeneralText(Finite(in.p4.value_or(0.0f)));
}

// Whole lots of 100, with the fractions dropped toward zero at both steps.
float WholeLots(float q) {
  // The integer part must itself be an integer of 64 bits, as it is for every finite amount
  // below 2^63; anything else has no lots.
  if (!(std::fabs(q) < 9223372036854775808.0)) throw Failure("amount has no whole lots");
  const std::int64_t whole = static_cast<std::int64_t>(IntPart(q));
  return static_cast<float>(whole / 100 * 100);
}

}  // namespace

std::optional<std::string> OrvText(const OrderInput& in) {
  if (!(in.action >= 0 && in.amount > 0)) return std::nullopt;
  return Join({WholeText(RoundHalfEven(in.action)), in.code, PriceText(in),
               FixedText(Finite(in.amount), 1), OrderTail(in), "0"});
}

std::optional<std::string> OrvNText(const OrderInput& in) {
  const float a = in.action;
  float q = in.amount;
  if (std::isnan(q)) return std::nullopt;
  bool ok = a >= 0 && a < 10;
  if (a == 1 || a == 2 || a == 4) {
    q = WholeLots(q);
    ok = ok && q >= 100;
  }
  ok = ok && q >= 1;
  if (!ok) return std::nullopt;
  return Join({WholeText(RoundHalfEven(a)), in.code, PriceText(in),
               WholeText(RoundHalfEven(q)), OrderTail(in), "1"});
}

std::optional<std::string> OrvCText(float p1, float p2, std::optional<float> p3, std::optional<float> p4) {
  const float n = RoundedFloat(p2);
  if (!(p1 == 0 && n >= 0)) return std::nullopt;
  float c = 0;
  if (p3) {
    c = *p3;
    if (!(c > 0 && c <= 1)) c = 1;
  }
  const float d = Finite(p4.value_or(0.005f));
  return "0,0," + FixedText(c, 2) + "," + FixedText(d, 3) + ",0," + GeneralText(n) + ",3";
}

std::optional<std::string> OrvSETText(float p1, float p2, std::optional<float> p3, const std::string& code) {
  if (p1 < 4 && !(p2 == 0 || p2 == 1)) return std::nullopt;
  const std::string s = p1 > 1 ? code : "0";
  const float e = p3 ? RoundedFloat(*p3) : 0.0f;
  return WholeText(RoundHalfEven(p1)) + "," + s + ",0," + WholeText(RoundHalfEven(p2)) + ",0," +
         GeneralText(e) + ",4";
}

std::optional<std::string> ControlText(float p1, float p2, char kind) {
  const float a = RoundedFloat(p1);
  const float b = RoundedFloat(p2);
  if (!(a >= 0 && b >= 0)) return std::nullopt;
  return "0,0,0,0," + GeneralText(a) + "," + GeneralText(b) + "," + kind;
}

}  // namespace orv
