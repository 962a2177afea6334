// Compiled into libqmid.so (and the programs that link the engine as that library has it):
// QMID's set is in force from the moment the library is loaded.
#include "Platform.h"

namespace {

const platform::Services installed = platform::install(platform::qmidServices());

}  // namespace
