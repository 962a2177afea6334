// The plug-in library by its own name: from QMOD.dll's folder, then the player's (and the one it
// set with SetDllDirectoryA), then the system's safe search; never from the current folder,
// where anyone may drop a DLL.
#pragma once

#include <string>

#include "Platform.h"

namespace platform {

class Win32Libraries : public LibraryService {
 public:
  LibraryHandle load(const char* bareName) override;
  void* symbol(LibraryHandle library, const char* name) override;
  void free(LibraryHandle library) override;
  std::string loadError() override { return lastError_; }

 private:
  std::string lastError_;
};

}  // namespace platform
