// The plug-in library by its own name, through LoadLibraryA's search.
#pragma once

#include "Platform.h"

namespace platform {

class Win32Libraries : public LibraryService {
 public:
  LibraryHandle load(const char* bareName) override;
  void* symbol(LibraryHandle library, const char* name) override;
  void free(LibraryHandle library) override;
};

}  // namespace platform
