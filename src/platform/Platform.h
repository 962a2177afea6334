// The operating-system services that the engines use, one abstract interface each, and the
// registry through which the engines reach them. No OS header belongs here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class TimerService;

// How long after its ideal moment an output that can schedule plays a message: one tick of the
// sequencer, so that a message handed over up to a tick late still keeps its own millisecond.
constexpr double kScheduleLatencyMs = 20;

// An open MIDI output port; destroying it closes the port.
class MidiOutput {
 public:
  virtual ~MidiOutput() = default;
  // A packed channel or system message: status in bits 0-7, data bytes in bits 8-15, 16-23.
  virtual void shortMessage(std::uint32_t message) = 0;
  // A complete exclusive message as it goes on the wire (F0 ... F7). The bytes are only
  // borrowed for the call.
  virtual void longMessage(const std::uint8_t* bytes, std::size_t count) = 0;
  // Silences the port: every sounding note stops.
  virtual void reset() = 0;

  // The same messages handed over lateMs (0 to one tick) after their ideal moment. An output
  // that can schedule plays them kScheduleLatencyMs after that moment; one that cannot sends
  // them at once.
  virtual void scheduleShort(std::uint32_t message, double /*lateMs*/) { shortMessage(message); }
  virtual void scheduleLong(const std::uint8_t* bytes, std::size_t count, double /*lateMs*/) {
    longMessage(bytes, count);
  }
  // An output that renders on song time (into a file) offers its own timer, which ticks as fast
  // as it renders, one period of audio per tick; none means the system's timer.
  virtual TimerService* songClock() { return nullptr; }
  // From inside a tick: the song has played to its end. A song clock renders what still
  // sounds, then stops ticking.
  virtual void songEnded() {}
};

class MidiOutputService {
 public:
  virtual ~MidiOutputService() = default;
  // Opens the default output device; none when it cannot be opened, with the reason in why.
  virtual std::unique_ptr<MidiOutput> openDefault(std::string& why) = 0;
};

using TimerCallback = void (*)(void* user);

class TimerService {
 public:
  virtual ~TimerService() = default;
  // Calls callback(user) every periodMs on a thread of the service; returns a nonzero id, or
  // 0 when no timer could be started.
  virtual std::uint32_t start(std::uint32_t periodMs, TimerCallback callback, void* user) = 0;
  // Stops the timer. Once it returns no callback of it runs, unless called from that very
  // callback, which then finishes on its own.
  virtual void kill(std::uint32_t id) = 0;
};

using WindowHandle = void*;

class WindowService {
 public:
  virtual ~WindowService() = default;
  virtual bool isWindow(WindowHandle window) = 0;
  // Never waits for the receiver.
  virtual bool post(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                    std::intptr_t lParam) = 0;
};

class StringService {
 public:
  virtual ~StringService() = default;
  // The string with the given id in the user's language, or an empty text when there is none.
  virtual std::string load(std::uint32_t id) = 0;
};

class SleepService {
 public:
  virtual ~SleepService() = default;
  virtual void sleepMs(std::uint32_t ms) = 0;
};

// Downloads, in the shape of the original platform's web client: a session, a URL opened in
// it, and reads of the body.
using InternetHandle = void*;

class InternetService {
 public:
  virtual ~InternetService() = default;
  // A session that sends the agent text and uses the system's proxy settings; none on failure.
  virtual InternetHandle openSession(const char* agent) = 0;
  // The body of a URL opened in the session; none when it cannot be opened (an error status
  // counts as not opened).
  virtual InternetHandle openUrl(InternetHandle session, const char* url) = 0;
  // Waits until size bytes have arrived or the body has ended; fewer only at the end. False
  // when the read failed (also when the session was closed meanwhile).
  virtual bool read(InternetHandle url, std::uint8_t* block, std::size_t size,
                    std::size_t& count) = 0;
  // Closes the session and every URL opened in it. From another thread it makes a blocked
  // openUrl or read fail promptly.
  virtual void closeSession(InternetHandle session) = 0;
  // Sets up, on the calling thread, what the service needs process-wide: a library's global
  // state, and with it the library's own clean-up at exit, so that a caller registering its
  // exit handler afterwards has it run before that clean-up.
  virtual void prepare() {}
  // The body's length as the response announced it, or -1 when it gave none.
  virtual std::int64_t announcedLength(InternetHandle url) {
    (void)url;
    return -1;
  }
  // Why the last failed openSession, openUrl or read of the calling thread failed, in a few
  // words for a person; empty when the service cannot tell.
  virtual std::string lastFailure() { return {}; }
};

using LibraryHandle = void*;

class LibraryService {
 public:
  virtual ~LibraryService() = default;
  // Loads a library by the bare name it has on the original platform (for instance
  // "npmod32.dll"), mapped to this platform's naming; none when it cannot be loaded.
  virtual LibraryHandle load(const char* bareName) = 0;
  virtual void* symbol(LibraryHandle library, const char* name) = 0;
  virtual void free(LibraryHandle library) = 0;
  // Why the last load failed, in the system loader's words (a missing library and a missing
  // dependency of it read differently); empty when the backend has no reason to give.
  virtual std::string loadError() { return std::string(); }
};

using SettingsKey = void*;

class SettingsService {
 public:
  virtual ~SettingsService() = default;
  // Creates or opens a key path of the user's settings ("Software\\Maker\\Product").
  virtual SettingsKey createKey(const char* path) = 0;
  virtual bool setValue(SettingsKey key, const char* name, std::uint32_t value) = 0;
  virtual void closeKey(SettingsKey key) = 0;
};

// What an engine uses. Every pointer is set: a service that a library does not use is a stub.
struct Services {
  MidiOutputService* midiOut;
  TimerService* timer;
  WindowService* windows;
  StringService* strings;
  SleepService* sleep;
  InternetService* internet;
  LibraryService* libraries;
  SettingsService* settings;
};

// The services in force: the stubs until a library's entry, a tool's main or a test installs
// a set.
Services& services();
// Replaces the services; returns the previous set.
Services install(const Services& replacement);

// Every service a stub that fails the way the real one fails where the system lacks it: no
// device, no timer, no window, no text, no download, no library, no settings (sleeping works).
Services stubServices();

// The set of each engine library, defined by the platform's folder. QMID's holds every backend
// of the MIDI engine, downloads included; QMOD's the library loader and the settings store, the
// rest stubs.
Services qmidServices();
Services qmodServices();

}  // namespace platform
