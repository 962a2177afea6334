// Every export that reaches a platform service, meeting a service that throws: the export
// returns its failure value instead of ending the host, and the library stays usable.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "FakePlatform.h"
#include "Session.h"
#include "SmfBuilder.h"
#include "qmid.h"

namespace {

// The test expects an outOfMemory throw to surface as QMID_ERR_MEMORY and any other throw as
// QMID_ERR_DEVICE, as the Play case shows.
enum class Throw { nothing, outOfMemory, other };

// All wrappers hold this by reference, so setting kind once arms every service together. maybe()
// runs before the wrapped call, so the inner fake never sees a call that failed.
struct Thrower {
  Throw kind = Throw::nothing;
  void maybe() const {
    if (kind == Throw::outOfMemory) throw std::bad_alloc();
    if (kind == Throw::other) throw std::runtime_error("the service failed");
  }
};

class ThrowingOutput : public platform::MidiOutput {
 public:
  ThrowingOutput(std::unique_ptr<platform::MidiOutput> inner, const Thrower& thrower)
      : inner_(std::move(inner)), thrower_(thrower) {}
  void shortMessage(std::uint32_t message) override {
    thrower_.maybe();
    inner_->shortMessage(message);
  }
  void longMessage(const std::uint8_t* bytes, std::size_t count) override {
    thrower_.maybe();
    inner_->longMessage(bytes, count);
  }
  void reset() override {
    thrower_.maybe();
    inner_->reset();
  }

 private:
  std::unique_ptr<platform::MidiOutput> inner_;
  const Thrower& thrower_;
};

class ThrowingOutputService : public platform::MidiOutputService {
 public:
  ThrowingOutputService(platform::MidiOutputService& inner, const Thrower& thrower)
      : inner_(inner), thrower_(thrower) {}
  // Throws before opening, so a failed open leaves the fake's opened count unchanged. A null from
  // the inner service passes through with why already filled in.
  std::unique_ptr<platform::MidiOutput> openDefault(std::string& why) override {
    thrower_.maybe();
    std::unique_ptr<platform::MidiOutput> device = inner_.openDefault(why);
    if (!device) return nullptr;
    return std::make_unique<ThrowingOutput>(std::move(device), thrower_);
  }

 private:
  platform::MidiOutputService& inner_;
  const Thrower& thrower_;
};

// kill throws too, so a Stop or Pause that kills the timer fails partway through.
class ThrowingTimer : public platform::TimerService {
 public:
  ThrowingTimer(platform::TimerService& inner, const Thrower& thrower)
      : inner_(inner), thrower_(thrower) {}
  std::uint32_t start(std::uint32_t periodMs, platform::TimerCallback callback,
                      void* user) override {
    thrower_.maybe();
    return inner_.start(periodMs, callback, user);
  }
  void kill(std::uint32_t id) override {
    thrower_.maybe();
    inner_.kill(id);
  }

 private:
  platform::TimerService& inner_;
  const Thrower& thrower_;
};

class ThrowingStrings : public platform::StringService {
 public:
  ThrowingStrings(platform::StringService& inner, const Thrower& thrower)
      : inner_(inner), thrower_(thrower) {}
  std::string load(std::uint32_t id) override {
    thrower_.maybe();
    return inner_.load(id);
  }

 private:
  platform::StringService& inner_;
  const Thrower& thrower_;
};

// Only its first step matters: the session throws or there is none.
class ThrowingInternet : public platform::InternetService {
 public:
  explicit ThrowingInternet(const Thrower& thrower) : thrower_(thrower) {}
  // When not armed, returns null, so the download fails for lack of a session without touching the
  // network.
  platform::InternetHandle openSession(const char*) override {
    thrower_.maybe();
    return nullptr;
  }
  platform::InternetHandle openUrl(platform::InternetHandle, const char*) override {
    return nullptr;
  }
  bool read(platform::InternetHandle, std::uint8_t*, std::size_t, std::size_t&) override {
    return false;
  }
  void closeSession(platform::InternetHandle) override {}

