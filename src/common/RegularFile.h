// Opening a file that is meant to hold a song: only a regular file of bounded size, checked on
// the opened descriptor, so that a pipe, a device or a huge file is refused before any read.
// No OS header here: the engines include this one.
#pragma once

#include <cstdint>
#include <cstdio>

namespace common {

// Why an existing source was refused; a missing one is simply not opened.
enum class Refusal { none, notRegular, tooLarge };

struct OpenedFile {
  std::FILE* stream = nullptr;  // the caller closes it
  Refusal refusal = Refusal::none;
  int systemError = 0;  // the errno of an open that failed
};

OpenedFile openRegularFile(const char* path, std::int64_t maxBytes);

// The same judgement for a path that another component will open: the file is opened only to
// look at it, and closed again.
Refusal refusalOf(const char* path, std::int64_t maxBytes);

// The largest module file that QMOD hands to a tracker plug-in and the stand-in plug-in reads.
// Real modules stay far below (8- or 16-bit samples at a few tens of kHz).
constexpr std::int64_t kMaxModuleBytes = std::int64_t{128} << 20;

}  // namespace common
