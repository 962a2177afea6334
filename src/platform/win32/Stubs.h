// Stand-ins for the services that a library does not use: every call fails the way the real
// service fails when the system lacks it, so no pointer of the registry is ever null.
#pragma once

#include "Platform.h"

namespace platform {

class StubMidiOutput : public MidiOutputService {
 public:
  std::unique_ptr<MidiOutput> openDefault(std::string& why) override {
    why = "this library has no MIDI output";
    return nullptr;
  }
};

class StubTimer : public TimerService {
 public:
  std::uint32_t start(std::uint32_t, TimerCallback, void*) override { return 0; }
  void kill(std::uint32_t) override {}
};

class StubWindows : public WindowService {
 public:
  bool isWindow(WindowHandle) override { return false; }
  bool post(WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) override { return false; }
};

class StubStrings : public StringService {
 public:
  std::string load(std::uint32_t) override { return std::string(); }
};

class StubInternet : public InternetService {
 public:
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
  LibraryHandle load(const char*) override { return nullptr; }
  void* symbol(LibraryHandle, const char*) override { return nullptr; }
  void free(LibraryHandle) override {}
};

class StubSettings : public SettingsService {
 public:
  SettingsKey createKey(const char*) override { return nullptr; }
  bool setValue(SettingsKey, const char*, std::uint32_t) override { return false; }
  void closeKey(SettingsKey) override {}
};

}  // namespace platform
