// The audio and WAV outputs of the shared synthesizer, and the library's entry point.
#include "SynthPorts.h"

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <system_error>

#ifdef QMID_HAVE_ALSA
// The header leaves snd_lib_error_set_local outside its C linkage block.
extern "C" {
#include <alsa/error.h>
}
#endif

#include "CEdge.h"
#include "SynthLibrary.h"
#include "SynthLog.h"
#include "SynthMessages.h"

namespace synth {

namespace {

#ifdef QMID_HAVE_ALSA
// ALSA prints its own complaints to standard error; while a driver opens on this thread they
// become part of the reason instead.
__attribute__((format(printf, 5, 0))) void alsaToCapture(const char*, int, const char*, int,
                                                         const char* format, va_list arguments) {
  char text[256];
  std::vsnprintf(text, sizeof text, format, arguments);
  captureError(text);
}

class AlsaQuiet {
 public:
  AlsaQuiet() : previous_(snd_lib_error_set_local(&alsaToCapture)) {}
  ~AlsaQuiet() { snd_lib_error_set_local(previous_); }

 private:
  snd_local_error_handler_t previous_;
};
#else
struct AlsaQuiet {};
#endif

std::vector<std::string> audioDrivers() {
  std::vector<std::string> drivers;
  const char* chosen = std::getenv("QMID_AUDIO_DRIVER");
  if (chosen && *chosen) drivers.push_back(chosen);
  // Desktop sound servers (PipeWire too) take pulseaudio; jack is never tried unasked, since it
  // tries to start a server and stalls for seconds.
  for (const char* fallback : {"pulseaudio", "alsa"})
    if (drivers.empty() || drivers.front() != fallback) drivers.push_back(fallback);
  return drivers;
}

// Render blocks match the synthesizer's own block: a message applied between two blocks lands
// within half a block (0.73 ms) of its frame, and every write keeps the synthesizer's blocks
// aligned with the file's.
constexpr std::uint64_t kBlockFrames = 64;

// The longest single write: the synthesizer spreads a write's voices over its cores, which
// pays off only when each write covers many blocks. About 93 ms of sound.
constexpr std::uint64_t kWriteFrames = 64 * kBlockFrames;

std::uint64_t framesOf(double ms) { return static_cast<std::uint64_t>(std::llround(ms * kSampleRate / 1000)); }

// How long a driver may go without asking for frames before messages stop moving further ahead.
constexpr double kStallMs = 100;
// How often a closing port looks whether the device has reached the last message.
constexpr int kPlayOutPollMs = 5;
// How often a clock waiting for the host's go looks whether it was killed meanwhile.
constexpr int kGoPollMs = 10;

// The descriptor QMID_WAV_GO_FD names: -1 when unset, -2 with the reason when it names none.
int goDescriptor(std::string& why) {
  const char* text = std::getenv(WavPort::kGoVariable);
  if (!text || !*text) return -1;
  char* end = nullptr;
  errno = 0;
  const long fd = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || fd < 0 || fd > 1 << 20 ||
      fcntl(static_cast<int>(fd), F_GETFD) == -1) {
    why = std::string(WavPort::kGoVariable) + "=" + text + " is not an open file descriptor";
    return -2;
  }
  return static_cast<int>(fd);
}

std::int16_t toSample(float value) {
  if (value >= 1.0f) return 32767;
  if (value <= -1.0f) return -32767;
  return static_cast<std::int16_t>(std::lrint(value * 32767.0f));
}

}  // namespace

// --- audio device ---

std::unique_ptr<platform::MidiOutput> AudioPort::open(Lease lease, std::string& why) {
  fluid_settings_t* settings = Synthesizer::instance().settings();
  std::unique_ptr<AudioPort> port(new AudioPort(std::move(lease)));
  std::string reasons;
  for (const std::string& name : audioDrivers()) {
    LogCapture log;
    [[maybe_unused]] AlsaQuiet quiet;
    std::string reason;
    if (name == "pulseaudio") {
      port->setAhead(PulseStream::kBufferFrames, PulseStream::kWriteFrames);
      if ((port->pulse_ = PulseStream::open(&AudioPort::render, port.get(), reason))) return port;
    } else if (fluid_settings_setstr(settings, "audio.driver", name.c_str()) != FLUID_OK) {
      reason = "no such driver";
    } else {
      port->setAhead(kPeriods * kPeriodFrames, kPeriodFrames);
      if ((port->driver_ = new_fluid_audio_driver2(settings, &AudioPort::render, port.get())))
        return port;
      reason = log.first().empty() ? "cannot be opened" : log.first();
    }
    reasons += (reasons.empty() ? "" : "; ") + name + ": " + reason;
  }
  why = "no audio output could be opened (" + reasons + ")";
  return nullptr;
}

