// The synthesizer's two MIDI outputs: one plays to the audio device, the other renders into a
// WAV file on song time, as fast as it can.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeviceClock.h"
#include "Platform.h"
#include "PulseStream.h"
#include "Synthesizer.h"
#include "WavWriter.h"

namespace synth {

// Opens one of the two: audio when wavPath is null.
std::unique_ptr<platform::MidiOutput> openPort(const char* wavPath, std::string& why);

// Messages waiting for the frame at which they are to be heard, for the ports that schedule.
class FrameQueue {
 public:
  enum class Kind { kShort, kLong, kReset };

  FrameQueue() { due_.reserve(kMostDueAtOnce); }

  // Equal frames keep the order in which they were pushed.
  void push(std::uint64_t frame, Kind kind, std::uint32_t message, const std::uint8_t* bytes,
            std::size_t count);
  // The latest frame pushed so far (0 when none).
  std::uint64_t latest();
  // The earliest frame still waiting; kNone when nothing waits.
  std::uint64_t earliest();
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};
  // Applies, in order, every message nearer to the block starting at this frame than to the
  // next one. On the audio thread: it takes them kMostDueAtOnce at a time, so that it never
  // allocates.
  void applyBefore(fluid_synth_t* synth, std::uint64_t blockStart);

 private:
  static constexpr std::size_t kMostDueAtOnce = 256;
  struct Pending {
    std::uint64_t frame;
    Kind kind;
    std::uint32_t message;
    std::vector<std::uint8_t> bytes;
  };
  std::mutex mutex_;
  std::vector<Pending> pending_;
  std::vector<Pending> due_;  // applyBefore's only
  std::uint64_t latest_ = 0;
};

// Holds the shared synthesizer while open; it goes back reset after the derived port has
// stopped rendering.
class SynthPort : public platform::MidiOutput {
 protected:
  explicit SynthPort(Lease lease) : lease_(std::move(lease)), synth_(lease_.synth()) {}

 private:
  Lease lease_;

 protected:
  fluid_synth_t* const synth_;
};

// Renders in the audio driver's callback, 64 frames at a time. A message handed over with its
// lateness is heard kScheduleLatencyMs plus the device's latency after its ideal moment: its
// moment is turned into a frame by the device's clock, learnt from the callbacks.
class AudioPort final : public SynthPort {
 public:
  // Tries QMID_AUDIO_DRIVER, then pulseaudio, then alsa.
  static std::unique_ptr<platform::MidiOutput> open(Lease lease, std::string& why);
  ~AudioPort() override;

  void shortMessage(std::uint32_t message) override;
  void longMessage(const std::uint8_t* bytes, std::size_t count) override;
  void reset() override;
  void scheduleShort(std::uint32_t message, double lateMs) override;
  void scheduleLong(const std::uint8_t* bytes, std::size_t count, double lateMs) override;

 private:
  using Clock = std::chrono::steady_clock;
  explicit AudioPort(Lease lease) : SynthPort(std::move(lease)) {}
  static int render(void* port, int frames, int effects, float* effectOut[], int outputs,
                    float* out[]);
  // lateMs below 0: now, after everything already queued.
  std::uint64_t frameFor(double lateMs);
  // The driver's callbacks ask for frames this far ahead of the device, perCallback at a time.
  void setAhead(std::uint64_t frames, std::uint64_t perCallback);
  // A song stopped at its end still has its last notes in the device's buffer: the driver runs
  // on until the device reaches the last message sent, unless it stops asking for frames.
  void playOut();

  // One of the two: the stream of our own for pulseaudio, else the synthesizer's driver.
  std::unique_ptr<PulseStream> pulse_;
  fluid_audio_driver_t* driver_ = nullptr;
  std::uint64_t aheadFrames_ = 0;
  FrameQueue queue_;
  std::mutex clockMutex_;
  DeviceClock clock_{kSampleRate, kPeriodFrames};  // clockMutex_
  std::uint64_t frames_ = 0;                       // the audio thread's
};

// Renders on song time: the port is also the sequencer's timer. Its clock thread runs a tick,
// then renders the tick's period of audio, as fast as the CPU allows, so the same song gives
// the same bytes. Every message is stamped with its frame in the file (one tick after its
// ideal moment) and applied at the synthesizer's block nearest to it. A host that sets the tempo
// or seeks before the song is heard names a descriptor in QMID_WAV_GO_FD: no tick runs until it
// becomes readable (a byte, or its write end closed), so the render never depends on how soon
// the host's calls came.
class WavPort final : public SynthPort, private platform::TimerService {
 public:
  static std::unique_ptr<platform::MidiOutput> open(Lease lease, const std::string& path,
                                                    std::string& why);
  ~WavPort() override;

  static constexpr char kGoVariable[] = "QMID_WAV_GO_FD";

  void shortMessage(std::uint32_t message) override;
  void longMessage(const std::uint8_t* bytes, std::size_t count) override;
  void reset() override;
  void scheduleShort(std::uint32_t message, double lateMs) override;
  void scheduleLong(const std::uint8_t* bytes, std::size_t count, double lateMs) override;
  platform::TimerService* songClock() override { return this; }
  void songEnded() override;

  // What the file holds past the song's last message: the release and reverberation.
  static constexpr std::uint64_t kTailFrames = 44100;
  // Ticks without a message after which the clock keeps real time: a song held at a tempo of 0
  // would otherwise write silence as fast as the disk takes it.
  static constexpr int kIdleTicks = 500;

 private:
  using Kind = FrameQueue::Kind;

  WavPort(Lease lease, std::unique_ptr<WavWriter> writer, int goFd);

  std::uint32_t start(std::uint32_t periodMs, platform::TimerCallback callback,
                      void* user) override;
  void kill(std::uint32_t id) override;

  // The frame of a message sent now, or lateMs after its ideal moment (lateMs below 0: now).
  std::uint64_t frameFor(double lateMs);
  void queue(Kind kind, std::uint32_t message, const std::uint8_t* bytes, std::size_t count,
             double lateMs);
  void run(std::uint64_t origin);
  // Renders what the ticks so far have sent, up to the frame, once enough of it has gathered
  // (or always, with `now`).
  void renderSent(std::uint64_t frame, bool now);
  // False when the clock was killed before the host's go came.
  bool awaitGo();
  // Renders whole blocks up to the frame, each after the messages nearest to its start.
  void renderTo(std::uint64_t frame);

  std::unique_ptr<WavWriter> writer_;
  std::vector<float> left_, right_;    // the clock's only
  std::vector<std::int16_t> samples_;  // the clock's only
  int goFd_;  // -1: no go to wait for, or it has come; the clock's only once it runs
  std::mutex mutex_;
  std::condition_variable wake_;
  FrameQueue queue_;
  std::atomic<std::uint64_t> rendered_{0};  // frames in the file; written by the clock only
  // The clock, guarded by mutex_.
  std::thread clock_;
  std::uint32_t clockId_ = 0;
  std::uint32_t lastId_ = 0;
  bool stopped_ = true;
  bool ended_ = false;
  bool inTick_ = false;
  bool sentInTick_ = false;
  std::uint64_t tickFrame_ = 0;
  std::uint64_t periodFrames_ = 0;
  platform::TimerCallback callback_ = nullptr;
  void* user_ = nullptr;
};

}  // namespace synth
