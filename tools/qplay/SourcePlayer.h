// Plays one source after another the way a desktop player would: one message window, the
// engines' exports, cues read from the window, mode and position polled about 20 times a second.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Options.h"
#include "Playlist.h"
#include "SourceKind.h"
#include "qwin.h"

namespace qplay {

class Terminal;
class WindowView;

// "out.wav" for the first file, "out-2.wav", "out-3.wav"... after it.
std::string numberedPath(const std::string& path, int number);

class SourcePlayer {
 public:
  enum class Outcome { Ended, Skipped, Previous, Quit, Failed };

  // `terminal` is null in line mode; `view` is the desktop window, or null.
  SourcePlayer(const Options& options, QWinHandle window, Terminal* terminal,
               WindowView* view = nullptr);

  Outcome play(const Source& source, int index, int total);

  // Failures and notices in the order they came, for standard error.
  const std::vector<std::string>& reports() const { return reports_; }
  bool failed() const { return failures_ > 0; }

 private:
  class Song;
  // A file one song renders into, and what stood there before, so that a failed song can take
  // its file away without touching one that was not its own.
  struct OutputFile {
    std::string path;
    bool existed = false;
    bool counted = false;  // numbered among the files written
    bool wav = false;      // rendered on song time, as fast as it can be: its progress is shown
    struct stat before {};
  };

  void report(const std::string& line, bool failure);
  // Starts the engine, switching to WAV files for good when no audio device can be opened.
  // Returns 0 with `refusal` set when qplay itself cannot give the song an output file.
  std::int32_t startSong(Song& song, std::string& refusal);
  // Sets the engines' outputs for the song's kind; false with `refusal` set when the file exists.
  bool chooseOutput(SourceKind kind, std::string& refusal);
  void discardOutput();  // the current song failed: its file goes
  std::string failureNotice() const;

  const Options& options_;
  QWinHandle window_;
  Terminal* terminal_;
  WindowView* view_;
  bool fallback_ = false;  // no device could be opened: rendering to WAV files
  int filesWritten_ = 0;
  OutputFile output_;  // path empty: the song renders into no file
  int failures_ = 0;
  std::string lastFailure_;
  bool stdoutClosed_ = false;  // the reader of the lines went away; the songs play on
  std::vector<std::string> reports_;
};

}  // namespace qplay
