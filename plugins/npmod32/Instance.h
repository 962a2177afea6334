// One plug-in instance: a loaded module, its render thread and its audio sink.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>

#include "AudioSink.h"
#include "Params.h"
#include "Settings.h"
#include "npmod32.h"

namespace openmpt {
class module;
}

namespace npmod32 {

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
  Room waitForRoom(RenderState& state);
  Chunk decodeChunk(RenderState& state);
  void queueChunk(RenderState& state, const Chunk& chunk);
  bool drainAtEnd(RenderState& state, std::uint64_t generation);
  void notifyEnd();

  void halt();  // joins the render thread; the sink keeps what it holds
  // Sleeps on wake_ with sinkMx_ held by `lock`, until a stop request or `frames` have played.
  void sleepFor(std::unique_lock<std::mutex>& lock, std::int64_t frames);
  void applyRenderSettings(openmpt::module& module) const;

  const Params params_;
  const Settings settings_;
  const int rate_;
  const int chunkFrames_;
  const std::int64_t leadFrames_;
  void* window_ = nullptr;

  std::ostream quietLog_{nullptr};  // the decoder's messages go nowhere; outlives module_
  std::mutex decoderMx_;
  std::unique_ptr<openmpt::module> module_;
  bool loaded_ = false;
  double duration_ = 0;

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
  bool stopRequested_ = false;
  std::condition_variable wake_;  // the render thread's sleep, cut short by a stop request

  std::thread thread_;
  std::atomic<bool> playing_{false};

  std::mutex callbackMx_;
  ModPlugCallback callback_ = nullptr;
  void* callbackUser_ = nullptr;
};

}  // namespace npmod32
