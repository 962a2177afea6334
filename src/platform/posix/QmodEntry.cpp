// Compiled into libqmod.so (and the programs that link the engine as that library has it):
// QMOD's set is in force from the moment the library is loaded.
#include "Platform.h"

namespace {

const platform::Services installed = platform::install(platform::qmodServices());

}  // namespace
