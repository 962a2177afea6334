// openRegularFile: a non-blocking open (a pipe without a writer must not hold the caller), then
// the checks on what was opened, then an ordinary blocking stream over it.
#include "RegularFile.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cctype>
#include <cstring>
#include <initializer_list>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>

namespace common {

#if defined(_WIN32)

namespace {

bool sameLetters(const char* text, const char* upper, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (std::toupper(static_cast<unsigned char>(text[i])) != upper[i]) return false;
  return true;
}

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

// A name that Windows keeps for a device in every folder (CON, nul.mid, COM1.txt...), which
// may not open at all where there is no such device.
bool isDeviceName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (isSeparator(*p) || *p == ':') name = p + 1;
  std::size_t stem = std::strcspn(name, ".");
  while (stem > 0 && name[stem - 1] == ' ') --stem;
  if (stem == 3) {
    for (const char* device : {"CON", "PRN", "AUX", "NUL"})
      if (sameLetters(name, device, 3)) return true;
    return false;
  }
  return stem == 4 && (sameLetters(name, "COM", 3) || sameLetters(name, "LPT", 3)) &&
         name[3] >= '1' && name[3] <= '9';
}

// \\.\pipe\... or \\?\pipe\... (either slash): opening one would connect to its server.
bool isPipeName(const char* path) {
  return isSeparator(path[0]) && isSeparator(path[1]) && (path[2] == '.' || path[2] == '?') &&
         isSeparator(path[3]) && sameLetters(path + 4, "PIPE", 4) && isSeparator(path[8]);
}

}  // namespace

// Device and pipe names are refused unopened: opening one may have effects of its own. Anything
// else is judged on the handle: a device, a pipe or a folder is a handle of another type, and
// the size is 64-bit.
OpenedFile openRegularFile(const char* path, std::int64_t maxBytes) {
  OpenedFile out;
  if (!path) return out;
  if (isDeviceName(path) || isPipeName(path)) {
    out.refusal = Refusal::notRegular;
    return out;
  }
  const HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // The rest of the device namespace (\\.\COM1...) holds no song files, open or not.
    if (std::strncmp(path, "\\\\.\\", 4) == 0) out.refusal = Refusal::notRegular;
    return out;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  LARGE_INTEGER size{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !GetFileSizeEx(handle, &size)) {
    out.refusal = Refusal::notRegular;
  } else if (size.QuadPart > maxBytes) {
    out.refusal = Refusal::tooLarge;
  } else {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd >= 0) {
      out.stream = _fdopen(fd, "rb");
      if (!out.stream) _close(fd);  // closes the handle too
      return out;
    }
  }
  CloseHandle(handle);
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

Refusal refusalOf(const char* path, std::int64_t maxBytes) {
  const OpenedFile opened = openRegularFile(path, maxBytes);
  if (opened.stream) std::fclose(opened.stream);
  return opened.refusal;
}

}  // namespace common
