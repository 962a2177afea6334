// make-large-smf: writes the benchmark song to a file, for feeding it to other tools.
#include <cstdio>
#include <cstring>

#include "LargeSmf.h"

namespace {
// Exit status 2 is for bad arguments, apart from 1, which main returns when the file cannot be
// opened or written.
int usage() {
  std::fprintf(stderr, "usage: make-large-smf [--layout grid|humanized|255-tracks|one-track|karaoke] OUT.mid\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  bench::LargeSmfOptions options;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    // The option takes the next argument as its value; a trailing --layout with nothing after it
    // begins with '-', so it ends in usage.
    if (std::strcmp(argv[i], "--layout") == 0 && i + 1 < argc) {
      if (!bench::layoutNamed(argv[++i], options.layout)) return usage();
    } else if (argv[i][0] == '-' || path) {
      // Any other dash argument, or a second file name, is refused.
      return usage();
    } else {
      path = argv[i];
    }
  }
  if (!path) return usage();
  const bench::LargeSmf smf = bench::makeLargeSmf(options);
  std::FILE* out = std::fopen(path, "wb");
  if (!out) {
    std::perror(path);
    return 1;
  }
  const bool written = std::fwrite(smf.bytes.data(), 1, smf.bytes.size(), out) == smf.bytes.size();
  // The file is closed even after a short write; either failure gives status 1.
  if (std::fclose(out) != 0 || !written) {
    std::perror(path);
    return 1;
  }
  std::printf("%s: %s, %zu bytes, %llu events, %llu tempo changes, %u ticks\n", path,
              bench::layoutName(options.layout), smf.bytes.size(),
              static_cast<unsigned long long>(smf.events),
              static_cast<unsigned long long>(smf.tempoChanges), smf.lengthTicks);
  return 0;
}
