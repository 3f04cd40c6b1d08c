// The host's call record and bar record, and the module-wide path texts set at attach.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The host's record for one call of an export. Owned by the host and valid only during the call;
// nothing keeps a pointer into it afterwards. Offsets are fixed by the host's 32-bit layout.
struct TFormulaArgs {
  std::uint32_t reserved0;
  std::uint32_t reserved4;
  std::uint32_t reserved8;
  const char* Code;        // NUL-terminated ANSI text; null reads as the empty text
  std::uint32_t reserved16;
  std::int32_t BarCount;   // bars in Bars and slots in Results
  const struct TBar* Bars;
  std::uint32_t reserved28;
  std::int32_t ParamStart; // work is done only when this is negative
  const float* Param1;     // null when absent
  const float* Param2;
  const float* Param3;
  const float* Param4;
  float* Results;          // BarCount slots; only the last one is ever written
};

struct TBar {
  std::int32_t Time;       // seconds since 1970-01-01 00:00:00 UTC
  std::uint8_t reserved4[12];
  float Price;
  std::uint8_t reserved20[12];
};

static_assert(sizeof(TBar) == 32, "TBar is 32 bytes");
static_assert(offsetof(TBar, Time) == 0, "TBar.Time at 0");
static_assert(offsetof(TBar, Price) == 16, "TBar.Price at 16");

#if UINTPTR_MAX == 0xFFFFFFFFu
// The host is a 32-bit program: the record is checked field by field in the DLL's build.
static_assert(sizeof(TFormulaArgs) == 56, "TFormulaArgs is 56 bytes");
static_assert(offsetof(TFormulaArgs, Code) == 12, "Code at 12");
static_assert(offsetof(TFormulaArgs, BarCount) == 20, "BarCount at 20");
static_assert(offsetof(TFormulaArgs, Bars) == 24, "Bars at 24");
static_assert(offsetof(TFormulaArgs, ParamStart) == 32, "ParamStart at 32");
static_assert(offsetof(TFormulaArgs, Param1) == 36, "Param1 at 36");
static_assert(offsetof(TFormulaArgs, Param2) == 40, "Param2 at 40");
static_assert(offsetof(TFormulaArgs, Param3) == 44, "Param3 at 44");
static_assert(offsetof(TFormulaArgs, Param4) == 48, "Param4 at 48");
static_assert(offsetof(TFormulaArgs, Results) == 52, "Results at 52");
#endif

namespace orv {

// Set once by the attach step, read-only afterwards.
extern std::string HostDir;     // the host executable's folder, with its trailing backslash
extern std::string DataDir;     // HostDir + "USERDATA\OrvData", no trailing backslash
extern std::string MemFileExt;  // "." + the library's file name without extension; ".txt" fallback
// The extension older builds derived from the library's path cut at 128 bytes, for a library whose
// path is longer; empty otherwise. Their store files are still found under it.
extern std::string CutPathMemFileExt;
extern char DecimalSeparator;   // the locale's decimal separator at load; '.' by default

}  // namespace orv
