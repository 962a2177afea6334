// Playback of one module: decoding on a render thread that keeps the sink about 100 ms ahead
// and sleeps in between, so that Stop, Seek and the position answer at once. A sink that hears
// at once (a WAV file) is never ahead, so the thread decodes without sleeping.
#include "Instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libopenmpt/libopenmpt.hpp>
#include <map>
#include <new>
#include <vector>

namespace npmod32 {

using Clock = std::chrono::steady_clock;

namespace {

// Closes a descriptor on every way out.
struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// Only a regular file of at most kMaxModuleBytes is read, judged on the opened descriptor: a
// pipe, a device or a huge file is refused before anything is read. O_NONBLOCK keeps the open
// of a pipe without a writer from waiting.
bool readModuleFile(const char* path, std::vector<char>& bytes, std::string& why) {
  bytes.clear();
  const FileDescriptor file{::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) {
    why = std::strerror(errno);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    why = "a folder, not a file";
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    why = "not a regular file";
    return false;
  }
  if (info.st_size == 0) {
    why = "an empty file";
    return false;
  }
  if (info.st_size > kMaxModuleBytes) {
    why = "larger than " + std::to_string(kMaxModuleBytes >> 20) + " MiB, the most a module may be";
    return false;
  }
  // The file may change while it is read: never past the cap, whatever fstat said.
  bytes.resize(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(file.fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      why = std::strerror(errno);
      return false;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  if (bytes.empty()) {
    why = "an empty file";
    return false;
  }
  return true;
}

Instance::Instance(const Params& params, const Settings& settings)
    : params_(params),
      settings_(settings),
      rate_(static_cast<int>(settings.mixingRate)),
      chunkFrames_(std::max(256, rate_ / 50)),
      leadFrames_(5 * static_cast<std::int64_t>(chunkFrames_)) {}

Instance::~Instance() {
  halt();
  std::lock_guard<std::mutex> lock(sinkMx_);
  sink_.reset();
}

void Instance::halt() {
  {
    std::lock_guard<std::mutex> lock(sinkMx_);
    stopRequested_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(sinkMx_);
  stopRequested_ = false;
  playing_ = false;
}

void Instance::applyRenderSettings(openmpt::module& module) const {
  const std::uint32_t q = settings_.quality;
  module.set_render_param(openmpt::module::RENDER_VOLUMERAMPING_STRENGTH, q & 0x01 ? -1 : 0);
  module.set_render_param(openmpt::module::RENDER_INTERPOLATIONFILTER_LENGTH, q & 0x02 ? 8 : 2);
  module.ctl_set_boolean("render.resampler.emulate_amiga", (q & 0x08) != 0);
  module.set_render_param(openmpt::module::RENDER_STEREOSEPARATION_PERCENT, q & 0x10 ? 100 : 50);
  // The decoder's own dither draws on a seed of its own, so that no two renders are alike; the
  // float output is dithered here instead (toSamples).
  module.ctl_set_integer("dither", 0);
  if (params_.volume > 0) {
    const double millibel = 2000.0 * std::log10(params_.volume / 100.0);
    module.set_render_param(openmpt::module::RENDER_MASTERGAIN_MILLIBEL,
                            static_cast<std::int32_t>(std::lround(millibel)));
  }
}

std::unique_ptr<openmpt::module> Instance::openModule() {
  const std::map<std::string, std::string> ctls{{"play.at_end", "stop"}, {"seek.sync_samples", "1"}};
  auto module = std::make_unique<openmpt::module>(bytes_, quietLog_, ctls);
  module->set_repeat_count(0);  // looping restarts by hand, so that positions stay in the song
  applyRenderSettings(*module);
  return module;
}

bool Instance::load(const char* path) {
  halt();
  {
    std::lock_guard<std::mutex> lock(sinkMx_);
    if (sink_) sink_->pause();
  }
  {
    std::lock_guard<std::mutex> lock(decoderMx_);
    module_.reset();
  }
  loaded_ = false;
  duration_ = 0;

  std::string why;
  if (!readModuleFile(path, bytes_, why)) {
    std::fprintf(stderr, "npmod32: cannot load %s: %s\n", path, why.c_str());
    return false;
  }
  std::unique_ptr<openmpt::module> module;
  try {
    module = openModule();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    std::fprintf(stderr, "npmod32: cannot load %s: not a module the decoder knows\n", path);
    std::vector<char>().swap(bytes_);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(decoderMx_);
    module_ = std::move(module);
    duration_ = module_->get_duration_seconds();
    dither_ = kDitherSeed;
    std::lock_guard<std::mutex> sinkLock(sinkMx_);
    ++generation_;
    if (sink_) sink_->clear();
    anchorSeconds_ = 0;
    framesSinceAnchor_ = 0;
    marks_.clear();
  }
  loaded_ = true;
  if (params_.autostart) play();
  return true;
}

bool Instance::play() {
  if (!loaded_) return false;
  if (playing_) return true;
  halt();  // a thread that ended with the module
  if (!sink_) {
    std::string error;
    auto sink = openAudioSink(std::getenv("QMOD_AUDIO"), rate_, error);
    if (!sink) {
      std::fprintf(stderr, "npmod32: %s\n", error.c_str());
      return false;
    }
    std::lock_guard<std::mutex> lock(sinkMx_);
    sink_ = std::move(sink);
  }
  playing_ = true;
  try {
    thread_ = std::thread(&Instance::render, this);
  } catch (...) {
    playing_ = false;
    throw;
  }
  return true;
}

bool Instance::stop() {
  if (!loaded_) return false;
  halt();
  std::lock_guard<std::mutex> lock(sinkMx_);
  if (sink_) sink_->pause();
  return true;
}

// A seek starts a fresh decoder at the landing: one that seeks keeps a decaying trace of what
// it played before in its mixer, so the render after a seek would depend on where it came from.
bool Instance::seek(double seconds) {
  if (!loaded_) return false;
  seconds = std::clamp(seconds, 0.0, duration_);
  std::unique_ptr<openmpt::module> fresh = openModule();
  const double landed = fresh->set_position_seconds(seconds);
  {
    std::lock_guard<std::mutex> lock(decoderMx_);
    module_.swap(fresh);
    dither_ = kDitherSeed;  // a render from here is the same as every other one from here
    std::lock_guard<std::mutex> sinkLock(sinkMx_);
    ++generation_;
    if (sink_) sink_->clear();
    anchorSeconds_ = landed;
    framesSinceAnchor_ = 0;
    marks_.clear();
  }
  return true;  // the old decoder goes here, outside the locks
}

double Instance::positionSeconds() {
  if (!loaded_) return 0;
  std::lock_guard<std::mutex> lock(sinkMx_);
  const std::int64_t pending = sink_ ? sink_->pendingFrames() : 0;
  const std::int64_t heard = std::max<std::int64_t>(0, framesSinceAnchor_ - pending);
  while (marks_.size() > 1 && marks_.front().endFrame < heard) marks_.pop_front();
  double seconds = anchorSeconds_;
  if (!marks_.empty() && marks_.front().endFrame >= heard)
    seconds = marks_.front().seconds - static_cast<double>(marks_.front().endFrame - heard) / rate_;
  else if (!marks_.empty())
    seconds = marks_.back().seconds;
  return std::clamp(seconds, 0.0, duration_);
}

void Instance::setCallback(ModPlugCallback callback, void* user) {
  std::lock_guard<std::mutex> lock(callbackMx_);
  callback_ = callback;
  callbackUser_ = user;
}

// What the render thread carries from one chunk to the next.
struct Instance::RenderState {
  explicit RenderState(int chunkFrames)
      : decoded(2 * static_cast<std::size_t>(chunkFrames)),
        buffer(2 * static_cast<std::size_t>(chunkFrames)) {}
  std::vector<float> decoded;
  std::vector<std::int16_t> buffer;
  // The sink starts once it holds the full lead: a device started empty pads with silence,
  // which delays everything after it by an amount nobody can measure.
  bool started = false;
  bool restarted = false;  // looping, and nothing decoded since the restart
  bool draining = false;
  Clock::time_point drainDeadline{};
};

struct Instance::Chunk {
  std::size_t frames = 0;
  bool restarted = false;  // the decoder went back to the start: nothing to queue
  double seconds = 0;      // the decoder's position after the chunk
  std::uint64_t generation = 0;
};

void Instance::sleepFor(std::unique_lock<std::mutex>& lock, std::int64_t frames) {
  const auto micros = std::max<std::int64_t>(1000, frames * 1000000 / rate_);
  wake_.wait_for(lock, std::chrono::microseconds(micros), [this] { return stopRequested_; });
}

bool Instance::awaitGo() {
  // How often a thread waiting for the go looks whether it was stopped meanwhile.
  constexpr int kGoPollMs = 10;
  while (!goSeen_) {
    int fd;
    {
      std::lock_guard<std::mutex> lock(sinkMx_);
      if (stopRequested_) return false;
      fd = sink_->goDescriptor();
    }
    if (fd < 0) break;
    pollfd go{fd, POLLIN, 0};
    // Data, a hang-up, an error, a closed descriptor or a failing poll: none can become a later
    // go, so each is the go.
    const int ready = poll(&go, 1, kGoPollMs);
    if (ready > 0 || (ready < 0 && errno != EINTR)) break;
  }
  goSeen_ = true;
  return true;
}

void Instance::render() {
  RenderState state(chunkFrames_);
  try {
    if (!awaitGo()) return;
    for (;;) {
      const Room room = waitForRoom(state);
      if (room == Room::Stop) return;
      if (room == Room::Slept) continue;
      const Chunk chunk = decodeChunk(state);
      if (chunk.restarted) continue;
      if (chunk.frames > 0) {
        if (!queueChunk(state, chunk)) {
          playing_ = false;  // the sink is full: that is the end of what can be played
          break;
        }
      } else if (drainAtEnd(state, chunk.generation)) {
        break;
      }
    }
  } catch (...) {
    playing_ = false;  // a decoder failure ends playback as the end of the module would
    return;
  }
  notifyEnd();
}

// Keeps the sink about leadFrames_ ahead of what is heard: sleeps while it is fuller than that.
Instance::Room Instance::waitForRoom(RenderState& state) {
  std::unique_lock<std::mutex> lock(sinkMx_);
  if (stopRequested_) return Room::Stop;
  const std::int64_t pending = sink_->pendingFrames();
  if (pending < leadFrames_) return Room::Free;
  if (!state.started) {
    sink_->start();
    state.started = true;
  }
  sleepFor(lock, pending - leadFrames_ + chunkFrames_);
  return Room::Slept;
}

Instance::Chunk Instance::decodeChunk(RenderState& state) {
  Chunk chunk;
  std::lock_guard<std::mutex> lock(decoderMx_);
  chunk.frames = module_->read_interleaved_stereo(rate_, static_cast<std::size_t>(chunkFrames_),
                                                  state.decoded.data());
  if (chunk.frames == 0 && params_.loop && !state.restarted) {
    module_->set_position_seconds(0);
    state.restarted = chunk.restarted = true;
    return chunk;
  }
  state.restarted = false;
  toSamples(state.decoded.data(), state.buffer.data(), 2 * chunk.frames);
  chunk.seconds = module_->get_position_seconds();
  chunk.generation = generation_;
  return chunk;
}

// 16-bit samples from the decoder's floats (full scale 1.0), with triangular dither of one
// step when the quality asks for it. The noise comes from a fixed sequence that restarts at
// every load and seek, so a render depends on nothing but the module and the calls made.
void Instance::toSamples(const float* in, std::int16_t* out, std::size_t count) {
  const bool dither = (settings_.quality & 0x20) != 0;
  for (std::size_t i = 0; i < count; ++i) {
    double value = static_cast<double>(in[i]) * 32768.0;
    if (dither) {
      dither_ = dither_ * 6364136223846793005ull + 1442695040888963407ull;
      const auto a = static_cast<double>(dither_ >> 40) / 16777216.0;  // 24 bits, [0, 1)
      const auto b = static_cast<double>((dither_ >> 16) & 0xFFFFFF) / 16777216.0;
      value += a - b;
    }
    const double rounded = std::isfinite(value) ? std::nearbyint(value) : 0.0;
    out[i] = static_cast<std::int16_t>(std::clamp(rounded, -32768.0, 32767.0));
  }
}

bool Instance::queueChunk(RenderState& state, const Chunk& chunk) {
  state.draining = false;
  if (params_.volume == 0) std::fill(state.buffer.begin(), state.buffer.end(), std::int16_t{0});
  std::lock_guard<std::mutex> lock(sinkMx_);
  if (chunk.generation != generation_) return true;  // a seek came in between: the chunk is stale
  sink_->write(state.buffer.data(), chunk.frames);
  framesSinceAnchor_ += static_cast<std::int64_t>(chunk.frames);
  marks_.push_back({framesSinceAnchor_, chunk.seconds});
  if (marks_.size() > 256) marks_.pop_front();
  return !sink_->full();
}

// The decoder is at the end: playing lasts until the sink has played out what it holds
// (bounded, in case a device stops consuming). True once it has.
bool Instance::drainAtEnd(RenderState& state, std::uint64_t generation) {
  std::unique_lock<std::mutex> lock(sinkMx_);
  if (generation != generation_) return false;  // a seek: decode from where it landed
  if (!state.started) {
    sink_->start();
    state.started = true;
  }
  const std::int64_t pending = sink_->pendingFrames();
  const auto now = Clock::now();
  if (!state.draining) {
    state.draining = true;
    state.drainDeadline =
        now + std::chrono::microseconds(pending * 1000000 / rate_) + std::chrono::seconds(1);
  }
  if (pending <= 0 || now >= state.drainDeadline) {
    playing_ = false;
    return true;
  }
  sleepFor(lock, pending);
  return false;
}

void Instance::notifyEnd() {
  ModPlugCallback callback;
  void* user;
  {
    std::lock_guard<std::mutex> lock(callbackMx_);
    callback = callback_;
    user = callbackUser_;
  }
  if (callback) callback(user, NPMOD32_EVENT_END);
}

}  // namespace npmod32
