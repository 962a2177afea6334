// The plug-in's settings: defaults where the file says nothing usable, the file's values where
// it does. (How the file is found and read is tested with the store that writes it.)
#include <gtest/gtest.h>

#include <cstdlib>

#include "PluginTestSupport.h"
#include "Settings.h"

namespace {

TEST(SettingsReader, DefaultsAndValuesFromTheFile) {
  plugintest::TempDir dir;
  plugintest::useSettings(dir);  // no file
  npmod32::Settings s = npmod32::readSettings();
  EXPECT_EQ(s.mixingRate, 44100u);
  EXPECT_EQ(s.packing, 0u);
  EXPECT_EQ(s.quality, 0x33u);

  plugintest::useSettings(dir, {{"Mixing_Rate", 48000}, {"Packing", 1}, {"Quality", 0}});
  s = npmod32::readSettings();
  EXPECT_EQ(s.mixingRate, 48000u);
  EXPECT_EQ(s.packing, 1u);
  EXPECT_EQ(s.quality, 0u);

  // A rate the plug-in cannot mix at keeps the default; the others are taken as they are.
  for (std::uint32_t rate : {7999u, 192001u, 0u}) {
    SCOPED_TRACE(rate);
    plugintest::useSettings(dir, {{"Mixing_Rate", rate}, {"Quality", 0x3b}});
    s = npmod32::readSettings();
    EXPECT_EQ(s.mixingRate, 44100u);
    EXPECT_EQ(s.quality, 0x3bu);
  }
  plugintest::useSettings(dir, {{"Mixing_Rate", 8000}});
  EXPECT_EQ(npmod32::readSettings().mixingRate, 8000u);
}

}  // namespace
