// Dynamic libraries through dlopen.
#include "DlLibraries.h"

#include <dlfcn.h>

#include <cctype>

#include "LibrarySearch.h"

namespace platform {

std::string nativeLibraryName(const std::string& bareName) {
  std::string stem = bareName;
  const std::string dll = ".dll";
  if (stem.size() > dll.size()) {
    std::string tail = stem.substr(stem.size() - dll.size());
    // Only the compared tail is lowered, so the stem keeps its case: "NPMOD32.DLL" gives
    // "libNPMOD32.so", and ".dll" alone becomes "lib.dll.so".
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (tail == dll) stem.resize(stem.size() - dll.size());
  }
  return "lib" + stem + ".so";
}

LibraryHandle DlLibraries::load(const char* bareName) {
  // Cleared first so that loadError tells only of this call; a null or empty name fails with no
  // reason.
  lastError_.clear();
  if (!bareName || !*bareName) return nullptr;
  return openBesideOrSearch(nativeLibraryName(bareName), lastError_);
}

void* DlLibraries::symbol(LibraryHandle library, const char* name) {
  return library && name ? dlsym(library, name) : nullptr;
}

void DlLibraries::free(LibraryHandle library) {
  if (library) dlclose(library);
}

}  // namespace platform
