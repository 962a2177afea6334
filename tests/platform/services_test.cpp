// The sets of services: every pointer set, each library's set made of the backends it uses and
// stubs for the rest, and stubs that fail the way a missing system service fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CurlInternet.h"
#include "MidiDeviceTable.h"
#include "Platform.h"
#include "posix/DlLibraries.h"
#include "posix/IniSettings.h"
#include "posix/QwinWindows.h"
#include "posix/SteadyTimer.h"
#include "posix/SystemServices.h"

namespace {

// The services as a row of pointers, so that sets can be compared whole.
std::vector<const void*> fields(const platform::Services& s) {
  return {s.midiOut, s.timer, s.windows, s.strings, s.sleep, s.internet, s.libraries, s.settings};
}

template <typename Backend, typename Service>
bool is(const Service* service) {
  return dynamic_cast<const Backend*>(service) != nullptr;
}

TEST(Services, EachLibraryHasItsOwnBackendsAndStubsForTheRest) {
  using namespace platform;
  const Services stub = stubServices();
  const Services qmid = qmidServices();
  const Services qmod = qmodServices();
  const struct {
    const char* service;
    bool holds;
  } rows[] = {
      {"qmid midiOut: the device table", is<DeviceTableMidiOutput>(qmid.midiOut)},
      {"qmid timer: the steady timer", is<SteadyTimerService>(qmid.timer)},
      {"qmid windows: qwin", is<QwinWindowService>(qmid.windows)},
      {"qmid strings: the labels", is<LabelStringService>(qmid.strings)},
      {"qmid sleep: the system's", is<SystemSleepService>(qmid.sleep)},
      {"qmid internet: the process's libcurl client", qmid.internet == &curlInternet()},
      {"qmid libraries: the stub", qmid.libraries == stub.libraries},
      {"qmid settings: the stub", qmid.settings == stub.settings},
      {"qmod midiOut: the stub", qmod.midiOut == stub.midiOut},
      {"qmod timer: the stub", qmod.timer == stub.timer},
      {"qmod windows: the stub", qmod.windows == stub.windows},
      {"qmod strings: the stub", qmod.strings == stub.strings},
      {"qmod sleep: the stub", qmod.sleep == stub.sleep},
      {"qmod internet: the stub", qmod.internet == stub.internet},
      {"qmod libraries: dlopen", is<DlLibraries>(qmod.libraries)},
      {"qmod settings: INI files", is<IniSettings>(qmod.settings)},
  };
  for (const auto& row : rows) EXPECT_TRUE(row.holds) << row.service;
  for (const void* service : fields(stub)) EXPECT_NE(service, nullptr);
  // Asking again gives the same backends: a set is built once per process.
  EXPECT_EQ(fields(qmidServices()), fields(qmid));
  EXPECT_EQ(fields(qmodServices()), fields(qmod));
}

TEST(Services, StubsFailCleanly) {
  const platform::Services stub = platform::stubServices();
  std::string why;
  EXPECT_EQ(stub.midiOut->openDefault(why), nullptr);
  EXPECT_FALSE(why.empty());
  const platform::TimerCallback tick = [](void*) { FAIL() << "a stub timer ticked"; };
  EXPECT_EQ(stub.timer->start(20, tick, nullptr), 0u);
  stub.timer->kill(0);
  int window = 0;
  EXPECT_FALSE(stub.windows->isWindow(&window));
  EXPECT_FALSE(stub.windows->post(&window, 0x8384, 1, 2));
  EXPECT_EQ(stub.strings->load(2072), "");
  stub.sleep->sleepMs(0);
  EXPECT_EQ(stub.internet->openSession("Quavix"), nullptr);
  EXPECT_EQ(stub.internet->openUrl(nullptr, "http://127.0.0.1/"), nullptr);
  std::uint8_t block[4];
  std::size_t count = 99;
  EXPECT_FALSE(stub.internet->read(nullptr, block, sizeof block, count));
  EXPECT_EQ(count, 0u);
  stub.internet->closeSession(nullptr);
  EXPECT_EQ(stub.libraries->load("npmod32.dll"), nullptr);
  EXPECT_EQ(stub.libraries->symbol(nullptr, "ModPlug_Load"), nullptr);
  stub.libraries->free(nullptr);
  EXPECT_EQ(stub.settings->createKey("Software\\Hexmoor\\MOD Plugin"), nullptr);
  EXPECT_FALSE(stub.settings->setValue(nullptr, "Quality", 1));
  stub.settings->closeKey(nullptr);
}

// This program links no library entry: until something installs a set, the stubs are in force.
TEST(Services, TheRegistryStartsWithTheStubs) {
  EXPECT_EQ(fields(platform::services()), fields(platform::stubServices()));
  const platform::Services qmod = platform::qmodServices();
  const platform::Services previous = platform::install(qmod);
  EXPECT_EQ(fields(platform::services()), fields(qmod));
  platform::install(previous);
}

}  // namespace
