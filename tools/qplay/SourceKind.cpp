// Sorting sources between the two engines, by content first and by extension after, and the
// checks that spare an engine a source it could only fail on.
#include "SourceKind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace qplay {

namespace {

std::string lowerExtension(const std::string& path) {
  auto slash = path.find_last_of('/');
  auto dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// Closes the descriptor on every way out.
struct Descriptor {
  explicit Descriptor(int opened) : fd(opened) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  const int fd;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

// Non-blocking, so that a FIFO without a writer holds neither check; nothing is read from a
// source that is not a regular file.
Descriptor openSource(const std::string& source) {
  return Descriptor{open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
}

bool isRegular(const Descriptor& file) {
  struct stat st;
  return file.fd >= 0 && fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Reads up to `size` bytes; fewer at the end of the file or on an error.
std::size_t readUpTo(int fd, char* bytes, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, bytes + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace

bool isUrl(const std::string& source) { return source.find("://") != std::string::npos; }

SourceKind classifySource(const std::string& source) {
  if (isUrl(source)) return SourceKind::Midi;
  const Descriptor file = openSource(source);
  char head[12] = {};
  const bool read = isRegular(file) && readUpTo(file.fd, head, sizeof head) > 0;
  if (read && std::memcmp(head, "MThd", 4) == 0) return SourceKind::Midi;
  if (read && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "RMID", 4) == 0) return SourceKind::Midi;
  const std::string ext = lowerExtension(source);
  for (const char* midi : {"mid", "midi", "kar", "smf", "rmi"})
    if (ext == midi) return SourceKind::Midi;
  return SourceKind::Module;
}

std::string checkSource(const std::string& source, SourceKind kind) {
  if (isUrl(source)) {
    if (source.size() > kMaxUrlLength)
      return "URL longer than " + std::to_string(kMaxUrlLength) + " characters";
    return {};
  }
  const Descriptor file = openSource(source);
  if (file.fd < 0) return std::strerror(errno);
  struct stat st;
  if (fstat(file.fd, &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_size == 0) return "empty file";
  const std::int64_t cap = kind == SourceKind::Midi ? kMidiSizeCap : kModuleSizeCap;
  if (st.st_size > cap) return "larger than " + std::to_string(cap >> 20) + " MiB";
  if (kind == SourceKind::Module) return {};
  // The engine finds its header anywhere in the file (after a wrapper, say); without one it
  // would play an empty song and end at once.
  std::vector<char> bytes(static_cast<std::size_t>(st.st_size));
  errno = 0;
  const std::size_t got = readUpTo(file.fd, bytes.data(), bytes.size());
  if (got < bytes.size() && errno != 0) return std::strerror(errno);
  const std::string_view data(bytes.data(), got);
  if (data.find("MThd") == std::string_view::npos) return "not a MIDI file";
  return {};
}

}  // namespace qplay
