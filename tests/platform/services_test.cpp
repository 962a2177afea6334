// The sets of services: every pointer set, each library's set made of the backends it uses and
// stubs for the rest, and stubs that fail the way a missing system service fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform.h"

namespace {

// The services as a row of pointers, so that sets can be compared field by field.
std::vector<const void*> fields(const platform::Services& s) {
  return {s.midiOut, s.timer, s.windows, s.strings, s.sleep, s.internet, s.libraries, s.settings};
}

TEST(Services, EachLibraryHasItsOwnBackendsAndStubsForTheRest) {
  const std::vector<const void*> stubs = fields(platform::stubServices());
  // clang-format off
  //                              midiOut timer  windows strings sleep  internet libraries settings
  const std::vector<bool> qmid = {true,   true,  true,   true,   true,  true,    false,    false};
  const std::vector<bool> qmod = {false,  false, false,  false,  false, false,   true,     true};
  // clang-format on
  const struct {
    const char* set;
    std::vector<const void*> services;
    const std::vector<bool>& real;
  } cases[] = {
      {"qmid", fields(platform::qmidServices()), qmid},
      {"qmod", fields(platform::qmodServices()), qmod},
  };
  for (const auto& c : cases) {
    for (std::size_t i = 0; i < stubs.size(); ++i) {
      SCOPED_TRACE(std::string(c.set) + " field " + std::to_string(i));
      EXPECT_NE(c.services[i], nullptr);
      EXPECT_NE(stubs[i], nullptr);
      EXPECT_EQ(c.services[i] != stubs[i], c.real[i]);
    }
  }
  // Asking again gives the same backends: a set is built once per process.
  EXPECT_EQ(fields(platform::qmidServices()), cases[0].services);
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
