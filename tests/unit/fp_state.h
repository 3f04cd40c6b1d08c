// Calls under a host's floating-point state: the x87 control word, raised x87 flags and MXCSR that
// a host thread may bring, set just before the call and read just after it.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>

#include "platform/fpenv.h"

struct FpState {
  std::uint16_t cw, sw;
  std::uint32_t mxcsr;
};

// The condition codes C0 to C3 (0x4700) of the status word are scratch across any call: every x87
// step sets C1, a float returned on the x87 stack included.
constexpr std::uint16_t kConditionCodes = 0x4700;

inline bool operator==(const FpState& a, const FpState& b) {
  return a.cw == b.cw && (a.sw & ~kConditionCodes) == (b.sw & ~kConditionCodes) && a.mxcsr == b.mxcsr;
}

inline std::ostream& operator<<(std::ostream& o, const FpState& s) {
  return o << std::hex << "cw " << s.cw << " sw " << s.sw << " mxcsr " << s.mxcsr << std::dec;
}

inline FpState FpNow() { return {plat::StoreX87Control(), plat::StoreX87Status(), plat::StoreMxcsr()}; }

// Runs fn under the x87 control word cw with the x87 flags flags raised (only flags that cw masks)
// and the MXCSR mxcsr, and answers the state just before fn and just after it; the test's own
// state is given back afterwards. Never inlined, so nothing of the test's own arithmetic runs
// under the host's state.
__attribute__((noinline)) inline void Under(std::uint16_t cw, std::uint16_t flags, std::uint32_t mxcsr,
                                            const std::function<void()>& fn, FpState& before, FpState& after) {
  plat::X87Env own;
  plat::StoreX87Env(own);
  const std::uint32_t ownMxcsr = plat::StoreMxcsr();
  plat::X87Env set = own;
  set.control = (own.control & 0xFFFF0000u) | cw;
  set.status = (own.status & 0xFFFF3800u) | flags;
  plat::LoadX87Env(set);
  plat::LoadMxcsr(mxcsr);
  before = FpNow();
  fn();
  after = FpNow();
  plat::LoadMxcsr(ownMxcsr);
  plat::LoadX87Env(own);
}

// The states of the hosts the library meets: {x87 control word, raised x87 flags, MXCSR}.
struct HostFpState {
  const char* host;
  std::uint16_t cw, flags;
  std::uint32_t mxcsr;
};
inline const HostFpState kHostFpStates[] = {
    {"Windows default, 53-bit precision", 0x027F, 0, 0x1F80},
    {"64-bit precision, every flag raised", 0x037F, 0x3F, 0x1FBF},
    {"Delphi, exceptions unmasked", 0x1332, 0, 0x1900},
    {"Delphi, its masked inexact flags raised", 0x1332, 0x20, 0x1920},
    {"Direct3D, 24-bit precision", 0x007F, 0, 0x1F80},
    {"toward zero, flush-to-zero, denormals-are-zero", 0x0F7F, 0, 0xFFC0},
};
