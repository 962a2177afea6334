// A host that exits without Stop while a download runs: plays the URL given, waits until its
// standard input ends, and returns from main with the download still going.
#include <unistd.h>

#include <cstdio>

#include "qmid.h"
#include "qwin.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: exit_probe URL\n");
    return 2;
  }
  QWinHandle window = QWin_Create();
  if (!window || QMIDEngine_Play(window, argv[1], 1) != QMID_LOADING) return 3;
  char sink[64];
  while (::read(0, sink, sizeof sink) > 0) {
  }
  return 0;
}
