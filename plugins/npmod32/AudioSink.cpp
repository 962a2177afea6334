// The three sinks. The null sink paces itself on a steady clock, so that a module takes as long
// to play as it does on a device and positions mean the same; the WAV sink renders on song time.
#include "AudioSink.h"

#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>

#ifdef NPMOD32_HAVE_ALSA
// The header leaves snd_lib_error_set_local outside its C linkage block.
extern "C" {
#include <alsa/error.h>
}
#endif

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "WavLayout.h"

// A WAV file may reach 4 GiB on a 32-bit build too.
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");

namespace npmod32 {
namespace {

using Clock = std::chrono::steady_clock;

// Frames "heard" by a virtual device that consumes at the sample rate while started.
class PacedClock {
 public:
  explicit PacedClock(int rate) : rate_(rate) {}

  std::int64_t pending() { return written_ - consumed(); }
  void wrote(std::size_t count) {
    consumed();  // an underrun restarts the clock here rather than crediting the gap
    written_ += static_cast<std::int64_t>(count);
  }
  void start() {
    if (running_) return;
    since_ = Clock::now();
    running_ = true;
  }
  void pause() {
    if (!running_) return;
    base_ = consumed();
    running_ = false;
  }
  void clear() {
    base_ = written_;
    since_ = Clock::now();
  }

 private:
  std::int64_t consumed() {
    if (!running_) return base_;
    const auto now = Clock::now();
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(now - since_).count();
    const std::int64_t c = base_ + elapsed * rate_ / 1000000;
    if (c < written_) return c;
    base_ = written_;
    since_ = now;
    return written_;
  }

  std::int64_t rate_;
  std::int64_t written_ = 0;
  std::int64_t base_ = 0;  // consumed frames at since_
  bool running_ = false;
  Clock::time_point since_{};
};

class NullSink : public AudioSink {
 public:
  explicit NullSink(int rate) : clock_(rate) {}
  void write(const std::int16_t*, std::size_t count) override { clock_.wrote(count); }
  std::int64_t pendingFrames() override { return clock_.pending(); }
  void start() override { clock_.start(); }
  void pause() override { clock_.pause(); }
  void clear() override { clock_.clear(); }

 private:
  PacedClock clock_;
};

// 16-bit stereo PCM, rendered on song time: the file is the listener, and it hears every frame
// the moment it is written, so nothing is pending and the render runs as fast as it decodes.
// The header is rewritten at every pause and at the end, so that a file being played is
// complete whenever playback is halted.
class WavSink : public AudioSink {
 public:
  WavSink(std::FILE* file, int rate, int goFd) : file_(file), rate_(rate), goFd_(goFd) {
    writeHeader();
  }
  ~WavSink() override {
    writeHeader();
    std::fclose(file_);
  }
  void write(const std::int16_t* frames, std::size_t count) override {
    // The header's sizes are 32 bits: the file ends there, as a module's end would.
    const std::size_t fit = wav::framesThatFit(dataBytes_, count);
    if (fit < count) full_ = true;
    // Sample bytes are written as the host holds them: little-endian on every target we build.
    // Only what was written counts, so that the header and the next write agree with the file.
    dataBytes_ += wav::kFrameBytes * std::fwrite(frames, wav::kFrameBytes, fit, file_);
  }
  std::int64_t pendingFrames() override { return 0; }
  void start() override {}
  void pause() override { writeHeader(); }
  void clear() override {}
  bool full() override { return full_; }
  int goDescriptor() const override { return goFd_; }

 private:
  // Positions past 2 GiB do not fit a 32-bit long (ftell), so the end of the samples is
  // known from what was written and reached with a 64-bit seek.
  void writeHeader() {
    const auto h = wav::header(dataBytes_, static_cast<std::uint32_t>(rate_));
    std::fseek(file_, 0, SEEK_SET);
    std::fwrite(h.data(), 1, h.size(), file_);
    fseeko(file_, static_cast<off_t>(wav::endOfData(dataBytes_)), SEEK_SET);
    std::fflush(file_);
  }

