// The player loop: starting a source, reading its cues, polling the engine, taking keys, and
// showing it all as a screen or as one line per event.
#include "SourcePlayer.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <tuple>

#include "Cues.h"
#include "ErrorCapture.h"
#include "LyricText.h"
#include "MidiTexts.h"
#include "ModuleInfo.h"
#include "PrintableText.h"
#include "RenderGate.h"
#include "RenderProgress.h"
#include "ResultNames.h"
#include "Screen.h"
#include "SongEngine.h"
#include "SourceKind.h"
#include "Terminal.h"
#include "WindowView.h"
#include "qmid.h"

namespace qplay {

namespace {

// One turn of the loop waits at most this long, so the screen and the engine's mode are looked at
// about 20 times a second; with a window the shorter of this and the window's frame interval is
// used.
constexpr int kFrameMs = 50;
constexpr std::int32_t kSeekStepMs = 5000;
// Tempo keys move the percentage by this step; onKey keeps it within 10 to 400.
constexpr int kTempoStepPercent = 5;
// Key changes are kept within -12 to +12 of the engine's key value.
constexpr int kKeyLimit = 12;

// Compares inode, device, size and modification time to the nanosecond, so a file written to since
// the stat taken before the song no longer counts as the same file.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Name of the WAV files used once no audio device opens; numberedPath makes the second one
// "qplay-out-2.wav".
constexpr char kFallbackWav[] = "qplay-out.wav";

// Reads steady_clock, so its zero point means nothing: only differences between two readings, as
// the render progress uses them, carry meaning.
std::int64_t wallClockMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Inserts "-N" before the extension of the last path part: ("music/out.wav", 3) gives
// "music/out-3.wav", (".hidden", 2) gives ".hidden-2", ("a.b/c", 2) gives "a.b/c-2"; numbers 1 and
// below leave the path unchanged.
std::string numberedPath(const std::string& path, int number) {
  if (number <= 1) return path;
  const std::size_t slash = path.find_last_of('/');
  std::size_t dot = path.find_last_of('.');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  if (dot == std::string::npos || dot <= nameStart) dot = path.size();  // no extension, or ".hidden"
  return path.substr(0, dot) + "-" + std::to_string(number) + path.substr(dot);
}

// One source from start to end: what the loop knows about it and what it does with it.
class SourcePlayer::Song {
 public:
  // The kind is decided from the name before the engine is made for it; tempoPercent_ starts from
  // the options for each song, so tempo keys pressed in one song do not carry into the next.
  Song(SourcePlayer& player, const Source& source, int index, int total)
      : player_(player),
        source_(source.name),
        refusal_(source.refusal),
        index_(index),
        total_(total),
        kind_(classifySource(source.name)),
        engine_(makeSongEngine(kind_)),
        decoder_(player.options_.charset),
        tempoPercent_(player.options_.tempoPercent) {}

  // Clears the player's record of the output file on every way out of the song, so no later
  // discardOutput can unlink this song's file; the file itself stays on disk.
  ~Song() { player_.output_ = {}; }

  Outcome play();

 private:
  friend class SourcePlayer;
  bool lineMode() const { return player_.terminal_ == nullptr; }
  void event(const std::string& line);
  void showProgress(const std::string& line) {
    if (!line.empty()) event(line);
  }
  Outcome fail(std::int32_t code);
  Outcome failWith(const std::string& why);
  void discardMessages(bool showStop);
  void onStarted();
  void onCue(const Cue& cue);
  bool readMessages();
  Outcome finish(Outcome outcome, const char* word);
  bool onKey(Key key);
  // Keys from the terminal or the window; an outcome when one of them leaves the song.
  std::optional<Outcome> onKeys(const std::vector<Key>& keys);
  void seekTo(std::int32_t milliseconds);
  SongState snapshot();
  void draw(bool force);

