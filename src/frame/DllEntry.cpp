// The library's entry point (Windows build only). Runs under the loader's lock: nothing here
// starts a thread or waits for one.
#include <windows.h>

#include "frame/attach.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) orv::AttachStep();
  if (reason == DLL_PROCESS_DETACH) orv::DetachStep();
  return TRUE;
}
