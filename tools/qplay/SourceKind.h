// Which engine plays a source on qplay's command line.
#pragma once

#include <string>

namespace qplay {

enum class SourceKind { Midi, Module };

// URLs and MIDI files (by content, else by extension) go to the MIDI engine; anything else that
// can be read is offered to the module engine, whose plug-in knows the tracker formats. A file
// that cannot be read goes to the MIDI engine, which reports it as a file it cannot open.
SourceKind classifySource(const std::string& source);

}  // namespace qplay
