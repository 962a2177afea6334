// Sources named on the command line, with playlists and standard input opened up.
#pragma once

#include <climits>
#include <cstddef>
#include <istream>
#include <string>
#include <vector>

namespace qplay {

// A list is read only as far as these allow, so that input that is no list of paths (one huge
// line, NUL bytes, millions of lines) costs neither time nor memory.
inline constexpr std::size_t kMaxLineBytes = PATH_MAX - 1;  // the longest path the system takes
inline constexpr std::size_t kMaxSources = 10000;           // after every list is opened
inline constexpr int kMaxListDepth = 4;  // lists within lists, the outermost counted

// One source to play; `refusal` says why it will fail without an engine being asked.
struct Source {
  std::string name;
  std::string refusal;
};

// The entries of a playlist: one path or URL a line; empty lines and "#" lines (the extended
// M3U tags among them) are skipped, "file://" is taken off, and a relative path is taken from
// `folder` (empty: as it stands). At most `room` entries are taken. False with `refusal` set
// (and nothing more read) at a line longer than kMaxLineBytes, a NUL byte, or entry room + 1.
bool readPlaylist(std::istream& in, const std::string& folder, std::size_t room,
                  std::vector<std::string>& entries, std::string& refusal);

bool isPlaylist(const std::string& source);  // ends in .m3u or .m3u8

// Replaces each readable playlist by its entries and "-" by the lines of `input`, read once. A
// playlist that cannot be read stays as a source, so that playing it says why; a list that is
// refused (nested too deep, including itself, or with a line as above) stays with its reason.
// False with `refusal` set when the sources come to more than kMaxSources.
bool expandSources(const std::vector<std::string>& names, std::istream& input,
                   std::vector<Source>& sources, std::string& refusal);

}  // namespace qplay
