// The number texts and text to number, beside the least work of each in the same run: building
// the same std::string from a finished text (texts), and one pass over the text's bytes (reading).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/convert.h"
#include "frame/textparse.h"

namespace {

constexpr std::size_t kCount = 4096;  // a power of two: the next index is one AND

// Floats from 1e-6 to 1e9 in magnitude, both signs, in a fixed pseudo-random order, so the
// timings cover short and long digit strings and both notations of the general text.
std::vector<float> MakeValues() {
  std::vector<float> v;
  std::uint32_t state = 12345u;
  for (std::size_t i = 0; i < kCount; ++i) {
    state = state * 1664525u + 1013904223u;
    const float mantissa = 1.0f + static_cast<float>(state >> 8) / 16777216.0f;
    float scale = 1e-6f;
    for (std::uint32_t k = (state >> 3) % 16; k > 0; --k) scale *= 10.0f;
    v.push_back((state & 1u) ? -mantissa * scale : mantissa * scale);
  }
  return v;
}

const std::vector<float> kValues = MakeValues();

// Prices as the stores and commands hold them: three decimals, up to 100,000.
std::vector<std::string> MakePriceTexts() {
  std::vector<std::string> t;
  std::uint32_t state = 99u;
  for (std::size_t i = 0; i < kCount; ++i) {
    state = state * 1664525u + 1013904223u;
    t.push_back(orv::FixedText(static_cast<float>(state % 100000000u) / 1000.0f, 3));
  }
  return t;
}

const std::vector<std::string> kPriceTexts = MakePriceTexts();

template <class F>
void Texts(benchmark::State& state, F text) {
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(text(kValues[i]));
    i = (i + 1) & (kCount - 1);
  }
}

void BM_FixedText3(benchmark::State& state) { Texts(state, [](float v) { return orv::FixedText(v, 3); }); }
BENCHMARK(BM_FixedText3);

void BM_GeneralText(benchmark::State& state) { Texts(state, [](float v) { return orv::GeneralText(v); }); }
BENCHMARK(BM_GeneralText);

// The floor of both: the same texts, finished beforehand, copied into a new std::string.
template <class F>
void TextFloor(benchmark::State& state, F text) {
  std::vector<std::string> done;
  for (float v : kValues) done.push_back(text(v));
  std::vector<const char*> ptr;
  std::vector<std::size_t> len;
  for (const auto& s : done) {
    ptr.push_back(s.data());
    len.push_back(s.size());
  }
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::string(ptr[i], len[i]));
    i = (i + 1) & (kCount - 1);
  }
}

void BM_Floor_FixedText3Copy(benchmark::State& state) {
  TextFloor(state, [](float v) { return orv::FixedText(v, 3); });
}
BENCHMARK(BM_Floor_FixedText3Copy);

void BM_Floor_GeneralTextCopy(benchmark::State& state) {
  TextFloor(state, [](float v) { return orv::GeneralText(v); });
}
BENCHMARK(BM_Floor_GeneralTextCopy);

void BM_TextToNumber_Price(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    float v = 0;
    benchmark::DoNotOptimize(orv::TryTextToNumber(kPriceTexts[i], v));
    benchmark::DoNotOptimize(v);
    i = (i + 1) & (kCount - 1);
  }
}
BENCHMARK(BM_TextToNumber_Price);

// Long texts take the wide path (strtold): 25 significant digits.
void BM_TextToNumber_Long(benchmark::State& state) {
  std::vector<std::string> texts;
  for (const auto& t : kPriceTexts) texts.push_back(t + "0000000000000000000001");
  std::size_t i = 0;
  for (auto _ : state) {
    float v = 0;
    benchmark::DoNotOptimize(orv::TryTextToNumber(texts[i], v));
    benchmark::DoNotOptimize(v);
    i = (i + 1) & (kCount - 1);
  }
}
BENCHMARK(BM_TextToNumber_Long);

// The floor of reading: one pass over the bytes of the same texts.
void BM_Floor_PriceTextPass(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    unsigned sum = 0;
    for (char c : kPriceTexts[i]) sum += static_cast<unsigned char>(c);
    benchmark::DoNotOptimize(sum);
    i = (i + 1) & (kCount - 1);
  }
}
BENCHMARK(BM_Floor_PriceTextPass);

}  // namespace
