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
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "SettingsFile.h"

namespace platform {

namespace {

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

// Takes the lock, waiting at most kLockPatience, or only trying once when not patient.
bool lockWithin(int fd, bool patient, const IniSettings::Clock& clock) {
  const auto deadline = clock.now() + kLockPatience;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (!patient || clock.now() >= deadline) return false;
    clock.sleep(pause);
    if (pause < std::chrono::milliseconds(16)) pause *= 2;
  }
}

// The file that a write replaces: the settings file, or the file that it links to, so that a
// link the user made stays a link. None for a link that leads nowhere.
bool writeTarget(const std::string& file, std::string& target) {
  target = file;
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
  char* resolved = ::realpath(file.c_str(), nullptr);
  if (!resolved) return false;
  target = resolved;
  std::free(resolved);
  return true;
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

}  // namespace

bool IniSettings::replaceValue(const std::string& section, const std::string& file,
                               const std::string& name, std::uint32_t value) {
  const std::string lockName = folderOf(file) + "/." + nameOf(file) + ".lock";
  Fd lock(::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return false;
  // A lock that stayed held for the whole patience is taken as stuck: later writes try it once
  // and do not wait again, so that one Open waits once, not once per value.
  bool patient;
  {
    std::lock_guard<std::mutex> guard(stuckMx_);
    patient = stuck_.count(lockName) == 0;
  }
  const bool locked = lockWithin(lock.get(), patient, clock_);
  {
    std::lock_guard<std::mutex> guard(stuckMx_);
    if (locked) {
      stuck_.erase(lockName);
    } else if (patient) {
      stuck_.insert(lockName);
    }
  }
  if (!locked) return false;

  std::string target;
  if (!writeTarget(file, target)) return false;
  std::string text;
  unsigned mode = 0600;
  if (common::readSettingsFile(target, text, &mode) == common::SettingsRead::Refused) return false;
  const std::string updated = common::withSetting(text, section, name, value);
  // Players write the same settings at every Open: an unchanged file costs no sync.
  if (updated == text) return true;

  const std::string folder = folderOf(target);
  std::string temporary = folder + "/." + nameOf(target) + ".XXXXXX";
  Fd out(::mkostemp(&temporary[0], O_CLOEXEC));
  if (out.get() < 0) return false;
  const bool written = ::fchmod(out.get(), static_cast<mode_t>(mode)) == 0 &&
                       writeWhole(out.get(), updated) && ::fsync(out.get()) == 0 &&
                       ::close(out.release()) == 0 &&
                       ::rename(temporary.c_str(), target.c_str()) == 0;
  if (!written) {
    ::unlink(temporary.c_str());
    return false;
  }
  syncFolder(folder);
  return true;  // the lock goes with its descriptor
}

IniSettings::Clock IniSettings::steadyClock() {
  return {[] { return std::chrono::steady_clock::now(); },
          [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
}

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
    const IniKey& k = *static_cast<IniKey*>(key);
    return replaceValue(k.section, k.file, name, value);
  } catch (...) {
    return false;
  }
}

void IniSettings::closeKey(SettingsKey key) {
  delete static_cast<IniKey*>(key);
}

}  // namespace platform
