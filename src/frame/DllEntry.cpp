// The library's entry point (Windows build only). Runs under the loader's lock: nothing here
// starts a thread or waits for one.
#include <windows.h>

#include "frame/attach.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) orv::AttachStep();
  // A reserved pointer at detach means the process is ending, not unloading the library.
  if (reason == DLL_PROCESS_DETACH) orv::DetachStep(reserved != nullptr);
  return TRUE;
}
