// Standard error redirected into an unnamed file and back.
#include "ErrorCapture.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

namespace qplay {

ErrorCapture::ErrorCapture() {
  // Flushed first, so that text stdio still holds goes to the real standard error and not into the
  // buffer.
  std::fflush(stderr);
  buffer_ = memfd_create("qplay-stderr", MFD_CLOEXEC);
  if (buffer_ < 0) return;
  // The saved copy gets a descriptor of 3 or more, so it never takes one of the standard three; if
  // redirecting fails, both descriptors are closed and finish() returns empty text.
  saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved_ < 0 || dup2(buffer_, STDERR_FILENO) < 0) {
    if (saved_ >= 0) close(saved_);
    close(buffer_);
    saved_ = buffer_ = -1;
  }
}

std::string ErrorCapture::finish() {
  std::string text;
  if (buffer_ < 0) return text;
  std::fflush(stderr);
  dup2(saved_, STDERR_FILENO);
  close(saved_);
  char bytes[4096];
  ssize_t n;
  // The writes left the shared offset at the end of the buffer file, so it is rewound before
  // reading.
  if (lseek(buffer_, 0, SEEK_SET) == 0) {
    while ((n = read(buffer_, bytes, sizeof bytes)) > 0) text.append(bytes, static_cast<std::size_t>(n));
  }
  close(buffer_);
  saved_ = buffer_ = -1;
  return text;
}

void writeError(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
    // On an error or a zero-byte write, the rest of the text is dropped.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace qplay
