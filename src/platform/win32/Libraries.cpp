// LoadLibraryA, GetProcAddress, FreeLibrary: the bare name is already this platform's name.
#include "Libraries.h"

#include <windows.h>

namespace platform {

LibraryHandle Win32Libraries::load(const char* bareName) { return LoadLibraryA(bareName); }

void* Win32Libraries::symbol(LibraryHandle library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void Win32Libraries::free(LibraryHandle library) {
  if (library) FreeLibrary(static_cast<HMODULE>(library));
}

}  // namespace platform
