// What the Wine timing programs share: an export as the host calls it, one call made as the host
// makes it, and the clock they time with.
#pragma once

#include <windows.h>

#include <cstdint>

#include "frame/HostFunc.h"

namespace hostcall {

typedef std::int32_t(__stdcall* ExportFn)(TFormulaArgs*);

// Seconds from an arbitrary start, by the performance counter.
inline double Now() {
  static const LARGE_INTEGER freq = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(freq.QuadPart);
}

// One call as the host makes it: the stock's code, one bar, the parameters given; the result the
// export wrote in its slot.
inline float Call(ExportFn fn, const char* code, float p1, float p2, const float* p3 = nullptr) {
  TFormulaArgs a{};
  TBar bar{};
  float result = 0;
  a.Code = code;
  a.BarCount = 1;
  a.Bars = &bar;
  a.ParamStart = -1;
  a.Param1 = &p1;
  a.Param2 = &p2;
  a.Param3 = p3;
  a.Results = &result;
  fn(&a);
  return result;
}

}  // namespace hostcall
