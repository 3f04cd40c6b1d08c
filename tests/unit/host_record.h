// One call of an export as the host makes it: parameters present or absent, the stock code, the
// bars (only the last one is filled) and result slots that hold 7777 before the call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/HostFunc.h"

struct HostRecord {
  std::optional<float> param[4];
  std::string code = "600000";
  std::int32_t barCount = 1;
  TBar last{};             // the last bar
  bool withBars = true;    // false passes no bar array

  // Calls fn and answers what it left in the last slot; ret receives its return value.
  float Run(std::int32_t (*fn)(TFormulaArgs*), std::int32_t* ret = nullptr,
            std::vector<float>* slots = nullptr) const {
    float values[4];
    const float* pointers[4];
    for (int i = 0; i < 4; ++i) {
      values[i] = param[i].value_or(0.0f);
      pointers[i] = param[i] ? &values[i] : nullptr;
    }
    std::vector<TBar> bars(barCount > 0 ? barCount : 1);
    bars.back() = last;
    std::vector<float> results(barCount > 0 ? barCount : 1, 7777.0f);
    TFormulaArgs a{};
    a.Code = code.c_str();
    a.BarCount = barCount;
    a.Bars = withBars ? bars.data() : nullptr;
    a.ParamStart = -1;
    a.Param1 = pointers[0];
    a.Param2 = pointers[1];
    a.Param3 = pointers[2];
    a.Param4 = pointers[3];
    a.Results = results.data();
    const std::int32_t r = fn(&a);
    if (ret) *ret = r;
    if (slots) *slots = results;
    return results.back();
  }
};
