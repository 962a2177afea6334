// Reads the plug-in's settings file; a missing or garbled line simply means the default.
#include "Settings.h"

#include <fstream>
#include <sstream>
#include <string>

#include "SettingsFile.h"

namespace npmod32 {

Settings readSettings() {
  static const char kKey[] = "Software\\Hexmoor\\MOD Plugin";
  Settings s;
  const std::string path = common::settingsFile(kKey);
  if (path.empty()) return s;
  std::ifstream file(path, std::ios::binary);
  if (!file) return s;
  std::ostringstream buffer;
  buffer << file.rdbuf();
  const std::string text = buffer.str();
  if (auto rate = common::findSetting(text, kKey, "Mixing_Rate");
      rate && *rate >= 8000 && *rate <= 192000)
    s.mixingRate = *rate;
  if (auto packing = common::findSetting(text, kKey, "Packing")) s.packing = *packing;
  if (auto quality = common::findSetting(text, kKey, "Quality")) s.quality = *quality;
  return s;
}

}  // namespace npmod32
