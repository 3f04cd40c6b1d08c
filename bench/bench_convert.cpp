#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame/convert.h"

namespace {

// Floats from 1e-6 to 1e9 in magnitude, both signs, in a fixed pseudo-random order, so the
// timings cover short and long digit strings and both notations of the general text.
const std::vector<float>& Values() {
  static const std::vector<float> values = [] {
    std::vector<float> v;
    std::uint32_t state = 12345u;
    for (int i = 0; i < 4096; ++i) {
      state = state * 1664525u + 1013904223u;
      const float mantissa = 1.0f + static_cast<float>(state >> 8) / 16777216.0f;
      float scale = 1e-6f;
      for (std::uint32_t k = (state >> 3) % 16; k > 0; --k) scale *= 10.0f;
      v.push_back((state & 1u) ? -mantissa * scale : mantissa * scale);
    }
    return v;
  }();
  return values;
}

void BM_FixedText3(benchmark::State& state) {
  const auto& values = Values();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(orv::FixedText(values[i], 3));
    i = (i + 1) % values.size();
  }
}
BENCHMARK(BM_FixedText3);

void BM_GeneralText(benchmark::State& state) {
  const auto& values = Values();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(orv::GeneralText(values[i]));
    i = (i + 1) % values.size();
  }
}
BENCHMARK(BM_GeneralText);

}  // namespace
