// Holds back what is written to standard error for a while, so that an engine's own report of
// something qplay handles (no sound device) does not reach the user next to qplay's one line.
#pragma once

#include <string>

namespace qplay {

class ErrorCapture {
 public:
  ErrorCapture();  // from here on, standard error goes into a buffer file
  ~ErrorCapture() { finish(); }
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;
  // Puts standard error back and returns what was written meanwhile.
  std::string finish();

 private:
  int saved_ = -1;
  int buffer_ = -1;
};

// Writes the text to standard error as it stands.
void writeError(const std::string& text);

}  // namespace qplay
