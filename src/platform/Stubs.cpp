// The stub of every service, compiled on every platform: what a library does not use.
#include <chrono>
#include <thread>

#include "Platform.h"

namespace platform {

namespace {

// Every request to open the default output fails, and the caller gets the reason in `why` instead
// of a device.
class StubMidiOutput : public MidiOutputService {
 public:
  std::unique_ptr<MidiOutput> openDefault(std::string& why) override {
    why = "this library has no MIDI output";
    return nullptr;
  }
};

class StubTimer : public TimerService {
 public:
  // Returns 0 as the timer's id and never calls the callback; kill accepts any id, 0 included, and
  // does nothing.
  std::uint32_t start(std::uint32_t, TimerCallback, void*) override { return 0; }
  void kill(std::uint32_t) override {}
};

class StubWindows : public WindowService {
 public:
  bool isWindow(WindowHandle) override { return false; }
  // The message is dropped, and false tells the sender that it was not posted.
  bool post(WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) override { return false; }
};

class StubStrings : public StringService {
 public:
  // Every string id loads as the empty string.
  std::string load(std::uint32_t) override { return std::string(); }
};

// Waiting loops rely on a real pause, and the standard library has one everywhere.
class StubSleep : public SleepService {
 public:
  void sleepMs(std::uint32_t ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

class StubInternet : public InternetService {
 public:
  // Each opening yields nullptr, and read reports 0 bytes and false, so a download fails at its
  // first step.
  InternetHandle openSession(const char*) override { return nullptr; }
  InternetHandle openUrl(InternetHandle, const char*) override { return nullptr; }
  bool read(InternetHandle, std::uint8_t*, std::size_t, std::size_t& count) override {
    count = 0;
    return false;
  }
  void closeSession(InternetHandle) override {}
};

class StubLibraries : public LibraryService {
 public:
  // No library loads and no symbol resolves, so a caller falls back to whatever it does without
  // them.
  LibraryHandle load(const char*) override { return nullptr; }
  void* symbol(LibraryHandle, const char*) override { return nullptr; }
  void free(LibraryHandle) override {}
};

class StubSettings : public SettingsService {
 public:
  // No key is created and setValue reports failure, so nothing is stored.
  SettingsKey createKey(const char*) override { return nullptr; }
  bool setValue(SettingsKey, const char*, std::uint32_t) override { return false; }
  void closeKey(SettingsKey) override {}
};

}  // namespace

// The function-local statics are initialised once, even when the first calls race, so every call
// returns the same eight pointers.
Services stubServices() {
  // Stateless and never destroyed: a late call from another thread still finds them.
  static auto* midiOut = new StubMidiOutput;
  static auto* timer = new StubTimer;
  static auto* windows = new StubWindows;
  static auto* strings = new StubStrings;
  static auto* sleep = new StubSleep;
  static auto* internet = new StubInternet;
  static auto* libraries = new StubLibraries;
  static auto* settings = new StubSettings;
  // Aggregate initialisation is positional, so this order must follow the order of the members of
  // Services.
  return Services{midiOut, timer, windows, strings, sleep, internet, libraries, settings};
}

}  // namespace platform
