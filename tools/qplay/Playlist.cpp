// Reading M3U playlists and source lists from standard input.
#include "Playlist.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <utility>

#include "SourceKind.h"

namespace qplay {

namespace {

bool endsWith(std::string text, const std::string& tail) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string tooManySources() {
  return "more than " + std::to_string(kMaxSources) + " sources";
}

// One line without its line feed; false at the end of the input. Stops with `refusal` set at a
// NUL byte or a line past kMaxLineBytes, before reading the rest of it.
bool readLine(std::streambuf& in, std::size_t number, std::string& line, std::string& refusal) {
  line.clear();
  for (;;) {
    const int c = in.sbumpc();
    if (c == std::char_traits<char>::eof()) return !line.empty();
    if (c == '\n') return true;
    if (c == 0) {
      refusal = "line " + std::to_string(number) + " holds a NUL byte";
      return false;
    }
    if (line.size() == kMaxLineBytes) {
      refusal = "line " + std::to_string(number) + " is longer than " +
                std::to_string(kMaxLineBytes) + " bytes";
      return false;
    }
    line += static_cast<char>(c);
  }
}

// The identity of a playlist file, for finding one that lists itself; false when it is not a
// regular file that can be read (it then stays a source and says why when played).
bool identify(const std::string& path, std::pair<dev_t, ino_t>& id) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  id = {st.st_dev, st.st_ino};
  return regular;
}

class Expansion {
 public:
  explicit Expansion(std::vector<Source>& out) : out_(out) {}

  bool full() const { return full_; }

  void add(const std::string& name, int depth) {
    if (!isPlaylist(name) || isUrl(name)) return push({name, {}});
    std::pair<dev_t, ino_t> id;
    std::ifstream in;
    if (!identify(name, id) || (in.open(name, std::ios::binary), !in)) return push({name, {}});
    if (std::find(open_.begin(), open_.end(), id) != open_.end())
      return push({name, "playlist includes itself"});
    if (depth >= kMaxListDepth) return push({name, "playlist nested too deep"});
    const std::size_t slash = name.find_last_of('/');
    open_.push_back(id);
    addList(name, in, slash == std::string::npos ? std::string() : name.substr(0, slash + 1),
            depth);
    open_.pop_back();
  }

  // The entries of one list, or the list itself with the reason it was refused.
  void addList(const std::string& name, std::istream& in, const std::string& folder, int depth) {
    std::vector<std::string> entries;
    std::string refusal;
    if (!readPlaylist(in, folder, kMaxSources - std::min(kMaxSources, out_.size()), entries,
                      refusal)) {
      if (refusal == tooManySources()) full_ = true;
      return push({name, refusal});
    }
    for (const std::string& entry : entries) add(entry, depth + 1);
  }

 private:
  void push(Source source) {
    if (out_.size() == kMaxSources) full_ = true;
    if (!full_) out_.push_back(std::move(source));
  }

  std::vector<Source>& out_;
  std::vector<std::pair<dev_t, ino_t>> open_;  // the playlists being read, outermost first
  bool full_ = false;
};

}  // namespace

bool isPlaylist(const std::string& source) { return endsWith(source, ".m3u") || endsWith(source, ".m3u8"); }

bool readPlaylist(std::istream& in, const std::string& folder, std::size_t room,
                  std::vector<std::string>& entries, std::string& refusal) {
  std::streambuf& bytes = *in.rdbuf();
  std::string line;
  for (std::size_t number = 1; readLine(bytes, number, line, refusal); ++number) {
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);  // a byte order mark
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    if (entries.size() == room) {
      refusal = tooManySources();
      return false;
    }
    line.erase(0, start);
    if (line.rfind("file://", 0) == 0) line.erase(0, 7);
    if (!isUrl(line) && line[0] != '/' && !folder.empty()) line = folder + line;
    entries.push_back(line);
  }
  return refusal.empty();
}

bool expandSources(const std::vector<std::string>& names, std::istream& input,
                   std::vector<Source>& sources, std::string& refusal) {
  sources.clear();
  Expansion expansion(sources);
  bool inputRead = false;
  for (const std::string& name : names) {
    if (name != "-") {
      expansion.add(name, 0);
    } else if (!inputRead) {
      inputRead = true;
      expansion.addList(name, input, {}, 0);
    }
  }
  if (!expansion.full()) return true;
  refusal = tooManySources();
  return false;
}

}  // namespace qplay
