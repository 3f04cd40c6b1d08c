// The library's entry point (Windows build only). Runs under the loader's lock: nothing here waits
// for a thread. The attach step starts the one thread that reads the memory stores, which begins
// once this returns; that thread holds a reference to the module while it runs, so an unload
// during the load runs the detach step when it ends. The loader's thread keeps its floating-point
// state: attach and detach run under the same guard as the exports.
#include <windows.h>

#include "frame/attach.h"
#include "platform/fpenv.h"
#include "platform/win32/runtime_win32.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  plat::FloatGuard fp;
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      orv::AttachStep();
      break;
    case DLL_PROCESS_DETACH:
      // A reserved pointer means the process is ending, not unloading the library.
      orv::DetachStep(reserved != nullptr);
      // Unloaded by FreeLibrary: the run-time's per-load state goes too, or every reload would
      // leave it behind. At process exit (reserved not null) the other threads were stopped
      // wherever they stood, perhaps holding a lock: nothing more is touched then.
      if (reserved == nullptr) plat::win32::ReleaseRuntime();
      break;
    case DLL_THREAD_DETACH:
      plat::win32::ReleaseThreadRuntime();
      break;
    default:
      break;
  }
  return TRUE;
}
