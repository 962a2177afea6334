// The test doubles of the platform services.
#include "FakePlatform.h"

#include <cstdio>

#include "posix/SystemServices.h"

namespace fakes {

namespace {

// Writes two lowercase hex digits per byte, in the order given, so {0x90, 0x3c, 0x64} becomes
// "903c64"; the three-char buffer holds the two digits plus the terminator snprintf writes.
std::string hex(const std::uint8_t* bytes, std::size_t count) {
  std::string out;
  char two[3];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

class RecordingMidiOutput : public platform::MidiOutput {
 public:
  explicit RecordingMidiOutput(MidiLog& log) : log_(log) {}
  // Each opened output logs "close" when the engine drops it; messages() filters these out.
  ~RecordingMidiOutput() override { log_.add("close"); }

  // Unpacks from the lowest byte up, so m = 0x00643c90 logs "short 903c64", with the status byte
  // first; the top byte of m never appears.
  void shortMessage(std::uint32_t m) override {
    const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(m >> 8),
                                   static_cast<std::uint8_t>(m >> 16)};
    log_.add("short " + hex(bytes, 3));
  }
  void longMessage(const std::uint8_t* bytes, std::size_t count) override {
    log_.add("long " + hex(bytes, count));
  }
  void reset() override { log_.add("reset"); }
  // Logs the message as if sent at once, then pairs that newest entry with its lateness, so the
  // order of these two calls matters.
  void scheduleShort(std::uint32_t m, double lateMs) override {
    shortMessage(m);
    log_.addLateness(lateMs);
  }
  void scheduleLong(const std::uint8_t* bytes, std::size_t count, double lateMs) override {
    longMessage(bytes, count);
    log_.addLateness(lateMs);
  }

 private:
  MidiLog& log_;
};

}  // namespace

// One lock guards both vectors, so outputs on other threads can log while a test reads a snapshot.
void MidiLog::add(std::string entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<std::string> MidiLog::entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

// Lateness is cleared with the entries, so no pair outlives the entry it was taken from.
void MidiLog::clearEntries() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
  lateness_.clear();
}

// Pairs the lateness with the last entry, which the schedule call has just added; entries_ must
// not be empty here.
void MidiLog::addLateness(double lateMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  lateness_.emplace_back(entries_.back(), lateMs);
}

std::vector<std::pair<std::string, double>> MidiLog::lateness() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lateness_;
}

// Filters a copy taken under the lock, so the filtering itself holds no lock. An all-notes-off
// entry is 12 characters: "short b", one channel digit, then "7b00". For example, "short b37b00"
// is dropped, while "short b37b01" is kept.
std::vector<std::string> MidiLog::messages() const {
  std::vector<std::string> out;
  for (const std::string& e : entries()) {
    const bool allNotesOff = e.size() == 12 && e.compare(0, 7, "short b") == 0 &&
                             e.compare(8, 4, "7b00") == 0;
    if (!allNotesOff && e != "reset" && e != "close") out.push_back(e);
  }
  return out;
}

// When unavailable, it sets why and returns null without counting an open. Otherwise every output
// it opens writes into the one shared log.
std::unique_ptr<platform::MidiOutput> RecordingMidiOutputService::openDefault(std::string& why) {
  if (!available) {
    why = "no device in this test";
    return nullptr;
  }
  ++opened;
  return std::make_unique<RecordingMidiOutput>(log_);
}

// The start is counted and its period recorded even when failStart makes it return 0. Real ids
// start at 1 and only grow, so 0 never names a timer.
std::uint32_t ManualTimer::start(std::uint32_t periodMs, platform::TimerCallback callback,
                                 void* user) {
  ++starts;
  lastPeriod = periodMs;
  if (failStart) return 0;
  id_ = nextId_++;
  callback_ = callback;
  user_ = user;
  return id_;
}

// Every kill is counted, but only the current id stops the timer, so a kill with a stale id leaves
// a newer timer running.
void ManualTimer::kill(std::uint32_t id) {
  ++kills;
  if (id == id_) id_ = 0;
}

// Checks before each run, so a callback that kills the timer ends the loop. For example, fire(3)
// with a kill in the second callback runs twice and returns false.
bool ManualTimer::fire(int n) {
  for (int i = 0; i < n; ++i) {
    if (id_ == 0) return false;
    callback_(user_);
  }
  return true;
}

bool RecordingWindows::isWindow(platform::WindowHandle window) {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_.count(window) != 0;
}

bool RecordingWindows::post(platform::WindowHandle window, std::uint32_t message,
                            std::uintptr_t wParam, std::intptr_t lParam) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A post to a handle that was never created, or has been destroyed, is refused and not recorded.
  if (!live_.count(window)) return false;
  posted_.push_back(Posted{window, message, wParam, lParam});
  return true;
}

platform::WindowHandle RecordingWindows::create() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Handles step by 0x10 from 0x1000, so the first is 0x1010, and none is reused after destroy.
  auto handle = reinterpret_cast<platform::WindowHandle>(next_ += 0x10);
  live_.insert(handle);
  return handle;
}

void RecordingWindows::destroy(platform::WindowHandle window) {
  std::lock_guard<std::mutex> lock(mutex_);
  live_.erase(window);
}

// Prints wParam as signed decimal and lParam in hex, then puts the stream back to decimal.
void PrintTo(const Cue& cue, std::ostream* os) {
  *os << "(" << static_cast<std::intptr_t>(cue.wParam) << ", 0x" << std::hex << cue.lParam
      << std::dec << ")";
}

std::vector<Posted> RecordingWindows::posted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return posted_;
}

void RecordingWindows::clearPosted() {
  std::lock_guard<std::mutex> lock(mutex_);
  posted_.clear();
}

// With missing set, every id loads as an empty string.
std::string EnglishStrings::load(std::uint32_t id) {
  return missing ? std::string() : platform::labelText(id, platform::Language::English);
}

// Returns at once; only the count and the sum of requested milliseconds record the sleep.
void CountingSleep::sleepMs(std::uint32_t ms) {
  ++sleeps;
  total += ms;
}

// Copies every service in force and replaces only five. The destructor reinstalls that copy, so
// nested fakes unwind correctly when they are destroyed in reverse order.
FakePlatform::FakePlatform() : previous_(platform::services()) {
  // Downloads, libraries and settings stay whatever the test program has in force.
  platform::Services fakes = previous_;
  fakes.midiOut = &midiOut;
  fakes.timer = &timer;
  fakes.windows = &windows;
  fakes.strings = &strings;
  fakes.sleep = &sleep;
  platform::install(fakes);
}

FakePlatform::~FakePlatform() { platform::install(previous_); }

}  // namespace fakes
