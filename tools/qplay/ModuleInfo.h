// A module's title and format for the screen, read with the tracker library's own metadata:
// the module engine gives no text.
#pragma once

#include <string>

namespace qplay {

struct ModuleInfo {
  std::string title;   // UTF-8, as the library decoded it; may be empty
  std::string format;  // the format's name, "ProTracker MOD (M.K.)"
  std::string artist;
};

// Empty fields when the file cannot be read or is no module the library knows.
ModuleInfo moduleInfo(const std::string& path);

}  // namespace qplay
