// A playback stream through the server's asynchronous interface: the simple one cannot ask for
// early requests.
#include "PulseStream.h"

#include <pthread.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/proplist.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>
#include <sched.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Synthesizer.h"

namespace synth {

namespace {

// Native-endian 32-bit floats in two channels, so each frame is kFrameBytes = 2 × 4 = 8 bytes;
// both constants must change together.
constexpr pa_sample_spec kSpec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(kSampleRate), 2};
constexpr std::size_t kFrameBytes = 2 * sizeof(float);
// The synthesizer's own drivers run at this real-time priority where the system allows it.
constexpr int kRealtimePriority = 60;

// A timer on the loop while the stream opens; with the loop locked.
class Deadline {
 public:
  // Schedules a one-shot event kAnswerWithinMs from now on the server library's real-time clock;
  // its callback runs on the loop's thread.
  Deadline(pa_threaded_mainloop* loop, pa_context* context, pa_time_event_cb_t callback, void* user)
      : api_(pa_threaded_mainloop_get_api(loop)),
        event_(pa_context_rttime_new(
            context, pa_rtclock_now() + PulseStream::kAnswerWithinMs * PA_USEC_PER_MSEC, callback,
            user)) {}
  // Frees the event whether or not it has fired, so a connection that answers in time leaves no
  // timer behind; a failed creation leaves event_ null.
  ~Deadline() {
    if (event_) api_->time_free(event_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  pa_mainloop_api* api_;
  pa_time_event* event_;
};

// Holds the threaded loop's lock for one scope; copying is deleted so that each lock has exactly
// one unlock.
class Locked {
 public:
  explicit Locked(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~Locked() { pa_threaded_mainloop_unlock(loop_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

}  // namespace

// The writer starts only after connect succeeds; on failure the unique_ptr's destructor cleans up
// whatever connect created, and with no writer_ running it skips the join.
std::unique_ptr<PulseStream> PulseStream::open(fluid_audio_func_t render, void* user,
                                               std::string& why) {
  std::unique_ptr<PulseStream> stream(new PulseStream(render, user));
  if (!stream->connect(why)) return nullptr;
  stream->writer_ = std::thread(&PulseStream::run, stream.get());
  return stream;
}

// Wakes every thread in pa_threaded_mainloop_wait; the 0 means the waker does not wait for the
// woken thread to accept.
void PulseStream::wake(void* self) {
  pa_threaded_mainloop_signal(static_cast<PulseStream*>(self)->loop_, 0);
}

// Runs on the loop's thread with the lock held; the flag is read by connect's waits under the same
// lock, so setting it before the signal is enough.
void PulseStream::timeUp(pa_mainloop_api*, pa_time_event*, const timeval*, void* user) {
  auto* self = static_cast<PulseStream*>(user);
  self->timedOut_ = true;
  pa_threaded_mainloop_signal(self->loop_, 0);
}

bool PulseStream::connect(std::string& why) {
  if (!(loop_ = pa_threaded_mainloop_new())) {
    why = "cannot create the sound server's main loop";
    return false;
  }
  const std::unique_ptr<pa_proplist, void (*)(pa_proplist*)> properties(pa_proplist_new(),
                                                                        &pa_proplist_free);
  pa_proplist_sets(properties.get(), PA_PROP_MEDIA_ROLE, "music");
  context_ =
      pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "QMID", properties.get());
  if (!context_) {
    why = "cannot create the sound server's context";
    return false;
  }
  // Every change of the context's state wakes the waiting loop below, which then reads the new
  // state itself.
  pa_context_set_state_callback(
      context_, [](pa_context*, void* self) { wake(self); }, this);
  const auto serverError = [this, &why] {
    why = pa_strerror(pa_context_errno(context_));
    return false;
  };
  // Connecting before the loop runs only queues the work; the loop is locked before it starts so
  // that no callback can signal before connect is waiting.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) return serverError();
  Locked lock(loop_);
  if (pa_threaded_mainloop_start(loop_) < 0) {
    why = "cannot start the sound server's main loop";
    return false;
  }
  // A server that takes the connection and never answers would hold the host's Play for the
  // client library's own 30 s.
  const Deadline deadline(loop_, context_, &PulseStream::timeUp, this);
  const auto noAnswer = [&why] {
    why = "the sound server did not answer within " + std::to_string(kAnswerWithinMs / 1000) + " s";
    return false;
  };
  // The wait releases the lock while it sleeps; each wake rechecks the state first, so a failure
  // reported together with the timeout is named as the server's error.
  for (pa_context_state_t state; (state = pa_context_get_state(context_)) != PA_CONTEXT_READY;) {
    if (!PA_CONTEXT_IS_GOOD(state)) return serverError();
    if (timedOut_) return noAnswer();
    pa_threaded_mainloop_wait(loop_);
  }

  stream_ = pa_stream_new_with_proplist(context_, "song", &kSpec, nullptr, properties.get());
  if (!stream_) return serverError();
  pa_stream_set_state_callback(
      stream_, [](pa_stream*, void* self) { wake(self); }, this);
  pa_stream_set_write_callback(
      stream_, [](pa_stream*, std::size_t, void* self) { wake(self); }, this);
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  // tlength asks the server to hold kBufferFrames of audio; minreq of kWriteFrames makes its
  // requests come in the size that run writes. A field of -1 lets the server choose.
  attributes.tlength = kBufferFrames * kFrameBytes;
  attributes.prebuf = static_cast<std::uint32_t>(-1);
  attributes.minreq = kWriteFrames * kFrameBytes;
  attributes.fragsize = static_cast<std::uint32_t>(-1);
  if (pa_stream_connect_playback(stream_, nullptr, &attributes, PA_STREAM_EARLY_REQUESTS, nullptr,
                                 nullptr) < 0)
    return serverError();
  // The same wait as for the context, under the same Deadline, so both steps together must finish
  // within kAnswerWithinMs.
  for (pa_stream_state_t state; (state = pa_stream_get_state(stream_)) != PA_STREAM_READY;) {
    if (!PA_STREAM_IS_GOOD(state)) return serverError();
    if (timedOut_) return noAnswer();
    pa_threaded_mainloop_wait(loop_);
  }
  return true;
}

bool PulseStream::streamGood() const {
  return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) &&
         PA_STREAM_IS_GOOD(pa_stream_get_state(stream_));
}

// The writer thread's loop: wait for room, render one block outside the lock, then write it under
// the lock.
void PulseStream::run() {
  pthread_setname_np(pthread_self(), "qmid-audio");
  sched_param priority{};
  priority.sched_priority = kRealtimePriority;
  // Refused without the right to it: the thread then runs as any other.
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);

  // The synthesizer renders separate left and right blocks; the server takes one interleaved block
  // of 2 × kWriteFrames floats.
  std::vector<float> left(kWriteFrames), right(kWriteFrames), both(2 * kWriteFrames);
  const std::size_t bytes = kWriteFrames * kFrameBytes;
  for (;;) {
    {
      Locked lock(loop_);
      // Rendered only once the stream has room, so that a callback's moment tells where the
      // device is.
      while (running_ && streamGood() && pa_stream_writable_size(stream_) < bytes)
        pa_threaded_mainloop_wait(loop_);
      // Returning ends the thread, both when the destructor clears running_ and when the context
      // or the stream has failed.
      if (!running_ || !streamGood()) return;
    }
    // The synthesizer adds into what it is given.
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    float* out[2] = {left.data(), right.data()};
    // Any result other than FLUID_OK ends the writer, and the stream then stays silent.
    if (render_(user_, kWriteFrames, 0, nullptr, 2, out) != FLUID_OK) return;
    // Interleaves the two channels: for i = 1, left[1] goes to both[2] and right[1] to both[3].
    for (int i = 0; i < kWriteFrames; ++i) {
      both[2 * i] = left[i];
      both[2 * i + 1] = right[i];
    }
    Locked lock(loop_);
    // PA_SEEK_RELATIVE appends the block after the data already written; a failed write ends the
    // thread.
    if (pa_stream_write(stream_, both.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
  }
}

// running_ is cleared and the waiting writer is signalled under the lock, and the writer is joined
// before the loop stops, because the writer waits on that loop; the stream and context are
// released only after the loop has stopped.
PulseStream::~PulseStream() {
  if (!loop_) return;
  if (writer_.joinable()) {
    {
      Locked lock(loop_);
      running_ = false;
      pa_threaded_mainloop_signal(loop_, 0);
    }
    writer_.join();
  }
  pa_threaded_mainloop_stop(loop_);
  if (stream_) {
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }
  if (context_) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  pa_threaded_mainloop_free(loop_);
}

}  // namespace synth
