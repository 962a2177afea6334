// The settings store as INI files under the user's configuration folder. Every failure is
// reported by a result only: a store that cannot be written must never disturb a player.
#include "IniSettings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "SettingsFile.h"

namespace platform {

namespace {

// A settings file that big was not written here; it is left alone rather than read whole.
constexpr off_t kMaxFileSize = 1 << 20;
// A writer that holds the lock longer than this is stuck; the value is dropped instead.
constexpr auto kLockPatience = std::chrono::seconds(2);

struct IniKey {
  std::string section;  // the whole key path
  std::string file;
};

bool isFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// mkdir -p with private folders; true when every folder of path exists afterwards.
bool makeFolders(const std::string& path) {
  if (isFolder(path)) return true;
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  return isFolder(path);
}

std::string folderOf(const std::string& file) {
  return file.substr(0, file.rfind('/'));
}

std::string nameOf(const std::string& file) {
  return file.substr(file.rfind('/') + 1);
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

bool lockWithin(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(16)) pause *= 2;
  }
}

// The whole file, an empty text when there is none; false when it cannot be read.
bool readWhole(const std::string& file, std::string& text, mode_t& mode) {
  text.clear();
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return errno == ENOENT;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxFileSize)
    return false;
  mode = info.st_mode & 07777;
  char block[4096];
  for (;;) {
    const ssize_t got = ::read(fd.get(), block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    text.append(block, static_cast<std::size_t>(got));
    if (text.size() > static_cast<std::size_t>(kMaxFileSize)) return false;
  }
}

bool writeWhole(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

bool usableName(const char* name) {
  if (!name || !*name || name[0] == '[' || name[0] == ';' || name[0] == '#') return false;
  if (std::strpbrk(name, "=\r\n")) return false;
  // Blanks around a name would be trimmed away on reading.
  const std::size_t length = std::strlen(name);
  return !std::isspace(static_cast<unsigned char>(name[0])) &&
         !std::isspace(static_cast<unsigned char>(name[length - 1]));
}

// Sync the folder so that the rename itself survives a crash; a failure here loses nothing.
void syncFolder(const std::string& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

bool replaceValue(const IniKey& key, const std::string& name, std::uint32_t value) {
  const std::string folder = folderOf(key.file);
  const std::string base = nameOf(key.file);
  Fd lock(::open((folder + "/." + base + ".lock").c_str(),
                 O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0 || !lockWithin(lock.get())) return false;

  std::string text;
  mode_t mode = 0600;
  if (!readWhole(key.file, text, mode)) return false;
  const std::string updated = common::withSetting(text, key.section, name, value);
  // Players write the same settings at every Open: an unchanged file costs no sync.
  if (updated == text) return true;

  std::string temporary = folder + "/." + base + ".XXXXXX";
  Fd out(::mkostemp(&temporary[0], O_CLOEXEC));
  if (out.get() < 0) return false;
  const bool written = ::fchmod(out.get(), mode) == 0 && writeWhole(out.get(), updated) &&
                       ::fsync(out.get()) == 0 && ::close(out.release()) == 0 &&
                       ::rename(temporary.c_str(), key.file.c_str()) == 0;
  if (!written) {
    ::unlink(temporary.c_str());
    return false;
  }
  syncFolder(folder);
  return true;  // the lock goes with its descriptor
}

}  // namespace

SettingsKey IniSettings::createKey(const char* path) {
  try {
    const std::string file = common::settingsFile(path);
    if (file.empty() || !makeFolders(folderOf(file))) return nullptr;
    return new IniKey{path, file};
  } catch (...) {
    return nullptr;
  }
}

bool IniSettings::setValue(SettingsKey key, const char* name, std::uint32_t value) {
  if (!key || !usableName(name)) return false;
  try {
    return replaceValue(*static_cast<IniKey*>(key), name, value);
  } catch (...) {
    return false;
  }
}

void IniSettings::closeKey(SettingsKey key) {
  delete static_cast<IniKey*>(key);
}

}  // namespace platform
