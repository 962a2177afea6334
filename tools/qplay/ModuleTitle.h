// A module's title for the screen, read from the file itself: the module engine gives no text.
#pragma once

#include <string>

namespace qplay {

// The song name that a MOD, S3M, XM or IT file carries in its header, in the file's own bytes;
// empty for other files.
std::string moduleTitle(const std::string& path);

}  // namespace qplay
