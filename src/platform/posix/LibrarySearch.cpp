// Loading a library beside our own first.
#include "LibrarySearch.h"

#include <dlfcn.h>
#include <unistd.h>

namespace platform {

namespace {

// The folder of the shared object (or program) that contains this function, with its '/'.
std::string ownFolder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&ownFolder), &info) || !info.dli_fname) return std::string();
  const std::string path = info.dli_fname;
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string lastDlError() {
  const char* text = dlerror();
  return text ? text : "unknown error";
}

}  // namespace

void* openBesideOrSearch(const std::string& fileName, std::string& why) {
  why.clear();
  const std::string folder = ownFolder();
  if (!folder.empty()) {
    const std::string beside = folder + fileName;
    if (::access(beside.c_str(), F_OK) == 0) {
      if (void* library = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL)) return library;
      why = lastDlError();
    }
  }
  if (void* library = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL)) return library;
  if (why.empty()) why = lastDlError();
  return nullptr;
}

}  // namespace platform
