// Labels from the string-table resources of the module that holds them, through LoadStringA, so
// that the language and the code page follow the system's resource rules.
#pragma once

#include "Platform.h"

namespace platform {

// The module whose string table is read (QMID.dll keeps its own handle at attach). Without
// one, the module that contains this code is used (a program that links the engine).
void setStringModule(void* module);

class ResourceStrings : public StringService {
 public:
  std::string load(std::uint32_t id) override;
};

}  // namespace platform
