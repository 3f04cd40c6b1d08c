// What the C++ run-time keeps per load and per thread, released with the library (Windows build of
// the DLL only). Everything the compiler's run-time needs of a threads library is supplied by
// runtime_win32.cpp on the system's own primitives, so the library never reaches the POSIX-threads
// run-time, which keeps handles, memory and a TLS slot per load that no unload gives back.
#pragma once

namespace plat {
namespace win32 {

// A thread is ending (thread detach): its exception record goes.
void ReleaseThreadRuntime();

// The library is being unloaded (process detach by FreeLibrary; not at process exit, where other
// threads have been stopped wherever they were): every thread's exception record, the TLS slot
// that finds them, and the exception emergency pool go. Runs last, after the detach step.
void ReleaseRuntime();

}  // namespace win32
}  // namespace plat