  SourcePlayer& player_;
  const std::string source_;
  const std::string refusal_;  // qplay knew before the song why it cannot play
  const int index_;
  const int total_;
  const SourceKind kind_;
  std::unique_ptr<SongEngine> engine_;
  LyricDecoder decoder_;
  bool loading_ = false;  // a URL is downloading
  bool started_ = false;  // playing or paused
  // Set from the lParam of a failed download message and passed to fail as the engine's code.
  std::int32_t downloadFailure_ = 0;
  // The tempo the engine reported at start; each change is computed as a percentage of it, so
  // repeated steps do not pile up rounding.
  std::int32_t baseTempo_ = 0;
  int tempoPercent_;
  std::string info_;
  std::string moduleTitle_;
  std::vector<std::uint32_t> lyricTimes_;  // when the syllables fall, for the window's wipe
  CueReader cues_;
  KaraokeState karaoke_;
  std::string notice_;
  // The last frame written to the terminal, so that an unchanged frame is not written again.
  std::string lastFrame_;
  bool stopShown_ = false;  // the engine posts its stop cues at the end and again at Stop
  std::optional<RenderProgress> progress_;  // line mode, rendering into a WAV file
  RenderGate renderGate_;                   // a WAV render waits for the song's tempo and start
};

void SourcePlayer::Song::event(const std::string& line) {
  if (!lineMode() || player_.stdoutClosed_) return;
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  // A reader that went away (a closed pipe) ends the lines, not the songs or their files.
  if (std::fflush(stdout) != 0) player_.stdoutClosed_ = true;
}

// Emits the error line, removes any file this song was rendering into, and records a counted
// failure with the code's meaning and name.
SourcePlayer::Outcome SourcePlayer::Song::fail(std::int32_t code) {
  const std::string name = resultName(kind_, code);
  event("error " + std::to_string(code) + " " + name);
  player_.discardOutput();
  player_.report(printable(source_) + ": " + resultMeaning(kind_, code) + ": " +
                     std::to_string(code) + " " + name,
                 true);
  return Outcome::Failed;
}

SourcePlayer::Outcome SourcePlayer::Song::failWith(const std::string& why) {
  event("error " + quoted(why));
  player_.discardOutput();
  player_.report(printable(source_) + ": " + why, true);
  return Outcome::Failed;
}

// Messages left after a Stop may point into records that are gone: they are never read.
void SourcePlayer::Song::discardMessages(bool showStop) {
  QWinMessage message;
  while (QWin_Peek(player_.window_, &message) == 1) {
    // A stop cue is a karaoke message with both parameters zero; it is printed at most once per
    // song, and the queue is drained either way.
    const bool stopCue = message.message == MSG_KARAOKE && message.lParam == 0 && message.wParam == 0;
    if (showStop && stopCue && !stopShown_) {
      stopShown_ = true;
      event("stop");
    }
  }
}

// Runs once playback has begun, either at once or after a download. The WAV render gate is
// released last, so rendering starts only after the tempo and the start position are set.
void SourcePlayer::Song::onStarted() {
  started_ = true;
  if (kind_ == SourceKind::Module) {
    const ModuleInfo module = moduleInfo(source_);  // already UTF-8
    moduleTitle_ = module.title;
    info_ = module.format;
    if (!module.artist.empty()) info_ += (info_.empty() ? "" : " \xC2\xB7 ") + module.artist;
    if (!moduleTitle_.empty()) event("title " + quoted(moduleTitle_));
    if (!info_.empty()) event("info " + quoted(info_));
  } else {
    const std::string info = engine_->info();
    // One charset for all of the song's texts; a download is known by its information text.
    const std::string texts = isUrl(source_) ? std::string() : midiFileTexts(source_);
    decoder_.decideFrom(texts.empty() ? info : texts);
    if (player_.view_ && !isUrl(source_)) lyricTimes_ = midiFileLyricTimes(source_);
    info_ = decoder_.decodeMixed(info);
    if (!info_.empty()) event("info " + quoted(info_));
  }
  if (engine_->hasControls()) {
    baseTempo_ = engine_->tempo();
    // Example: base 120 at 150 % asks for 180; max(1, ...) keeps a very low percentage from
    // setting tempo 0.
    if (tempoPercent_ != 100) engine_->setTempo(std::max(1, baseTempo_ * tempoPercent_ / 100));
  }
  const std::int32_t start = player_.options_.startMs;
  // The start position is clamped to the song's length; a negative length is taken as 0.
  if (start > 0) engine_->seek(std::min(start, std::max(engine_->length(), 0)));
  renderGate_.release();
}

void SourcePlayer::Song::onCue(const Cue& cue) {
  // The karaoke state takes the cue before its line is printed, so the next snapshot already
  // matches the event.
  karaoke_.apply(cue);
  const std::string number = std::to_string(cue.line) + " ";
  switch (cue.kind) {
    case Cue::Start: event("start " + quoted(decoder_.decode(cue.text))); break;
    case Cue::Line:
      event("line " + number + quoted(decoder_.decode(cue.text)) + (cue.leadIn ? " lead-in" : ""));
      break;
    case Cue::SeekLine: event("seek-line " + number + quoted(decoder_.decode(cue.text))); break;
    case Cue::Syllable: event("syllable " + number + quoted(decoder_.decode(cue.text))); break;
    case Cue::SeekSyllable: event("seek-syllable " + number + quoted(decoder_.decode(cue.text))); break;
    case Cue::Stop:
      if (!stopShown_) event("stop");
      stopShown_ = true;
      break;
    case Cue::Other: break;
  }
}

// Reads what the engine posted; false when the download failed (downloadFailure_ says how).
bool SourcePlayer::Song::readMessages() {
  QWinMessage message;
  while (QWin_Peek(player_.window_, &message) == 1) {
    if (message.message == MSG_URL_LOADED) {
      // The high 16 bits of wParam carry the caller id given at start (index + 1, masked to 16
      // bits) and the low 16 bits the result, 1 meaning success; a message for another id, such as
      // a download of a song already left, is skipped.
      if ((message.wParam >> 16) != (static_cast<std::uint32_t>(index_ + 1) & 0xFFFF)) continue;
      if ((message.wParam & 0xFFFF) != 1) {
        downloadFailure_ = static_cast<std::int32_t>(message.lParam);
        // Returns at the first failed download and leaves any later messages queued.
        return false;
      }
      loading_ = false;
      event("loaded");
      onStarted();
    } else if (message.message == MSG_KARAOKE) {
      onCue(cues_.read(message));
    }
  }
  return true;
}

// Takes the cues that are still valid, then stops the song; only its stop cue is read after.
SourcePlayer::Outcome SourcePlayer::Song::finish(Outcome outcome, const char* word) {
  // Cues already posted are read before Stop; after Stop, the stop line is shown only when the
  // download did not fail. A module posts no cues, so qplay prints its stop line itself.
  const bool downloaded = readMessages();
  engine_->stop();
  discardMessages(downloaded);
  if (!downloaded) return fail(downloadFailure_);
  if (kind_ == SourceKind::Module && started_ && !stopShown_) {
    stopShown_ = true;
    event("stop");
  }
  // The render's closing progress line is shown only when the song ran to its end.
  if (outcome == Outcome::Ended && progress_) showProgress(progress_->finish());
  event(word);
  return outcome;
}

bool SourcePlayer::Song::onKey(Key key) {  // false: leave the song
  // Leaving keys work even before the song has started; every other key is ignored until then.
  if (key == Key::Quit || key == Key::Next || key == Key::Previous) return false;
  if (!started_) return true;
  SongEngine& engine = *engine_;
  const std::int32_t mode = engine.mode();
  switch (key) {
    case Key::PauseResume:
      // Pause toggles by the current mode; in any other mode the key does nothing.
      if (mode == MCI_MODE_PLAY) engine.pause();
      else if (mode == MCI_MODE_PAUSE) engine.resume();
      break;
    case Key::SeekBack:
    case Key::SeekForward: {
      // The position is clamped to the length first; seekTo then clamps the target, so 3000 ms
      // minus 5000 lands on 0.
      const std::int32_t from = std::min(engine.position(), std::max(engine.length(), 0));
      seekTo(from + (key == Key::SeekForward ? kSeekStepMs : -kSeekStepMs));
      break;
    }
    case Key::TempoUp:
    case Key::TempoDown:
      if (!engine.hasControls() || baseTempo_ <= 0) break;
      // Example: at 100 % with base 120, one step up gives 105 % and setTempo(126).
      tempoPercent_ += key == Key::TempoUp ? kTempoStepPercent : -kTempoStepPercent;
      tempoPercent_ = std::clamp(tempoPercent_, 10, 400);
      engine.setTempo(std::max(1, baseTempo_ * tempoPercent_ / 100));
      break;
    case Key::KeyUp:
    case Key::KeyDown:
      if (!engine.hasControls()) break;
      engine.setKey(std::clamp(engine.key() + (key == Key::KeyUp ? 1 : -1), -kKeyLimit, kKeyLimit));
      break;
    default:
      break;
  }
  return true;
}

// The mode is read before seeking, so a song paused before the seek is paused again afterwards.
void SourcePlayer::Song::seekTo(std::int32_t milliseconds) {
  if (!started_) return;
  SongEngine& engine = *engine_;
  const std::int32_t mode = engine.mode();
  engine.seek(std::clamp(milliseconds, 0, std::max(engine.length(), 0)));
  // The MIDI engine plays on after a seek; the listener had paused.
  if (mode == MCI_MODE_PAUSE && engine.mode() == MCI_MODE_PLAY) engine.pause();
}

// Keys are handled in order; the first one that leaves the song ends it and the rest of the batch
// is dropped. Previous returns its own outcome but prints "skip" like Next.
std::optional<SourcePlayer::Outcome> SourcePlayer::Song::onKeys(const std::vector<Key>& keys) {
  for (Key key : keys) {
    if (onKey(key)) continue;
    if (key == Key::Quit) return finish(Outcome::Quit, "quit");
    return finish(key == Key::Previous ? Outcome::Previous : Outcome::Skipped, "skip");
  }
  return std::nullopt;
}

SongState SourcePlayer::Song::snapshot() {
  SongEngine& engine = *engine_;
  SongState state;
  state.heading = "qplay \xC2\xB7 " + std::to_string(index_ + 1) + "/" + std::to_string(total_) +
                  " \xC2\xB7 " + printable(source_);
  state.module = kind_ == SourceKind::Module;
  state.title = state.module ? moduleTitle_ : decoder_.decode(karaoke_.title);
  // When there is no slash, find_last_of gives npos and npos + 1 wraps to 0, so the whole source
  // is used.
  if (state.title.empty()) state.title = printable(source_.substr(source_.find_last_of('/') + 1));
  state.info = info_;
  state.karaoke = karaoke_.current > 0 || karaoke_.next > 0;
  state.sung = decoder_.decode(karaoke_.currentText.substr(0, karaoke_.sung));
  state.unsung = decoder_.decode(karaoke_.currentText.substr(karaoke_.sung));
  // The syllable start is measured in decoded bytes, so it indexes into `sung`, which is decoded
  // the same way.
  state.syllableStart =
      decoder_.decode(karaoke_.currentText.substr(0, karaoke_.syllableStart)).size();
  state.next = decoder_.decode(karaoke_.nextText);
  state.loading = loading_;
  // While downloading, mode, position and length are not asked for and stay at zero.
  if (loading_) {
    state.state = "downloading";
  } else {
    state.paused = engine.mode() == MCI_MODE_PAUSE;
    state.state = state.paused ? "paused" : "playing";
    state.length = engine.length();
    state.position = engine.position();
  }
  // A wipe share is computed only once the current syllable has sung bytes; otherwise it keeps its
  // default of 1.
  if (karaoke_.sung > karaoke_.syllableStart)
    state.syllableShare = syllableShare(karaoke_.syllableTime, state.position, lyricTimes_);
  state.meter = engine.hasControls();
  if (state.meter && started_) engine.spectrum(state.bands);
  if (engine.hasControls() && started_) {
    const std::int32_t key = engine.key();
    state.controls = "tempo " + std::to_string(engine.tempo()) + " bpm (" +
                     std::to_string(tempoPercent_) + " %)   key " + (key > 0 ? "+" : "") +
                     std::to_string(key);
  }
  state.notice = player_.failureNotice();
  if (!notice_.empty()) state.notice += (state.notice.empty() ? "" : " \xC2\xB7 ") + notice_;
  return state;
}

// The window gets every snapshot; the terminal only a changed frame, or any frame when forced,
// which then clears the screen first with ESC [2J.
void SourcePlayer::Song::draw(bool force) {
  Terminal* terminal = player_.terminal_;
  if (!terminal && !player_.view_) return;
  const SongState state = snapshot();
  if (player_.view_) player_.view_->show(state);
  if (!terminal) return;
  std::string text = renderFrame(state, terminal->columns(), terminal->rows());
  if (!force && text == lastFrame_) return;
  lastFrame_ = text;
  if (force) text = "\x1b[2J" + text;
  ssize_t ignored = write(STDOUT_FILENO, text.data(), text.size());
  (void)ignored;
}

SourcePlayer::Outcome SourcePlayer::Song::play() {
  // Messages left from an earlier song are dropped before anything of this one is started.
  discardMessages(false);
  event("play " + std::to_string(index_ + 1) + "/" + std::to_string(total_) + " " + quoted(source_));
  if (!refusal_.empty()) return failWith(refusal_);
  if (const std::string why = checkSource(source_, kind_); !why.empty()) return failWith(why);
  std::string refusal;
  const std::int32_t result = player_.startSong(*this, refusal);
  if (!refusal.empty()) return failWith(refusal);
  // Only the MIDI engine may answer that it is downloading; from the module engine that code
  // counts as a failure.
  if (result == QMID_LOADING && kind_ == SourceKind::Midi) {
    loading_ = true;
    event("downloading");
  } else if (result != 1) {
    discardMessages(false);
    return fail(result);
  } else {
    onStarted();
    // A module has no cues: its start and stop lines come from qplay, as a MIDI song's do.
    if (kind_ == SourceKind::Module) event("start " + quoted(moduleTitle_));
  }
  // Progress lines are kept only in line mode and only for WAV output, which renders faster than
  // real time.
  if (lineMode() && player_.output_.wav) progress_.emplace(wallClockMs());

  Terminal* terminal = player_.terminal_;
  WindowView* view = player_.view_;
  draw(true);
  std::string pendingKeys;
  for (;;) {
    // Standard input and the terminal's error descriptor are watched only with a terminal; poll
    // ignores the -1 entries.
    struct pollfd fds[4] = {{QWin_EventFd(player_.window_), POLLIN, 0},
                            {signalWakeFd(), POLLIN, 0},
                            {terminal ? STDIN_FILENO : -1, POLLIN, 0},
                            {terminal ? terminal->errorFd() : -1, POLLIN, 0}};
    // Any poll error other than an interrupted wait ends the run as a quit.
    if (poll(fds, 4, view ? std::min(kFrameMs, view->frameIntervalMs()) : kFrameMs) < 0 &&
        errno != EINTR)
      return finish(Outcome::Quit, "quit");
    if (terminal) {
      // Only the latest error line from the terminal is kept as the song's notice.
      for (const std::string& line : terminal->takeErrorLines()) notice_ = line;
    }
    if (const int signal = pendingSignal()) {
      // Ctrl-C is the listener quitting; SIGTERM or SIGHUP is not.
      if (signal != SIGINT) player_.report("ended by signal " + std::to_string(signal), true);
      return finish(Outcome::Quit, "quit");
    }
    if (terminal && (fds[2].revents & POLLIN)) {
      char bytes[64];
      // Bytes are gathered in pendingKeys between reads, and takeKeys turns them into keys.
      const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
      if (n > 0) pendingKeys.append(bytes, static_cast<std::size_t>(n));
      if (const auto left = onKeys(takeKeys(pendingKeys))) return *left;
    }
    if (view) {
      const WindowInput input = view->takeInput();
      if (input.closed) return finish(Outcome::Quit, "quit");
      if (input.seekTo >= 0) seekTo(input.seekTo);
      if (const auto left = onKeys(input.keys)) return *left;
    }
    // A failed download stops the engine and drops its messages without a stop line before the
    // failure is reported.
    if (!readMessages()) {
      engine_->stop();
      discardMessages(false);
      return fail(downloadFailure_);
    }
    if (started_) {
      const std::int32_t mode = engine_->mode();
      // Stop means the song ended, and finish still reads its last cues; a not-ready engine has
      // nothing left to stop, so the song ends without finish.
      if (mode == MCI_MODE_STOP) return finish(Outcome::Ended, "end");
      if (mode == MCI_MODE_NOT_READY) {  // unloaded behind our back
        discardMessages(false);
        event("end");
        return Outcome::Ended;
      }
      if (progress_) showProgress(progress_->update(engine_->position(), engine_->length(), wallClockMs()));
    }
    // A resized terminal forces a full redraw.
    draw(windowResized());
  }
}

SourcePlayer::SourcePlayer(const Options& options, QWinHandle window, Terminal* terminal,
                           WindowView* view)
    : options_(options), window_(window), terminal_(terminal), view_(view) {}

// Every report is kept in order; failures are also counted and the last one is remembered for the
// notice. Without a terminal each report goes to standard error as well.
void SourcePlayer::report(const std::string& line, bool failure) {
  if (failure) {
    ++failures_;
    lastFailure_ = line;
  }
  reports_.push_back(line);
  if (!terminal_) std::fprintf(stderr, "qplay: %s\n", line.c_str());
}

// Example: two failures give "2 sources failed, last: " followed by the latest failure.
std::string SourcePlayer::failureNotice() const {
  if (failures_ == 0) return {};
  return std::to_string(failures_) + (failures_ == 1 ? " source" : " sources") + " failed, last: " + lastFailure_;
}

// Three cases: WAV fallback for both engines, the --out devices, or the engines' defaults with
// nothing set.
bool SourcePlayer::chooseOutput(SourceKind kind, std::string& refusal) {
  output_ = {};
  std::string midi, module;
  if (fallback_) {
    // Files of earlier runs are kept: the next free number is taken.
    int number = filesWritten_ + 1;
    while (!options_.force && access(numberedPath(kFallbackWav, number).c_str(), F_OK) == 0) ++number;
    filesWritten_ = number - 1;
    output_.path = numberedPath(kFallbackWav, number);
    output_.wav = true;
    midi = module = "wav:" + output_.path;
  } else if (!options_.out.empty()) {
    std::tie(midi, module) = outputDevices(options_.out);
    // Only the device of this song's kind gets a numbered file path; the other kind's device
    // string is passed on as it came.
    std::string& device = kind == SourceKind::Midi ? midi : module;
    const std::string prefix = device.substr(0, 4);
    if (prefix == "wav:" || prefix == "smf:") {
      output_.path = numberedPath(device.substr(4), filesWritten_ + 1);
      output_.wav = prefix == "wav:";
      device = prefix + output_.path;
    }
  } else {
    return true;  // the engines' own default devices
  }
  if (!output_.path.empty()) {
    output_.existed = stat(output_.path.c_str(), &output_.before) == 0;
    // An existing file is refused unless --force is given, and the record is cleared so it is not
    // later removed.
    if (output_.existed && !options_.force) {
      refusal = printable(output_.path) + " exists (--force replaces it)";
      output_ = {};
      return false;
    }
  }
  // Both variables are set on every non-default choice, carrying a device for each engine.
  setenv("QMID_MIDI_OUT", midi.c_str(), 1);
  setenv("QMOD_AUDIO", module.c_str(), 1);
  return true;
}

void SourcePlayer::discardOutput() {
  if (output_.path.empty()) return;
  struct stat now;
  const bool exists = stat(output_.path.c_str(), &now) == 0;
  // What the engine wrote goes; a file that was there before and is untouched stays.
  if (exists && (!output_.existed || !sameFile(output_.before, now))) unlink(output_.path.c_str());
  // Uncounting the file lets the next song reuse its number.
  if (output_.counted) --filesWritten_;  // the next song takes its name
  output_ = {};
}

// With the default devices the engine is tried once with its error output captured; any result
// other than a device failure has its captured text written and is returned unchanged. A device
// failure switches this player to WAV files for every later song and starts again with a file
// output.
std::int32_t SourcePlayer::startSong(Song& song, std::string& refusal) {
  SongEngine& engine = *song.engine_;
  if (!fallback_ && options_.out.empty()) {
    ErrorCapture capture;
    const std::int32_t result = engine.start(window_, song.source_, song.index_ + 1);
    const std::string engineText = capture.finish();
    if (result != engine.deviceFailure()) {
      writeError(engineText);
      return result;
    }
    // A machine without sound: the song still gets played, into a file. The engine's own
    // account of the missing device (the sound system's lines too) stays unsaid.
    song.discardMessages(false);
    fallback_ = true;
    if (!chooseOutput(song.kind_, refusal)) return 0;
    song.notice_ =
        "no audio device could be opened: rendering to " + printable(output_.path) + " instead";
  } else {
    if (!chooseOutput(song.kind_, refusal)) return 0;
    if (fallback_) song.notice_ = "rendering to " + printable(output_.path);
  }
  // A WAV render must first be held by the song's gate; a refusal there clears the output record
  // before any file is written.
  if (output_.wav && !song.renderGate_.hold(refusal)) {
    output_ = {};
    return 0;
  }
  const std::int32_t result = engine.start(window_, song.source_, song.index_ + 1);
  // A failed start removes the file just chosen; QMID_LOADING counts as a start.
  if (result != 1 && result != QMID_LOADING) {
    discardOutput();
    return result;
  }
  if (!output_.path.empty()) {
    ++filesWritten_;
    output_.counted = true;
  }
  // The rendering notice is reported once the song has started, and it is not counted as a
  // failure.
  if (!song.notice_.empty()) report(song.notice_, false);
  return result;
}

// A Song lives only for this call, so its destructor clears the output record whatever the
// outcome.
SourcePlayer::Outcome SourcePlayer::play(const Source& source, int index, int total) {
  Song song(*this, source, index, total);
  return song.play();
}

}  // namespace qplay
