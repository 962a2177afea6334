// Builds without SDL2_ttf or fontconfig: qplay has no desktop window.
#include "WindowView.h"

namespace qplay {

std::unique_ptr<WindowView> openWindowView(std::string& error) {
  error = "this qplay was built without the desktop window (SDL2_ttf and fontconfig were missing)";
  return nullptr;
}

}  // namespace qplay
