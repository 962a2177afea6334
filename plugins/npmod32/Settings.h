// The plug-in's three settings, read from the INI file that the QMOD engine writes before it
// creates an instance (common/SettingsFile.h: where and how). Read-only: the engine owns the file.
#pragma once

#include <cstdint>

namespace npmod32 {

struct Settings {
  static constexpr std::uint32_t kDefaultMixingRate = 44100;
  static constexpr std::uint32_t kDefaultQuality = 0x33;

  std::uint32_t mixingRate = kDefaultMixingRate;  // always within 8000..192000
  std::uint32_t packing = 0;                      // kept, not used
  std::uint32_t quality = kDefaultQuality;
};

// The settings in effect: each value missing from the file (or the file missing) is the default.
Settings readSettings();

}  // namespace npmod32
