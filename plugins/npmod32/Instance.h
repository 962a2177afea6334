// One plug-in instance: a loaded module, its render thread and its audio sink.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "AudioSink.h"
#include "Params.h"
#include "RegularFile.h"
#include "Settings.h"
#include "npmod32.h"

namespace openmpt {
class module;
}

namespace npmod32 {

// The largest module file that is read; a file over it is refused unread.
using common::kMaxModuleBytes;

// Reads a module file whole: false, with the reason in why, for anything but a non-empty
// regular file of at most kMaxModuleBytes (pipes and devices are never read from).
bool readModuleFile(const char* path, std::vector<char>& bytes, std::string& why);

// Called from one host thread at a time; a render thread decodes while playing.
//
// Locks, always taken in this order and never the other way round:
//   1. decoderMx_   the decoder (module_), held only around calls into it;
//   2. sinkMx_      the sink, the position marks and the stop request: the render thread
//                   checks for a stop, reads how full the sink is and sleeps on wake_ in one
//                   hold of it;
//   3. callbackMx_  the end callback, a leaf: nothing is taken or called while it is held.
// generation_ is written holding both 1 and 2, so either one suffices to read it. The render
// thread never sleeps holding decoderMx_, and positionSeconds() takes sinkMx_ only, so the
// position answers while a chunk decodes.
class Instance {
 public:
  Instance(const Params& params, const Settings& settings);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  bool load(const char* path);
  void setWindow(void* window) { window_ = window; }
  bool play();
  bool stop();
  bool isReady() const { return loaded_; }
  bool isPlaying() const { return playing_.load(); }
  double durationSeconds() const { return duration_; }
  double positionSeconds();
  bool seek(double seconds);
  void setCallback(ModPlugCallback callback, void* user);

 private:
  struct RenderState;
  struct Chunk;
  enum class Room { Stop, Slept, Free };

  // The render thread: decode a chunk whenever the sink has room for it, then play out.
  void render();
  // Waits for the sink's go, if it names one; false when a stop came first.
  bool awaitGo();
  Room waitForRoom(RenderState& state);
  Chunk decodeChunk(RenderState& state);
  bool queueChunk(RenderState& state, const Chunk& chunk);  // false once the sink is full
  bool drainAtEnd(RenderState& state, std::uint64_t generation);
  void notifyEnd();

  void halt();  // joins the render thread; the sink keeps what it holds
  // Sleeps on wake_ with sinkMx_ held by `lock`, until a stop request or `frames` have played.
  void sleepFor(std::unique_lock<std::mutex>& lock, std::int64_t frames);
  void applyRenderSettings(openmpt::module& module) const;
  std::unique_ptr<openmpt::module> openModule();  // a decoder at the start of bytes_
  void toSamples(const float* in, std::int16_t* out, std::size_t count);  // decoderMx_ held

  const Params params_;
  const Settings settings_;
  const int rate_;
  const int chunkFrames_;
  const std::int64_t leadFrames_;
  void* window_ = nullptr;

  std::ostream quietLog_{nullptr};  // the decoder's messages go nowhere; outlives module_
  std::vector<char> bytes_;  // the module file, for the fresh decoder of every seek
  std::mutex decoderMx_;
  std::unique_ptr<openmpt::module> module_;
  bool loaded_ = false;
  double duration_ = 0;
  static constexpr std::uint64_t kDitherSeed = 0x9E3779B97F4A7C15ull;
  std::uint64_t dither_ = kDitherSeed;  // the dither's generator, with the decoder's lock

  // Guarded by sinkMx_: the sink; what has been sent to it since the last seek, so that the
  // position is that of what is being heard, not of what was decoded ahead; the stop request.
  std::mutex sinkMx_;
  std::unique_ptr<AudioSink> sink_;
  struct Mark {
    std::int64_t endFrame;  // counted from the last seek
    double seconds;         // the decoder's position after that frame
  };
  double anchorSeconds_ = 0;  // where the last seek landed
  std::int64_t framesSinceAnchor_ = 0;
  std::deque<Mark> marks_;
  std::uint64_t generation_ = 0;  // bumped by every seek, under both locks
  bool goSeen_ = false;           // the render threads', one after another
  bool stopRequested_ = false;
  std::condition_variable wake_;  // the render thread's sleep, cut short by a stop request

  std::thread thread_;
  std::atomic<bool> playing_{false};

  std::mutex callbackMx_;
  ModPlugCallback callback_ = nullptr;
  void* callbackUser_ = nullptr;
};

}  // namespace npmod32
