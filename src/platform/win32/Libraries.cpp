// LoadLibraryExA by full path in the folders we trust, then the system's search with the
// current folder left out; GetProcAddress and FreeLibrary.
#include "Libraries.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace platform {

namespace {

// The folder of a module's file, with its '\'; empty when it cannot be told.
std::string folderOf(HMODULE module) {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(module, path, sizeof path);
  if (length == 0 || length >= sizeof path) return std::string();
  const std::string full(path, length);
  const auto slash = full.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
}

// The folder the player named with SetDllDirectoryA, with its '\'; empty when none.
std::string playerDllDirectory() {
  char path[MAX_PATH];
  const DWORD length = GetDllDirectoryA(sizeof path, path);
  if (length == 0 || length >= sizeof path) return std::string();
  const std::string folder(path, length);
  return folder.back() == '\\' || folder.back() == '/' ? folder : folder + "\\";
}

// The module that holds this code: QMOD.dll (or the program that links it statically).
HMODULE ownModule() {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&ownModule), &module);
  return module;
}

std::string systemMessage(DWORD code) {
  char text[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                        text[length - 1] == ' ' || text[length - 1] == '.'))
    --length;
  if (length > 0) return std::string(text, length);
  char number[32];
  std::snprintf(number, sizeof number, "error %lu", static_cast<unsigned long>(code));
  return number;
}

}  // namespace

LibraryHandle Win32Libraries::load(const char* bareName) {
  lastError_.clear();
  if (!bareName || !*bareName) return nullptr;
  const std::string name = bareName;
  std::vector<std::string> folders;
  for (const std::string& folder :
       {folderOf(ownModule()), folderOf(nullptr), playerDllDirectory()}) {
    if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(folder);
  }
  std::string looked;
  // QMOD.dll's folder, the player's and the one the player chose: a copy there is loaded by its
  // path, and its own dependencies are then looked for beside it first.
  for (const std::string& folder : folders) {
    looked += (looked.empty() ? "" : ", ") + folder;
    const std::string path = folder + name;
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    if (HMODULE library = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH))
      return library;
    lastError_ = path + ": " + systemMessage(GetLastError());
    return nullptr;
  }
  // The system's folders and those the player added with AddDllDirectory; not the current one.
  HMODULE library = LoadLibraryExA(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (!library && GetLastError() == ERROR_INVALID_PARAMETER) {
    // A system without the safe search flags: the system folder alone.
    char system[MAX_PATH];
    const UINT length = GetSystemDirectoryA(system, sizeof system);
    if (length > 0 && length < sizeof system) {
      const std::string path = std::string(system, length) + "\\" + name;
      library = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
  }
  if (!library) {
    lastError_ = "not found in " + (looked.empty() ? std::string() : looked + " or ") +
                 "the system's folders (" + systemMessage(GetLastError()) + ")";
  }
  return library;
}

void* Win32Libraries::symbol(LibraryHandle library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void Win32Libraries::free(LibraryHandle library) {
  if (library) FreeLibrary(static_cast<HMODULE>(library));
}

}  // namespace platform
