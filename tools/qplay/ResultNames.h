// The names of the engines' result codes, for qplay's reports.
#pragma once

#include <cstdint>
#include <string>

#include "SourceKind.h"

namespace qplay {

// "QMID_ERR_OPEN" for -9454 of the MIDI engine, "QMOD_ERR_LOAD" for -9502 of the module engine.
std::string resultName(SourceKind kind, std::int32_t code);

// What the code means to a listener: "cannot be opened or downloaded" for QMID_ERR_OPEN.
std::string resultMeaning(SourceKind kind, std::int32_t code);

}  // namespace qplay
