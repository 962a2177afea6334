// The synthesizer's stream to a PulseAudio server (PipeWire's too), in place of the
// synthesizer's own driver for it.
#pragma once

#include <fluidsynth.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

struct pa_context;
struct pa_mainloop_api;
struct pa_stream;
struct pa_threaded_mainloop;
struct pa_time_event;
struct timeval;

namespace synth {

// Renders kWriteFrames at a time into a stream that holds kBufferFrames. The synthesizer's own
// driver writes a whole period into a stream that holds less than one, and has the server
// spend half of that in the sink: whenever the server's answers came 15 ms late, the stream
// ran dry and all that followed was heard late. Here the server is asked to keep the sink's
// part to one write (early requests), so the buffer is ours and the sink still takes the
// stream a few milliseconds at a time, which is what the device clock learns its pace from.
class PulseStream {
 public:
  // Calls render(user, frames, 0, nullptr, 2, {left, right}) on its own thread for every write.
  // Null with the server's reason when the stream cannot be opened.
  static std::unique_ptr<PulseStream> open(fluid_audio_func_t render, void* user, std::string& why);
  // Stops rendering, then closes the stream.
  ~PulseStream();

  static constexpr int kWriteFrames = 256;    // 5.8 ms at 44.1 kHz
  static constexpr int kBufferFrames = 2048;  // 46 ms
  // How long opening waits for the server's answers.
  static constexpr int kAnswerWithinMs = 5000;

 private:
  PulseStream(fluid_audio_func_t render, void* user) : render_(render), user_(user) {}
  bool connect(std::string& why);
  void run();
  bool streamGood() const;
  static void wake(void* self);
  static void timeUp(pa_mainloop_api*, pa_time_event*, const timeval*, void* self);

  const fluid_audio_func_t render_;
  void* const user_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  bool timedOut_ = false;  // with the loop locked
  std::atomic<bool> running_{true};
  std::thread writer_;
};

}  // namespace synth
