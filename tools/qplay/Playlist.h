// Sources named on the command line, with playlists and standard input opened up.
#pragma once

#include <istream>
#include <string>
#include <vector>

namespace qplay {

// The entries of a playlist: one path or URL a line; empty lines and "#" lines (the extended
// M3U tags among them) are skipped, "file://" is taken off, and a relative path is taken from
// `folder` (empty: as it stands).
std::vector<std::string> readPlaylist(std::istream& in, const std::string& folder);

bool isPlaylist(const std::string& source);  // ends in .m3u or .m3u8

// Replaces each readable playlist by its entries (playlists within playlists too, a few levels
// deep) and "-" by the lines of `input`, read once. A playlist that cannot be read stays as a
// source, so that playing it says why.
std::vector<std::string> expandSources(const std::vector<std::string>& sources, std::istream& input);

}  // namespace qplay
