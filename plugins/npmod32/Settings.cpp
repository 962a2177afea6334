// Reads the plug-in's settings file; a missing or garbled line simply means the default.
#include "Settings.h"

#include <string>

#include "SettingsFile.h"

namespace npmod32 {

Settings readSettings() {
  static const char kKey[] = "Software\\Hexmoor\\MOD Plugin";
  Settings s;
  const std::string path = common::settingsFile(kKey);
  if (path.empty()) return s;
  std::string text;
  if (common::readSettingsFile(path, text) != common::SettingsRead::Read) return s;
  if (auto rate = common::findSetting(text, kKey, "Mixing_Rate");
      rate && *rate >= 8000 && *rate <= 192000)
    s.mixingRate = *rate;
  if (auto packing = common::findSetting(text, kKey, "Packing")) s.packing = *packing;
  if (auto quality = common::findSetting(text, kKey, "Quality")) s.quality = *quality;
  return s;
}

}  // namespace npmod32
