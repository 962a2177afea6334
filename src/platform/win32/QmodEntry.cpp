// QMOD.dll's entry: installs QMOD's services (the plug-in library and the registry).
#include <windows.h>

#include "Platform.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) platform::install(platform::qmodServices());
  return TRUE;
}