void AudioPort::setAhead(std::uint64_t frames, std::uint64_t perCallback) {
  aheadFrames_ = frames;
  clock_.setBufferFrames(frames - perCallback);
}

AudioPort::~AudioPort() {
  playOut();
  pulse_.reset();
  if (driver_) delete_fluid_audio_driver(driver_);
  silence(synth_);
}

int AudioPort::render(void* user, int frames, int effects, float* effectOut[], int outputs,
                      float* out[]) {
  auto& port = *static_cast<AudioPort*>(user);
  {
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(port.clockMutex_);
    port.clock_.asked(now, port.frames_, static_cast<std::uint64_t>(frames > 0 ? frames : 0));
  }
  for (int done = 0; done < frames;) {
    const int block = std::min(static_cast<int>(kBlockFrames), frames - done);
    port.queue_.applyBefore(port.synth_, port.frames_);
    // The drivers other than jack give no effect buffers: the effects are mixed into the dry.
    float* dry[2] = {out[0] + done, out[outputs > 1 ? 1 : 0] + done};
    float* wet[4] = {dry[0], dry[1], dry[0], dry[1]};
    float* fx[4] = {};
    for (int i = 0; i < effects && i < 4; ++i) fx[i] = effectOut[i] + done;
    const int result = effects > 0
                           ? fluid_synth_process(port.synth_, block, std::min(effects, 4), fx, 2, dry)
                           : fluid_synth_process(port.synth_, block, 4, wet, 2, dry);
    if (result != FLUID_OK) return result;
    done += block;
    port.frames_ += static_cast<std::uint64_t>(block);
  }
  return FLUID_OK;
}

void AudioPort::playOut() {
  std::uint64_t asked = 0;
  {
    std::lock_guard<std::mutex> lock(clockMutex_);
    if (!clock_.started()) return;
    asked = clock_.asked();
  }
  const std::uint64_t target = std::max(asked, queue_.latest()) + aheadFrames_;
  // Bounded by the device's progress rather than by a clock: a busy machine may be slow to get
  // there, a device that stopped asking gives up after a stall's length.
  Clock::time_point lastProgress = Clock::now();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kPlayOutPollMs));
    std::uint64_t now = 0;
    {
      std::lock_guard<std::mutex> lock(clockMutex_);
      now = clock_.asked();
    }
    if (now >= target) return;
    if (now != asked) {
      asked = now;
      lastProgress = Clock::now();
    } else if (Clock::now() - lastProgress > std::chrono::duration<double, std::milli>(kStallMs)) {
      return;
    }
  }
}

std::uint64_t AudioPort::frameFor(double lateMs) {
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> lock(clockMutex_);
  // Before the first callback, and for a message sent now, there is nothing to wait for.
  if (lateMs < 0 || !clock_.started()) return std::max(clock_.asked(), queue_.latest());
  const auto ahead =
      std::chrono::duration<double, std::milli>(platform::kScheduleLatencyMs - lateMs);
  const std::uint64_t frame =
      clock_.frameAt(now + std::chrono::duration_cast<Clock::duration>(ahead));
  // A driver that stalls does not push messages far ahead.
  return std::min(frame, clock_.asked() + framesOf(kStallMs + platform::kScheduleLatencyMs));
}

void AudioPort::shortMessage(std::uint32_t message) {
  queue_.push(frameFor(-1), FrameQueue::Kind::kShort, message, nullptr, 0);
}

void AudioPort::longMessage(const std::uint8_t* bytes, std::size_t count) {
  queue_.push(frameFor(-1), FrameQueue::Kind::kLong, 0, bytes, count);
}

void AudioPort::reset() { queue_.push(frameFor(-1), FrameQueue::Kind::kReset, 0, nullptr, 0); }

void AudioPort::scheduleShort(std::uint32_t message, double lateMs) {
  queue_.push(frameFor(lateMs), FrameQueue::Kind::kShort, message, nullptr, 0);
}

void AudioPort::scheduleLong(const std::uint8_t* bytes, std::size_t count, double lateMs) {
  queue_.push(frameFor(lateMs), FrameQueue::Kind::kLong, 0, bytes, count);
}

// --- the queue of the scheduling ports ---

void FrameQueue::push(std::uint64_t frame, Kind kind, std::uint32_t message,
                      const std::uint8_t* bytes, std::size_t count) {
  Pending pending{frame, kind, message, {}};
  if (bytes) pending.bytes.assign(bytes, bytes + count);
  std::lock_guard<std::mutex> lock(mutex_);
  latest_ = std::max(latest_, frame);
  const auto after = std::upper_bound(
      pending_.begin(), pending_.end(), frame,
      [](std::uint64_t at, const Pending& p) { return at < p.frame; });
  pending_.insert(after, std::move(pending));
}

