// The frame every export follows: write the entry value into the last result slot, apply the
// common guard, run the body inside one exception guard, write the result, return BarCount - 1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "frame/HostFunc.h"
#include "frame/convert.h"
#include "frame/error.h"
#include "ops/Settings.h"
#include "platform/fpenv.h"

#if defined(_WIN32)
#define ORV_STDCALL __stdcall
#else
#define ORV_STDCALL
#endif
#define ORV_EXPORT extern "C" std::int32_t ORV_STDCALL

namespace orv {

// The values an export leaves in its last result slot on each path of the frame.
struct ExportValues {
  float entry;      // written first, before anything else is looked at
  float guardFail;  // the common guard or the export's own checks failed
  float exception;  // the body failed
};

// What a body sees of the host's record: the parameters after the common guard passed
// (Param1 and Param2 are present), the trimmed code and the last bar.
class Call {
 public:
  explicit Call(const TFormulaArgs& a, const char** note = nullptr) : a_(a), note_(note) {}

  float P1() const { return *a_.Param1; }
  float P2() const { return *a_.Param2; }
  bool HasP3() const { return a_.Param3 != nullptr; }
  bool HasP4() const { return a_.Param4 != nullptr; }
  float P3() const { return *a_.Param3; }  // only after HasP3()
  float P4() const { return *a_.Param4; }  // only after HasP4()

  // The stock code with leading and trailing bytes 0 to 32 removed; null reads as empty.
  std::string Code() const { return std::string(CodeView()); }
  // The same without a copy: the host's own bytes, valid for the call.
  std::string_view CodeView() const { return TrimView(a_.Code ? std::string_view(a_.Code) : std::string_view()); }

  bool HasBars() const { return a_.Bars != nullptr; }
  // A record without bars fails the body rather than reading through a null pointer.
  const TBar& LastBar() const {
    if (a_.Bars == nullptr) throw Failure("no bars");
    return a_.Bars[a_.BarCount - 1];
  }

  // A few words on why the call answers as it does or sends nothing, for the verbose journal: a
  // text that lives as long as the program.
  void Note(const char* why) const {
    if (note_) *note_ = why;
  }

  // The body failed without a throw: the frame writes the export's failure value, as for a throw,
  // whatever the body returns. why lives as long as the program.
  void Fail(const char* why) const { failure_ = why; }
  const char* Failed() const { return failure_; }

 private:
  const TFormulaArgs& a_;
  const char** note_;
  mutable const char* failure_ = nullptr;
};

// The verbose journal's line of one call (ops/); whether it is on is VerboseOn.
void JournalExportCall(const char* exportName, const TFormulaArgs& a, float result, const char* note,
                       const char* failure);

namespace detail {

// The frame inside the floating-point guard. Never inlined into RunExport: the call is a boundary
// that no floating-point step of the body can be moved across, so every one of them runs after
// the guard set the library's state and before it gives the caller's back.
template <class Body>
__attribute__((noinline)) std::int32_t GuardedExport(const char* name, TFormulaArgs* a, const ExportValues& v,
                                                     Body& body) {
  // Without a result slot there is nothing to write and no memory of the host is touched.
  if (a == nullptr || a->BarCount < 1 || a->Results == nullptr) return -1;
  float* slot = a->Results + (a->BarCount - 1);
  *slot = v.entry;
  float result = v.guardFail;
  const char* note = nullptr;
  // The body failed, in these words: its failure value, journalled here, where the words live.
  const auto failed = [&](const char* why) {
    *slot = v.exception;
    if (VerboseOn()) JournalExportCall(name, *a, v.exception, "failed", why);
    return a->BarCount - 1;
  };
  if (a->Param1 != nullptr && a->ParamStart < 0 && a->Param2 != nullptr) {
    try {
      const Call call(*a, &note);
      std::optional<float> r = body(call);
      if (const char* failure = call.Failed()) return failed(failure);
      if (r) result = *r;
      else if (note == nullptr) note = "the parameters were refused";
    } catch (const std::exception& e) {
      return failed(e.what());
    } catch (...) {
      result = v.exception;
      note = "failed";
    }
  } else {
    note = a->Param1 == nullptr ? "no Param1" : a->ParamStart >= 0 ? "ParamStart is not below 0" : "no Param2";
  }
  *slot = result;
  if (VerboseOn()) JournalExportCall(name, *a, result, note, nullptr);
  return a->BarCount - 1;
}

}  // namespace detail

// A body returns the export's result, or nothing when its own checks reject the call (the
// frame then writes the guard value). The body runs with every floating-point exception masked,
// round to nearest and 64-bit x87 precision, whatever the host's thread had set; the host gets
// its own state back, flags included, on every path.
template <class Body>
std::int32_t RunExportNamed(const char* name, TFormulaArgs* a, const ExportValues& v, Body body) {
  plat::FloatGuard fp;
  return detail::GuardedExport(name, a, v, body);
}

template <class Body>
std::int32_t RunExport(TFormulaArgs* a, const ExportValues& v, Body body) {
  return RunExportNamed("", a, v, body);
}

// Inside an export, RunExport(a, values, body) carries the export's own name (its function's
// name) to the frame, for the verbose journal.
#define RunExport(...) ::orv::RunExportNamed(__func__, __VA_ARGS__)

}  // namespace orv
