// qplay: plays MIDI files, MIDI URLs and tracker modules through the two engines, with a
// karaoke screen on a terminal or one line per event for scripts.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "LyricText.h"
#include "Options.h"
#include "Playlist.h"
#include "PrintableText.h"
#include "SourcePlayer.h"
#include "Terminal.h"
#include "WindowView.h"
#include "qmid.h"
#include "qwin.h"

namespace {

// Sources read from standard input used it up: keys come from the terminal itself, if any.
void takeKeysFromTerminal() {
  if (isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return;
  const int tty = open("/dev/tty", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (tty < 0) return;
  dup2(tty, STDIN_FILENO);
  close(tty);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qplay;
  // A closed pipe on standard output ends the event lines, not the render (see Song::event).
  std::signal(SIGPIPE, SIG_IGN);
  Options options;
  std::string error;
  if (!parseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "qplay: %s\n%s", error.c_str(), kUsage);
    return kUsageStatus;
  }
  if (options.version) {
    std::printf("qplay %s\n", QMID_VERSION_STRING);
    return 0;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!options.charset.empty()) {
    try {
      toUtf8("", options.charset);
    } catch (const std::exception&) {
      std::fprintf(stderr, "qplay: unknown charset %s (see iconv --list)\n",
                   printable(options.charset).c_str());
      return kUsageStatus;
    }
  }
  const bool readsInput = std::find(options.sources.begin(), options.sources.end(), "-") != options.sources.end();
  std::vector<Source> sources;
  if (!expandSources(options.sources, std::cin, sources, error)) {
    std::fprintf(stderr, "qplay: %s\n", error.c_str());
    return 1;
  }
  if (readsInput) takeKeysFromTerminal();
  if (sources.empty()) {
    std::fprintf(stderr, "qplay: no source to play\n");
    return 1;
  }

  QWinHandle window = QWin_Create();
  if (!window) {
    std::fprintf(stderr, "qplay: cannot create a message window\n");
    return 1;
  }
  std::unique_ptr<WindowView> view;
  if (options.window) {
    std::string why;
    view = openWindowView(why);
    if (!view) {
      std::fprintf(stderr, "qplay: cannot open a window: %s\n", why.c_str());
      QWin_Destroy(window);
      return 1;
    }
  }
  installSignalHandlers();
  Terminal terminal;
  const bool screen = !options.lines && terminal.enter();
  SourcePlayer player(options, window, screen ? &terminal : nullptr, view.get());
  const int total = static_cast<int>(sources.size());
  bool quit = false;
  for (int pass = 0; !quit && (options.repeat == 0 || pass < options.repeat); ++pass) {
    bool anyPlayed = false;
    for (int i = 0; i < total;) {
      const SourcePlayer::Outcome outcome = player.play(sources[i], i, total);
      if (outcome == SourcePlayer::Outcome::Quit) {
        quit = true;
        break;
      }
      if (outcome != SourcePlayer::Outcome::Failed) anyPlayed = true;
      i = outcome == SourcePlayer::Outcome::Previous ? std::max(0, i - 1) : i + 1;
    }
    if (!anyPlayed) break;  // every source failed: another pass would only fail again
  }
  terminal.leave();
  view.reset();
  QWin_Destroy(window);
  if (screen) {
    for (const std::string& line : player.reports()) std::fprintf(stderr, "qplay: %s\n", line.c_str());
  }
  return player.failed() ? 1 : 0;
}
