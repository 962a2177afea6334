// The process's one synthesizer: created on the first open, kept warm with its SoundFont
// between songs, lent to one port at a time. A WAV render asks for it fresh instead.
#pragma once

#include <fluidsynth.h>

#include <mutex>
#include <string>

namespace synth {

constexpr double kSampleRate = 44100;
// The synthesizer's own drivers (alsa; pulseaudio has a stream of ours): a period of 23 ms at
// 44.1 kHz, two of them in the device's buffer (at most 70 ms). A buffer of 5.8 ms ran dry again
// and again on a busy machine, and every time it did the sound fell further behind the song.
constexpr int kPeriodFrames = 1024;
constexpr int kPeriods = 2;

// QMID_SOUNDFONT, else the system's General MIDI SoundFont, else the small Debian one.
std::string soundFontPath();

class Synthesizer {
 public:
  static Synthesizer& instance();

  // Lends the synthesizer to a port: creates it, or loads the SoundFont that the environment
  // names if another one is loaded. Null with the reason when it cannot be used, also while
  // another port holds it. A render gets one built anew, on the machine's cores: a used
  // synthesizer renders the same song with slightly different samples than a new one (its
  // voices and effects keep traces of their earlier notes), and a render must be the same bytes
  // every time. Live playback keeps one core, whose short periods extra threads would only slow.
  fluid_synth_t* acquire(std::string& why, bool forRender);
  // Takes it back silenced and reset (notes, sounds, controllers, programs), ready for the
  // next song. Only the holder calls this.
  void release();
  // The settings the synthesizer was made with; the holder may choose the audio driver here.
  fluid_settings_t* settings() { return settings_; }
  // Frees everything unless a port still holds it (a host that exits while playing).
  void shutdown();

 private:
  Synthesizer() = default;
  bool create(std::string& why, int cores);
  void destroySynth();  // the synthesizer and its SoundFont; the settings stay
  bool loadSoundFont(const std::string& path, std::string& why);
  // Renders one block into nowhere; with the mutex held and no port rendering.
  void renderBlock();

  std::mutex mutex_;
  fluid_settings_t* settings_ = nullptr;
  fluid_synth_t* synth_ = nullptr;
  int cores_ = 0;  // of synth_
  int fontId_ = -1;
  std::string fontPath_;
  bool lent_ = false;
};

// The synthesizer lent to one port: given back when the lease is destroyed, however the
// port's opening ends.
class Lease {
 public:
  static Lease take(std::string& why, bool forRender) {
    return Lease(Synthesizer::instance().acquire(why, forRender));
  }
  Lease(Lease&& other) noexcept : synth_(other.synth_) { other.synth_ = nullptr; }
  Lease& operator=(Lease&&) = delete;
  ~Lease() {
    if (synth_) Synthesizer::instance().release();
  }

  fluid_synth_t* synth() const { return synth_; }
  explicit operator bool() const { return synth_ != nullptr; }

 private:
  explicit Lease(fluid_synth_t* synth) : synth_(synth) {}
  fluid_synth_t* synth_;
};

}  // namespace synth