  std::FILE* file_;
  int rate_;
  int goFd_;
  std::uint64_t dataBytes_ = 0;
  bool full_ = false;
};

class DeviceSink : public AudioSink {
 public:
  explicit DeviceSink(SDL_AudioDeviceID device) : device_(device) {}
  ~DeviceSink() override {
    SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  void write(const std::int16_t* frames, std::size_t count) override {
    SDL_QueueAudio(device_, frames, static_cast<Uint32>(count * 4));
  }
  std::int64_t pendingFrames() override { return SDL_GetQueuedAudioSize(device_) / 4; }
  void start() override { SDL_PauseAudioDevice(device_, 0); }
  void pause() override { SDL_PauseAudioDevice(device_, 1); }
  void clear() override { SDL_ClearQueuedAudio(device_); }

 private:
  SDL_AudioDeviceID device_;
};

// SDL keeps per-thread data (its error text) that no call frees; if the library went away
// with the plug-in, that data would be lost at every Close. Once used, it stays loaded.
void keepSdlLoaded() {
  static const bool pinned = [] {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&SDL_InitSubSystem), &info) || !info.dli_fname)
      return false;
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
  }();
  (void)pinned;
}

#ifdef NPMOD32_HAVE_ALSA
// ALSA prints about ten lines of its own when there is no sound card; while the device opens on
// this thread they go nowhere, and SDL's error says what failed in the one line.
__attribute__((format(printf, 5, 0))) void alsaQuietly(const char*, int, const char*, int,
                                                       const char*, va_list) {}

class AlsaQuiet {
 public:
  AlsaQuiet() : previous_(snd_lib_error_set_local(&alsaQuietly)) {}
  ~AlsaQuiet() { snd_lib_error_set_local(previous_); }
  AlsaQuiet(const AlsaQuiet&) = delete;
  AlsaQuiet& operator=(const AlsaQuiet&) = delete;

 private:
  snd_local_error_handler_t previous_;
};
#else
struct AlsaQuiet {};
#endif

std::unique_ptr<AudioSink> openDevice(const std::string&, int rate, std::string& error) {
  keepSdlLoaded();
  [[maybe_unused]] AlsaQuiet quiet;
  // Reference-counted: a host that uses SDL itself keeps its audio subsystem.
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    error = std::string("cannot start SDL audio: ") + SDL_GetError();
    return nullptr;
  }
  SDL_AudioSpec want{};
  want.freq = rate;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  Uint16 samples = 256;
  while (samples < 4096 && samples * 40 < rate) samples = static_cast<Uint16>(samples * 2);
  want.samples = samples;  // about 25 ms
  // No allowed changes: SDL converts to whatever the device really takes.
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
  if (device == 0) {
    error = std::string("cannot open the audio device: ") + SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  return std::make_unique<DeviceSink>(device);
}

std::unique_ptr<AudioSink> openWav(const std::string& path, int rate, std::string& error) {
  if (path.empty()) {
    error = "wav needs a file name (wav:PATH)";
    return nullptr;
  }
  int goFd = -1;
  if (const char* go = std::getenv("QMOD_WAV_GO_FD"); go && *go) {
    char* end = nullptr;
    errno = 0;
    const long fd = std::strtol(go, &end, 10);
    if (errno != 0 || *end != '\0' || fd < 0 || fd > 1 << 20 ||
        fcntl(static_cast<int>(fd), F_GETFD) == -1) {
      error = std::string("QMOD_WAV_GO_FD=") + go + " is not an open file descriptor";
      return nullptr;
    }
    goFd = static_cast<int>(fd);
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<WavSink>(file, rate, goFd);
}

std::unique_ptr<AudioSink> openNull(const std::string&, int rate, std::string&) {
  return std::make_unique<NullSink>(rate);
}

struct SinkEntry {
  const char* name;
  const char* usage;  // how the name is written, for messages
  bool takesArgument;
  std::unique_ptr<AudioSink> (*open)(const std::string& argument, int rate, std::string& error);
};

const SinkEntry kSinks[] = {
    {"device", "device", false, openDevice},
    {"wav", "wav:PATH", true, openWav},
    {"null", "null", false, openNull},
};

}  // namespace

std::unique_ptr<AudioSink> openAudioSink(const char* choice, int rate, std::string& error) {
  const std::string text = choice && *choice ? choice : "device";
  const auto colon = text.find(':');
  const std::string name = text.substr(0, colon);
  for (const SinkEntry& e : kSinks) {
    if (name != e.name || (colon != std::string::npos) != e.takesArgument) continue;
    return e.open(colon == std::string::npos ? std::string() : text.substr(colon + 1), rate, error);
  }
  error = "unknown QMOD_AUDIO \"" + text + "\"; this build has:";
  const char* separator = " ";
  for (const SinkEntry& e : kSinks) {
    error += separator;
    error += e.usage;
    separator = ", ";
  }
  return nullptr;
}

}  // namespace npmod32
