// A hint that a block of many megabytes is about to be filled front to back, shared by the reader
// and the MIDI engine. No OS header here: the engines include this one.
#pragma once

#include <cstddef>

namespace common {

// Where the kernel offers transparent huge pages, backs the block with them, sparing most of its
// page faults; elsewhere does nothing. The block's contents never change.
void adviseLargePages(void* block, std::size_t bytes);

}  // namespace common
