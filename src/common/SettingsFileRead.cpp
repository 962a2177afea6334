// Reading a settings file whole, one rule for the store that rewrites it and the plug-in that
// reads it (POSIX).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "SettingsFile.h"

namespace common {

namespace {

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

SettingsRead readSettingsFile(const std::string& path, std::string& text, unsigned* mode) {
  text.clear();
  // O_NONBLOCK: a pipe put where the file belongs must not hold a player's Open.
  const Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) return errno == ENOENT ? SettingsRead::Missing : SettingsRead::Refused;
  struct stat info {};
  if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size > static_cast<off_t>(kMaxSettingsFileBytes))
    return SettingsRead::Refused;
  if (mode) *mode = info.st_mode & 07777;
  char block[4096];
  for (;;) {
    const ssize_t got = ::read(file.fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return SettingsRead::Refused;
    if (got == 0) return SettingsRead::Read;
    text.append(block, static_cast<std::size_t>(got));
    if (text.size() > kMaxSettingsFileBytes) {  // it grew while being read
      text.clear();
      return SettingsRead::Refused;
    }
  }
}

}  // namespace common
