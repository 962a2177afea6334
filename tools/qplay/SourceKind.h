// Which engine plays a source on qplay's command line, and whether it is worth asking one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qplay {

enum class SourceKind { Midi, Module };

// Sizes above these are refused before an engine sees them.
inline constexpr std::int64_t kMidiSizeCap = 64ll << 20;
inline constexpr std::int64_t kModuleSizeCap = 256ll << 20;
// The MIDI engine keeps a URL in a field of 512 bytes with its terminating zero.
inline constexpr std::size_t kMaxUrlLength = 511;

// URLs and MIDI files (by content, else by extension) go to the MIDI engine; anything else is
// offered to the module engine, whose plug-in knows the tracker formats. A file that cannot be
// read is sorted by its extension alone.
SourceKind classifySource(const std::string& source);

// Why a local source cannot be played, or empty when it may go to its engine (URLs always may):
// the system's reason when it cannot be opened ("No such file or directory"), "Is a directory",
// "not a regular file", "empty file", "larger than 64 MiB", or for the MIDI engine
// "not a MIDI file" when no "MThd" header is anywhere in it. A URL may go unless it is longer
// than the engine takes ("URL longer than 511 characters").
std::string checkSource(const std::string& source, SourceKind kind);

bool isUrl(const std::string& source);

}  // namespace qplay
