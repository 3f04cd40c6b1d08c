// The floating-point environment at the library's boundary. The host's thread arrives with a state
// of its own choosing: exceptions unmasked (Delphi hosts unmask invalid operation, division by zero
// and overflow), 24-bit x87 precision (Direct3D hosts), flush-to-zero. The library's arithmetic is
// exact only under one state, and no floating-point exception may reach the host, so every way in
// (the exports, the entry point, the saver threads) runs its body under FloatGuard.
#pragma once

#include <cstdint>

#if !defined(__i386__) && !defined(__x86_64__)
#include <cfenv>
#endif

namespace plat {

// What the library runs under: every exception masked, round to nearest, 64-bit x87 precision
// (the long double steps of text to number), no flush-to-zero and no denormals-are-zero.
constexpr std::uint16_t kLibraryX87Control = 0x037F;
constexpr std::uint32_t kLibraryMxcsr = 0x1F80;

// The x87 environment as fnstenv stores it in 32-bit protected mode (also on x86-64): control,
// status and tag words, each in the low half of a 32-bit field, then the last instruction and
// operand pointers.
struct X87Env {
  std::uint32_t control;
  std::uint32_t status;
  std::uint32_t tag;
  std::uint32_t pointers[4];
};
static_assert(sizeof(X87Env) == 28, "fnstenv stores 28 bytes");

#if defined(__i386__) || defined(__x86_64__)

// The no-wait forms: a caller that arrives with an unmasked exception pending must not have it
// raised inside the library. fnstenv also masks every x87 exception, as a side effect.
inline void StoreX87Env(X87Env& e) { asm volatile("fnstenv %0" : "=m"(e) : : "memory"); }
inline void LoadX87Env(const X87Env& e) { asm volatile("fldenv %0" : : "m"(e) : "memory"); }
inline void ClearX87Flags() { asm volatile("fnclex" : : : "memory"); }
inline void LoadX87Control(std::uint16_t cw) { asm volatile("fldcw %0" : : "m"(cw) : "memory"); }
inline std::uint16_t StoreX87Control() {
  std::uint16_t cw;
  asm volatile("fnstcw %0" : "=m"(cw) : : "memory");
  return cw;
}
inline std::uint16_t StoreX87Status() {
  std::uint16_t sw;
  asm volatile("fnstsw %0" : "=m"(sw) : : "memory");
  return sw;
}
inline std::uint32_t StoreMxcsr() {
  std::uint32_t m;
  asm volatile("stmxcsr %0" : "=m"(m) : : "memory");
  return m;
}
inline void LoadMxcsr(std::uint32_t m) { asm volatile("ldmxcsr %0" : : "m"(m) : "memory"); }

// Saves the caller's floating-point state and sets the library's; the destructor drops whatever
// flags the library raised and gives the caller back exactly what it had: control word, status
// word with its flags and stack top, tag word and MXCSR. The condition codes of the status word
// are scratch across a call, as in any function the caller calls. Not copyable: one guard, one
// scope.
//
// The library's arithmetic is SSE2, so most bodies raise no x87 flag: the guard reads the control
// and status words on entry (cheap no-wait stores) instead of the whole environment, and on the
// way out compares the status word's flags and stack top. Only when the body changed them is the
// environment stored and loaded again, with the caller's control and status words put in; the tag
// word is the caller's then too, since every body leaves the register stack as it found it.
class FloatGuard {
 public:
  FloatGuard() {
    // The three stores in one go, each read only after all are issued: each takes a while to
    // reach memory, and one after another they cost the guard most of its time.
    asm volatile("fnstcw %0\n\tfnstsw %1\n\tstmxcsr %2" : "=m"(cw_), "=m"(sw_), "=m"(mxcsr_) : : "memory");
    // A pending exception (a raised flag that the caller's control word unmasks) is cleared first,
    // so that no step of the body can raise it; the no-wait form raises none itself. Flags that
    // are raised but masked, as most hosts' inexact flag is, stand: nothing in the library reads
    // them, and the caller gets them back as they are.
    if ((sw_ & kPendingBit) != 0) ClearX87Flags();
    if (cw_ != kLibraryX87Control) LoadX87Control(kLibraryX87Control);
    if (mxcsr_ != kLibraryMxcsr) LoadMxcsr(kLibraryMxcsr);
  }
  ~FloatGuard() {
    // The body's SSE flags (inexact is raised by most conversions) go with the caller's MXCSR,
    // loaded whatever it holds now: loading costs less than reading it to compare.
    // The status and control words are stored together too, and read after.
    std::uint16_t sw, cw;
    asm volatile("ldmxcsr %2\n\tfnstsw %0\n\tfnstcw %1" : "=m"(sw), "=m"(cw) : "m"(mxcsr_) : "memory");
    if ((sw & ~kConditionBits) != (sw_ & ~kConditionBits)) {
      X87Env e;
      StoreX87Env(e);
      e.control = (e.control & 0xFFFF0000u) | cw_;
      e.status = (e.status & 0xFFFF0000u) | sw_;
      LoadX87Env(e);
    } else if (cw != cw_) {
      LoadX87Control(cw_);
    }
  }
  FloatGuard(const FloatGuard&) = delete;
  FloatGuard& operator=(const FloatGuard&) = delete;

 private:
  // The error summary of the status word: set while a raised flag is unmasked.
  static constexpr std::uint16_t kPendingBit = 0x0080;
  // The condition codes C0 to C3: scratch across any call (every x87 step, a float returned
  // included, sets C1), so they alone changing takes no restore.
  static constexpr std::uint16_t kConditionBits = 0x4700;
  std::uint16_t cw_;
  std::uint16_t sw_;
  std::uint32_t mxcsr_;
};

#else

// Elsewhere the C library's environment calls do the same, without an x87 to set.
class FloatGuard {
 public:
  FloatGuard() {
    std::fegetenv(&caller_);
    std::fesetenv(FE_DFL_ENV);
  }
  ~FloatGuard() { std::fesetenv(&caller_); }
  FloatGuard(const FloatGuard&) = delete;
  FloatGuard& operator=(const FloatGuard&) = delete;

 private:
  std::fenv_t caller_;
};

#endif

}  // namespace plat
