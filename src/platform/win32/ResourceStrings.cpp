// LoadStringA into a 256-byte buffer, as the file information text expects.
#include "ResourceStrings.h"

#include <windows.h>

#include <atomic>

namespace platform {

namespace {

// This is atomic because setStringModule runs at DLL attach while load may run on another thread.
std::atomic<HMODULE> stringModule{nullptr};

HMODULE ownModule() {
  HMODULE module = nullptr;
  // The address of this function finds the module holding this code; the unchanged reference count
  // means no FreeLibrary is owed.
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&ownModule), &module);
  return module;
}

}  // namespace

void setStringModule(void* module) { stringModule = static_cast<HMODULE>(module); }

std::string ResourceStrings::load(std::uint32_t id) {
  HMODULE module = stringModule.load();
  if (!module) module = ownModule();
  char text[256];
  // LoadStringA truncates to fit 256 bytes with its terminator, and returns 0 for a missing id,
  // which yields empty text.
  const int length = LoadStringA(module, id, text, sizeof text);
  return length > 0 ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace platform
