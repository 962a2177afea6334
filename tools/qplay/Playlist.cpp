// Reading M3U playlists and source lists from standard input.
#include "Playlist.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "SourceKind.h"

namespace qplay {

namespace {

constexpr int kNestingLimit = 4;  // a playlist that lists itself ends here

bool endsWith(std::string text, const std::string& tail) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

void expand(const std::string& source, int depth, std::vector<std::string>& out) {
  if (depth < kNestingLimit && isPlaylist(source) && !isUrl(source)) {
    std::ifstream in(source);
    if (in) {
      const std::size_t slash = source.find_last_of('/');
      const std::string folder = slash == std::string::npos ? std::string() : source.substr(0, slash + 1);
      for (const std::string& entry : readPlaylist(in, folder)) expand(entry, depth + 1, out);
      return;
    }
  }
  out.push_back(source);
}

}  // namespace

bool isPlaylist(const std::string& source) { return endsWith(source, ".m3u") || endsWith(source, ".m3u8"); }

std::vector<std::string> readPlaylist(std::istream& in, const std::string& folder) {
  std::vector<std::string> entries;
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);  // a byte order mark
    first = false;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    line.erase(0, start);
    if (line.rfind("file://", 0) == 0) line.erase(0, 7);
    if (!isUrl(line) && line[0] != '/' && !folder.empty()) line = folder + line;
    entries.push_back(line);
  }
  return entries;
}

std::vector<std::string> expandSources(const std::vector<std::string>& sources, std::istream& input) {
  std::vector<std::string> out;
  bool inputRead = false;
  for (const std::string& source : sources) {
    if (source == "-") {
      if (inputRead) continue;
      inputRead = true;
      for (const std::string& entry : readPlaylist(input, {})) expand(entry, 1, out);
    } else {
      expand(source, 0, out);
    }
  }
  return out;
}

}  // namespace qplay
