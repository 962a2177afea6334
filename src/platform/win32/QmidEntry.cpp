// QMID.dll's entry: keeps the DLL's module handle for its string resources and installs QMID's
// services. Nothing is stopped at detach: the player stops the song before it frees the DLL.
#include <windows.h>

#include "Platform.h"
#include "ResourceStrings.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    platform::setStringModule(instance);
    platform::install(platform::qmidServices());
  }
  return TRUE;
}
