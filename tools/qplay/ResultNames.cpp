// Result codes of qmid.h and qmod.h by name and meaning.
#include "ResultNames.h"

#include "qmid.h"
#include "qmod.h"

namespace qplay {

namespace {

// One row of a table: an engine's result code with its constant's name and the text a listener
// reads.
struct Name {
  std::int32_t code;
  const char* name;
  const char* meaning;
};

// Searched from the start by find(); each code is expected once, as only the first match is used.
const Name kMidiNames[] = {
    {QMID_ERR_NETWORK, "QMID_ERR_NETWORK", "no download could be started"},
    {QMID_ERR_DEVICE, "QMID_ERR_DEVICE", "the MIDI output could not be opened"},
    {QMID_ERR_TIMER, "QMID_ERR_TIMER", "the playback timer could not be started"},
    {QMID_ERR_MEMORY, "QMID_ERR_MEMORY", "out of memory, or a download without data"},
    {QMID_ERR_OPEN, "QMID_ERR_OPEN", "cannot be opened or downloaded"},
};
const Name kModuleNames[] = {
    {QMOD_ERR_INSTANCE, "QMOD_ERR_INSTANCE", "the tracker plug-in made no player"},
    {QMOD_ERR_PLUGIN, "QMOD_ERR_PLUGIN", "the tracker plug-in cannot be loaded"},
    {QMOD_ERR_LOAD, "QMOD_ERR_LOAD", "not a module the tracker plug-in can read"},
    {QMOD_ERR_PLAY, "QMOD_ERR_PLAY", "the audio output could not be opened"},
};

// Only the table of the given kind is searched, and any kind other than Midi uses the module
// table; null when the code is not listed.
const Name* find(SourceKind kind, std::int32_t code) {
  if (kind == SourceKind::Midi) {
    for (const Name& n : kMidiNames)
      if (n.code == code) return &n;
  } else {
    for (const Name& n : kModuleNames)
      if (n.code == code) return &n;
  }
  return nullptr;
}

}  // namespace

std::string resultName(SourceKind kind, std::int32_t code) {
  if (const Name* n = find(kind, code)) return n->name;
  // An unlisted 0 is reported as a refusal; any other unlisted code, a positive one among them, as
  // unknown to this table.
  if (code == 0) return kind == SourceKind::Midi ? "QMID_REFUSED" : "QMOD_REFUSED";
  return kind == SourceKind::Midi ? "QMID_UNKNOWN" : "QMOD_UNKNOWN";
}

std::string resultMeaning(SourceKind kind, std::int32_t code) {
  if (const Name* n = find(kind, code)) return n->meaning;
  // The same fallback as resultName(), so a name and its meaning always agree on refused versus
  // failed.
  return code == 0 ? "the engine refused it" : "the engine failed";
}

}  // namespace qplay
