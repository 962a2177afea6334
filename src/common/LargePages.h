// Preparing a block of many megabytes that is about to be filled front to back (large pages, pages
// faulted in at once), shared by the reader and the MIDI engine. No OS header here: the engines
// include this one.
#pragma once

#include <cstddef>

namespace common {

// Where the kernel offers transparent huge pages, backs the block with them, sparing most of its
// page faults; elsewhere does nothing. The block's contents never change.
void adviseLargePages(void* block, std::size_t bytes);

// Faults the pages of the block in, writable and without changing its contents, in one call
// where the system has one (far cheaper than a fault per page); false where it has none, so that
// a call over 0 bytes asks just whether there is one.
bool faultInPages(void* block, std::size_t bytes);

// Like malloc (std::free releases it), but where large pages are offered a block of 2 MiB or
// more starts on a large-page boundary, so that none of it is left to small pages.
void* allocateForLargePages(std::size_t bytes);

}  // namespace common