std::uint64_t FrameQueue::latest() {
  std::lock_guard<std::mutex> lock(mutex_);
  return latest_;
}

std::uint64_t FrameQueue::earliest() {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_.empty() ? kNone : pending_.front().frame;
}

void FrameQueue::applyBefore(fluid_synth_t* synth, std::uint64_t blockStart) {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto end = pending_.begin();
      while (end != pending_.end() && end->frame < blockStart + kBlockFrames / 2 &&
             end - pending_.begin() < static_cast<std::ptrdiff_t>(kMostDueAtOnce))
        ++end;
      if (end == pending_.begin()) return;
      due_.assign(std::make_move_iterator(pending_.begin()), std::make_move_iterator(end));
      pending_.erase(pending_.begin(), end);
    }
    for (const Pending& p : due_) {
      switch (p.kind) {
        case Kind::kShort:
          playShort(synth, p.message);
          break;
        case Kind::kLong:
          playExclusive(synth, p.bytes.data(), p.bytes.size());
          break;
        case Kind::kReset:
          silence(synth);
          break;
      }
    }
    due_.clear();
  }
}

// --- WAV file ---

std::unique_ptr<platform::MidiOutput> WavPort::open(Lease lease, const std::string& path,
                                                    std::string& why) {
  const int goFd = goDescriptor(why);
  if (goFd == -2) return nullptr;
  std::unique_ptr<WavWriter> writer =
      WavWriter::open(path, static_cast<std::uint32_t>(kSampleRate), why);
  if (!writer) return nullptr;
  return std::unique_ptr<platform::MidiOutput>(
      new WavPort(std::move(lease), std::move(writer), goFd));
}

WavPort::WavPort(Lease lease, std::unique_ptr<WavWriter> writer, int goFd)
    : SynthPort(std::move(lease)),
      writer_(std::move(writer)),
      left_(kWriteFrames),
      right_(kWriteFrames),
      goFd_(goFd) {
  samples_.reserve(2 * kWriteFrames);
}

WavPort::~WavPort() {
  std::uint32_t id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = clockId_;
  }
  kill(id);
  if (clock_.joinable()) clock_.join();
  writer_.reset();
}

std::uint64_t WavPort::frameFor(double lateMs) {
  // Inside a tick "now" is one tick after the tick's moment; outside, after all that is queued.
  if (!inTick_) return std::max(rendered_.load(), queue_.latest());
  const std::uint64_t now = tickFrame_ + framesOf(platform::kScheduleLatencyMs);
  if (lateMs <= 0) return now;
  const std::uint64_t late = framesOf(lateMs);
  return late < now ? now - late : 0;
}

void WavPort::queue(Kind kind, std::uint32_t message, const std::uint8_t* bytes, std::size_t count,
                    double lateMs) {
  std::uint64_t frame;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    frame = frameFor(lateMs);
    sentInTick_ = sentInTick_ || inTick_;
  }
  queue_.push(frame, kind, message, bytes, count);
}

void WavPort::shortMessage(std::uint32_t message) { queue(Kind::kShort, message, nullptr, 0, -1); }

void WavPort::longMessage(const std::uint8_t* bytes, std::size_t count) {
  queue(Kind::kLong, 0, bytes, count, -1);
}

void WavPort::reset() { queue(Kind::kReset, 0, nullptr, 0, -1); }

void WavPort::scheduleShort(std::uint32_t message, double lateMs) {
  queue(Kind::kShort, message, nullptr, 0, lateMs);
}

void WavPort::scheduleLong(const std::uint8_t* bytes, std::size_t count, double lateMs) {
  queue(Kind::kLong, 0, bytes, count, lateMs);
}

void WavPort::songEnded() {
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
}

std::uint32_t WavPort::start(std::uint32_t periodMs, platform::TimerCallback callback, void* user) {
  if (periodMs == 0 || !callback) return 0;
  std::unique_lock<std::mutex> lock(mutex_);
  if (!stopped_) return 0;  // one clock at a time
  if (clock_.joinable()) {
    lock.unlock();
    clock_.join();  // a clock that killed itself from its own tick
    lock.lock();
  }
  callback_ = callback;
  user_ = user;
  periodFrames_ = framesOf(periodMs);
  stopped_ = false;
  ended_ = false;
  clockId_ = ++lastId_ == 0 ? ++lastId_ : lastId_;
  try {
    clock_ = std::thread(&WavPort::run, this, std::max(rendered_.load(), queue_.latest()));
  } catch (const std::system_error&) {
    stopped_ = true;
    clockId_ = 0;
    return 0;
  }
  return clockId_;
}