 private:
  const Thrower& thrower_;
};

// A title, so that the information text asks for its label.
smf::Bytes titledTune() {
  // A text event of type 3 at tick 0, then two successive notes, so the tune is still playing
  // after a few timer fires.
  return smf::song(0, 500,
                   {smf::Track()
                        .text(0, 3, "Edge")
                        .noteOn(0, 0, 60, 100)
                        .noteOff(500, 0, 60)
                        .noteOn(500, 0, 61, 100)
                        .noteOff(500, 0, 61)
                        .endOfTrack()});
}

class CEdgeTest : public ::testing::Test {
 protected:
  // Overwrites entries in the set the fake installed. The fake is built first as the earlier
  // member, and its destructor reinstalls the services captured before it, so these wrappers
  // vanish with it. The pid in the path keeps test processes that run in parallel from sharing one
  // file.
  void SetUp() override {
    platform::Services& services = platform::services();
    services.midiOut = &output;
    services.timer = &timer;
    services.strings = &strings;
    services.internet = &internet;
    window = fake.windows.create();
    path = ::testing::TempDir() + "qmid_c_edge_" + std::to_string(::getpid()) + ".mid";
    const smf::Bytes bytes = titledTune();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // Disarms before Stop, so the cleanup can reach the services without throwing.
  void TearDown() override {
    thrower.kind = Throw::nothing;
    QMIDEngine_Stop();
    std::remove(path.c_str());
  }

  // Plays with id 1 and fires the timer three times so playback has begun, then pauses if that
  // mode is wanted. A failing ASSERT returns only from this helper.
  void enter(std::int32_t mode) {
    if (mode == MCI_MODE_NOT_READY) return;
    ASSERT_EQ(QMIDEngine_Play(window, path.c_str(), 1), 1);
    ASSERT_TRUE(fake.timer.fire(3));
    if (mode == MCI_MODE_PAUSE) {
      ASSERT_EQ(QMIDEngine_Pause(), 1);
    }
    ASSERT_EQ(QMIDEngine_GetMode(), mode);
  }

  fakes::FakePlatform fake;
  Thrower thrower;
  ThrowingOutputService output{fake.midiOut, thrower};
  ThrowingTimer timer{fake.timer, thrower};
  ThrowingStrings strings{fake.strings, thrower};
  Thrower downloadThrower;  // the internet's own, so that Play itself gets through
  ThrowingInternet internet{downloadThrower};
  platform::WindowHandle window = nullptr;
  std::string path;
};

// Each case is entered with nothing armed; then the services are armed for its one call only.
// Pause, Resume, Seek and Stop are expected to return 1 even when a service throws.
TEST_F(CEdgeTest, EveryExportThatReachesAServiceReturnsItsFailureValue) {
  struct Case {
    const char* name;
    std::int32_t mode;  // entered while nothing throws
    std::function<std::int32_t()> call;
    std::int32_t outOfMemory;
    std::int32_t other;
  };
  const Case cases[] = {
      {"Play", MCI_MODE_NOT_READY,
       [this] { return QMIDEngine_Play(window, path.c_str(), 2); },
       QMID_ERR_MEMORY, QMID_ERR_DEVICE},
      {"Pause", MCI_MODE_PLAY, [] { return QMIDEngine_Pause(); }, 1, 1},
      {"Resume", MCI_MODE_PAUSE, [] { return QMIDEngine_Resume(); }, 1, 1},
      {"Seek", MCI_MODE_PLAY, [] { return QMIDEngine_Seek(500); }, 1, 1},
      {"Stop", MCI_MODE_PLAY, [] { return QMIDEngine_Stop(); }, 1, 1},
      // Paused, the key change silences at once; that fails, so the key is not taken.
      {"SetKey", MCI_MODE_PAUSE,
       [] {
         // The result of SetKey is not checked; GetKey reading 0 afterwards shows the 5 was not
         // taken.
         QMIDEngine_SetKey(5);
         return QMIDEngine_GetKey();
       },
       0, 0},
      // The buffer is left empty, not with half a text.
      {"GetFileInfo", MCI_MODE_PLAY,
       [] {
         char info[64] = "untouched";
         const std::int32_t result = QMIDEngine_GetFileInfo(info, sizeof info);
         EXPECT_STREQ(info, "");
         return result;
       },
       0, 0},
  };
  // Runs every case with bad_alloc, then every case with runtime_error. Each case starts from a
  // stopped engine because the one before it ended with Stop.
  for (const Throw kind : {Throw::outOfMemory, Throw::other}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (kind == Throw::outOfMemory ? " out of memory" : " other"));
      enter(c.mode);
      thrower.kind = kind;
      EXPECT_EQ(c.call(), kind == Throw::outOfMemory ? c.outOfMemory : c.other);
      thrower.kind = Throw::nothing;
      // Whatever the throw left half done, Stop clears it and the next song plays.
      QMIDEngine_Stop();
      EXPECT_EQ(QMIDEngine_GetMode(), MCI_MODE_NOT_READY);
      // A fresh Play with id 3, followed by a Stop that returns 1, shows the library still works
      // after the throw.
      ASSERT_EQ(QMIDEngine_Play(window, path.c_str(), 3), 1);
      ASSERT_EQ(QMIDEngine_Stop(), 1);
    }
  }
}

// The download thread is an edge of its own: what the service throws there arrives as the
// failure message, and Stop still joins the thread.
TEST_F(CEdgeTest, DownloadThreadReportsAThrowingService) {
  const struct {
    Throw kind;
    std::int32_t code;
  } cases[] = {{Throw::outOfMemory, QMID_ERR_MEMORY}, {Throw::other, QMID_ERR_DEVICE}};
  for (const auto& c : cases) {
    downloadThrower.kind = c.kind;
    // Play returns QMID_LOADING at once; the armed openSession throws later, on the download
    // thread.
    ASSERT_EQ(QMIDEngine_Play(window, "http://127.0.0.1/song.mid", 4), QMID_LOADING);
    ASSERT_EQ(QMIDEngine_Stop(), 1);
    // Stop must have joined the thread, even though the thread ended by throwing.
    EXPECT_FALSE(qmid::downloadThreadHeld());
    std::int32_t messages = 0;
    for (const fakes::Posted& posted : fake.windows.posted()) {
      if (posted.message != MSG_URL_LOADED) continue;
      ++messages;
      // The Play id sits in the high 16 bits and 2 in the low bits, so this is 0x40002.
      EXPECT_EQ(posted.wParam, (std::uintptr_t{4} << 16) | 2u);
      EXPECT_EQ(posted.lParam, c.code);
    }
    // Exactly one MSG_URL_LOADED per Play. Clearing the posts lets the next case count only its
    // own.
    EXPECT_EQ(messages, 1);
    fake.windows.clearPosted();
  }
}

}  // namespace
