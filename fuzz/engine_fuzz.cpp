// libFuzzer target of the MIDI engine on the fake platform (the input's shape is in EngineRun.h).
#include <cstddef>
#include <cstdint>

#include "EngineRun.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  enginefuzz::run(data, size);
  return 0;
}