void WavPort::kill(std::uint32_t id) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (id == 0 || id != clockId_) return;
    stopped_ = true;
    clockId_ = 0;
  }
  wake_.notify_all();
  if (clock_.get_id() == std::this_thread::get_id()) return;  // from its own tick
  if (clock_.joinable()) clock_.join();
}

bool WavPort::awaitGo() {
  while (goFd_ >= 0) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopped_) return false;
    }
    pollfd go{goFd_, POLLIN, 0};
    // Data, a hang-up, an error or a descriptor the host has closed: each is its go, since
    // none of them can turn into a later one; so is a poll that fails.
    const int ready = poll(&go, 1, kGoPollMs);
    if (ready > 0 || (ready < 0 && errno != EINTR)) goFd_ = -1;
  }
  return true;
}

void WavPort::run(std::uint64_t origin) {
  if (!awaitGo()) return;
  int idle = 0;
  const auto period = std::chrono::milliseconds(periodFrames_ * 1000 / static_cast<std::uint64_t>(kSampleRate));
  // Every frame before this one has all its messages: the ticks so far place none earlier.
  std::uint64_t sent = origin;
  for (std::uint64_t n = 1;; ++n) {
    platform::TimerCallback callback;
    void* user;
    std::uint64_t tickFrame;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopped_) break;
      // The tick of a real timer comes one period after its start, and so does this one.
      tickFrame = tickFrame_ = origin + n * periodFrames_;
      inTick_ = true;
      sentInTick_ = false;
      callback = callback_;
      user = user_;
    }
    callback(user);
    bool ended;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      inTick_ = false;
      ended = ended_;
      idle = sentInTick_ ? 0 : idle + 1;
      if (idle > kIdleTicks) wake_.wait_for(lock, period, [this] { return stopped_; });
    }
    // Everything this tick sent is stamped at most one period after it.
    sent = tickFrame + periodFrames_;
    if (!ended) {
      // An idle clock keeps real time: its file grows as it goes.
      renderSent(sent, idle > kIdleTicks);
      continue;
    }
    // The song is over: what still sounds goes into the file, then the clock waits to be killed.
    renderTo(sent + kTailFrames);
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return stopped_; });
    return;
  }
  // Killed: the file holds all that the ticks sent, as it would had each been rendered at once.
  renderTo(sent);
}

void WavPort::renderSent(std::uint64_t frame, bool now) {
  if (now || frame >= rendered_.load() + kWriteFrames) renderTo(frame);
}

void WavPort::renderTo(std::uint64_t frame) {
  std::uint64_t at = rendered_.load();
  while (at + kBlockFrames <= frame) {
    queue_.applyBefore(synth_, at);
    // One write runs up to the block nearest the next message, so every message still falls
    // between the blocks it fell between when each block was a write of its own.
    std::uint64_t end = std::min(frame - (frame - at) % kBlockFrames, at + kWriteFrames);
    const std::uint64_t next = queue_.earliest();
    if (next != FrameQueue::kNone && next + kBlockFrames / 2 >= at)
      end = std::min(end, at + (next + kBlockFrames / 2 - at) / kBlockFrames * kBlockFrames);
    if (end == at) continue;  // a message that came meanwhile is due at this very block
    const int frames = static_cast<int>(end - at);
    fluid_synth_write_float(synth_, frames, left_.data(), 0, 1, right_.data(), 0, 1);
    samples_.clear();
    for (int i = 0; i < frames; ++i) {
      samples_.push_back(toSample(left_[static_cast<std::size_t>(i)]));
      samples_.push_back(toSample(right_[static_cast<std::size_t>(i)]));
    }
    writer_->append(samples_.data(), samples_.size());
    at = end;
    rendered_ = at;
  }
}

std::unique_ptr<platform::MidiOutput> openPort(const char* wavPath, std::string& why) {
  Lease lease = Lease::take(why, wavPath != nullptr);
  if (!lease) return nullptr;
  return wavPath ? WavPort::open(std::move(lease), wavPath, why)
                 : AudioPort::open(std::move(lease), why);
}

}  // namespace synth

extern "C" __attribute__((visibility("default"))) platform::MidiOutput* qmidSynthOpen(
    const char* wavPath, char* why, std::size_t whySize) {
  const auto explain = [why, whySize](const char* reason) -> platform::MidiOutput* {
    if (why && whySize > 0) std::snprintf(why, whySize, "%s", reason);
    return nullptr;
  };
  return cedge::guardWith(
      [&] {
        std::string reason;
        if (std::unique_ptr<platform::MidiOutput> port = synth::openPort(wavPath, reason))
          return port.release();
        return explain(reason.c_str());
      },
      [&](const cedge::Thrown& thrown) { return explain(thrown.what); });
}
