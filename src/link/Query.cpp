#include "link/Query.h"

#include <memory>

#include "frame/convert.h"
#include "frame/textparse.h"
#include "link/RecordList.h"
#include "link/WindowLink.h"

namespace orv {

namespace {

using Reply = std::optional<float>;

// Comparisons with 0.1 are made in double precision, so a value stored as the float nearest 0.1
// (just above it) passes.
bool AboveTenth(float v) { return static_cast<double>(v) > 0.1; }

Reply If(bool answers, float v) { return answers ? Reply(v) : std::nullopt; }

std::string_view Records(const TAccountSnapshot& s) { return AreaText(s.RecordText); }

bool Lists(const char (&area)[2049], const std::string& code) {
  return !code.empty() && AreaText(area).find(code) != std::string_view::npos;
}

Reply Stock(const TAccountSnapshot& s, const std::string& code, float TCodeRecord::*number, bool round) {
  const TCodeRecord r = FindCodeRecord(Records(s), code);
  const float v = r.*number;
  if (!(r.Found == 1.0f && v > 0)) return std::nullopt;
  return round ? static_cast<float>(RoundHalfEven(v)) : v;
}

// Value3 less the sum of field 1 times field 3, to two decimals and read back.
Reply FreeAmount(const TAccountSnapshot& s) {
  const float v = s.Value3;
  if (!AboveTenth(v)) return std::nullopt;
  const float d = static_cast<float>(static_cast<double>(v) - SumProducts13(Records(s)));
  return TextToNumber(FixedText(d, 2));
}

using AnswerFn = Reply (*)(const TAccountSnapshot& s, const std::string& code);

const AnswerFn kSelectors[] = {
    /* 0 */ [](const TAccountSnapshot& s, const std::string&) { return If(AboveTenth(s.Value0), s.Value0); },
    /* 1 */ [](const TAccountSnapshot& s, const std::string&) { return If(AboveTenth(s.Value1), s.Value1); },
    /* 2 */ [](const TAccountSnapshot& s, const std::string&) { return If(s.Value2 >= 0, s.Value2); },
    /* 3 */ [](const TAccountSnapshot& s, const std::string&) { return If(AboveTenth(s.Value3), s.Value3); },
    /* 4 */ [](const TAccountSnapshot& s, const std::string&) { return If(s.Value4 > 0, s.Value4); },
    /* 5 */ [](const TAccountSnapshot& s, const std::string&) { return Reply(SumProducts24(Records(s))); },
    /* 6 */ [](const TAccountSnapshot& s, const std::string& c) { return Stock(s, c, &TCodeRecord::Number3, true); },
    /* 7 */ [](const TAccountSnapshot& s, const std::string& c) { return Stock(s, c, &TCodeRecord::Number2, true); },
    /* 8 */ [](const TAccountSnapshot& s, const std::string& c) { return Stock(s, c, &TCodeRecord::Number1, false); },
    /* 9 */ [](const TAccountSnapshot& s, const std::string& c) { return If(Lists(s.CodeText1, c), 1.0f); },
    /* 10 */ [](const TAccountSnapshot& s, const std::string& c) { return If(Lists(s.CodeText2, c), 1.0f); },
    /* 11 */ [](const TAccountSnapshot& s, const std::string&) { return FreeAmount(s); },
};
constexpr std::int64_t kSelectorCount = sizeof(kSelectors) / sizeof(kSelectors[0]);

}  // namespace

std::string RequestText(std::int64_t selector, std::int64_t blockNumber) {
  return "0,1,2,3,4," + WholeText(blockNumber) + (selector < 6 ? ",5" : ",6");
}

Reply Answer(std::int64_t selector, const TAccountSnapshot& s, const std::string& code) {
  if (selector < 0 || selector >= kSelectorCount) return std::nullopt;
  return kSelectors[selector](s, code);
}

float QueryAccount(float a, float q, const std::string& code) {
  // The selector is an operation code and the block number a number: 32-bit integers, the low
  // 32 bits of the rounded values.
  const std::int32_t selector = RoundLow32(a);
  const std::int32_t n = RoundLow32(q);
  const CopyData request(RequestText(selector, n));
  // One copy per call, on the heap: the block is too large for a formula thread's stack. Left
  // unset: a read that succeeds writes every byte, and only such a copy is looked at.
  std::unique_ptr<TAccountSnapshot> copy(new TAccountSnapshot);
  for (plat::Window w = plat::FirstTopWindow(); w != 0; w = plat::NextWindow(w)) {
    if (!IsTradingWindow(w)) continue;
    try {
      if (!ReadSnapshot(w, n, *copy)) continue;
      // The request goes out after the copy was taken: the answer is the block as it stood before.
      SendTo(w, request);
      if (copy->BlockNumber != q) continue;
      if (const Reply r = Answer(selector, *copy, code)) return *r;
    } catch (...) {
      // A failure while one window is examined skips that window only.
    }
  }
  return kNoAnswer;
}

}  // namespace orv
