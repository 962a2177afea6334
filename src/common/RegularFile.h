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

}  // namespace common
