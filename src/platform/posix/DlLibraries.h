// Dynamic libraries through dlopen: a bare name of the original platform ("npmod32.dll") maps
// to "libnpmod32.so", looked for beside the engine first (LibrarySearch.h).
#pragma once

#include <string>

#include "Platform.h"

namespace platform {

class DlLibraries : public LibraryService {
 public:
  LibraryHandle load(const char* bareName) override;
  void* symbol(LibraryHandle library, const char* name) override;
  void free(LibraryHandle library) override;
  std::string loadError() override { return lastError_; }

 private:
  std::string lastError_;
};

// "npmod32.dll" -> "libnpmod32.so"; a name without ".dll" gets only the prefix and suffix.
std::string nativeLibraryName(const std::string& bareName);

}  // namespace platform
