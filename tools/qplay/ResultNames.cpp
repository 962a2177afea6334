// Result codes of qmid.h and qmod.h by name.
#include "ResultNames.h"

#include "qmid.h"
#include "qmod.h"

namespace qplay {

std::string resultName(SourceKind kind, std::int32_t code) {
  struct Name {
    std::int32_t code;
    const char* name;
  };
  static const Name midiNames[] = {{QMID_ERR_NETWORK, "QMID_ERR_NETWORK"},
                                   {QMID_ERR_DEVICE, "QMID_ERR_DEVICE"},
                                   {QMID_ERR_TIMER, "QMID_ERR_TIMER"},
                                   {QMID_ERR_MEMORY, "QMID_ERR_MEMORY"},
                                   {QMID_ERR_OPEN, "QMID_ERR_OPEN"}};
  static const Name moduleNames[] = {{QMOD_ERR_INSTANCE, "QMOD_ERR_INSTANCE"},
                                     {QMOD_ERR_PLUGIN, "QMOD_ERR_PLUGIN"},
                                     {QMOD_ERR_LOAD, "QMOD_ERR_LOAD"},
                                     {QMOD_ERR_PLAY, "QMOD_ERR_PLAY"}};
  if (kind == SourceKind::Midi) {
    for (const Name& n : midiNames)
      if (n.code == code) return n.name;
  } else {
    for (const Name& n : moduleNames)
      if (n.code == code) return n.name;
  }
  if (code == 0) return kind == SourceKind::Midi ? "QMID_REFUSED" : "QMOD_REFUSED";
  return kind == SourceKind::Midi ? "QMID_UNKNOWN" : "QMOD_UNKNOWN";
}

}  // namespace qplay
