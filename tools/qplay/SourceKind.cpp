// Sorting sources between the two engines, by content first and by extension after.
#include "SourceKind.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>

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

}  // namespace

SourceKind classifySource(const std::string& source) {
  if (source.find("://") != std::string::npos) return SourceKind::Midi;
  std::ifstream in(source, std::ios::binary);
  char head[12] = {};
  if (!in || !in.read(head, sizeof head).gcount()) return SourceKind::Midi;
  if (std::memcmp(head, "MThd", 4) == 0) return SourceKind::Midi;
  if (std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "RMID", 4) == 0)
    return SourceKind::Midi;
  const std::string ext = lowerExtension(source);
  for (const char* midi : {"mid", "midi", "kar", "smf", "rmi"})
    if (ext == midi) return SourceKind::Midi;
  return SourceKind::Module;
}

}  // namespace qplay
