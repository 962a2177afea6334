// openRegularFile: a non-blocking open (a pipe without a writer must not hold the caller), then
// the checks on what was opened, then an ordinary blocking stream over it.
#include "RegularFile.h"

#if defined(_WIN32)
#include <sys/stat.h>
#include <sys/types.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>

namespace common {

#if defined(_WIN32)

OpenedFile openRegularFile(const char* path, std::int64_t maxBytes) {
  OpenedFile out;
  if (!path) return out;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) {
    out.systemError = errno;
    return out;
  }
  struct _stat64 info;
  if (_fstat64(_fileno(f), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
    out.refusal = Refusal::notRegular;
  } else if (info.st_size > maxBytes) {
    out.refusal = Refusal::tooLarge;
  }
  if (out.refusal != Refusal::none) {
    std::fclose(f);
    return out;
  }
  out.stream = f;
  return out;
}

#else

OpenedFile openRegularFile(const char* path, std::int64_t maxBytes) {
  OpenedFile out;
  if (!path) return out;
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    out.systemError = errno;
    return out;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    out.refusal = Refusal::notRegular;
  } else if (info.st_size > maxBytes) {
    out.refusal = Refusal::tooLarge;
  } else {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    out.stream = ::fdopen(fd, "rb");
    if (out.stream) return out;
  }
  ::close(fd);
  return out;
}

#endif

}  // namespace common
