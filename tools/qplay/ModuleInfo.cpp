// Module metadata through libopenmpt, loading neither samples nor patterns.
#include "ModuleInfo.h"

#include <libopenmpt/libopenmpt.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <vector>

#include "SourceKind.h"

namespace qplay {

namespace {

// Returns an empty string when the library has no value. The library's string is copied and then
// freed, control bytes become spaces, and trailing spaces are cut, so an all-blank value ends up
// empty.
std::string metadata(openmpt_module* module, const char* key) {
  const char* value = openmpt_module_get_metadata(module, key);
  if (!value) return {};
  std::string text = value;
  openmpt_free_string(value);
  // One row on screen: line breaks and padding go.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  const std::size_t end = text.find_last_not_of(' ');
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

}  // namespace

ModuleInfo moduleInfo(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::vector<char> bytes;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // The whole file is read into memory, so an empty file, a file of unknown size or one above
  // kModuleSizeCap gives empty fields before any loading.
  if (size <= 0 || size > kModuleSizeCap) return {};
  bytes.resize(static_cast<std::size_t>(size));
  in.seekg(0);
  if (!in.read(bytes.data(), size)) return {};
  const openmpt_module_initial_ctl ctls[] = {{"load.skip_samples", "1"},  // skipping patterns loses the title
                                             {nullptr, nullptr}};
  // Logging is silenced and errors are ignored, so a file the library rejects only yields null and
  // empty fields.
  openmpt_module* module = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), openmpt_log_func_silent,
                                                              nullptr, openmpt_error_func_ignore, nullptr, nullptr,
                                                              nullptr, ctls);
  if (!module) return {};
  ModuleInfo info;
  info.title = metadata(module, "title");
  info.artist = metadata(module, "artist");
  info.format = metadata(module, "type_long");  // "ProTracker MOD (M.K.)"
  // Falls back to the short type name in capitals, for example "mod" becomes "MOD".
  if (info.format.empty()) {
    info.format = metadata(module, "type");
    std::transform(info.format.begin(), info.format.end(), info.format.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  }
  // Destroying the module only here is enough because each field already holds its own copy.
  openmpt_module_destroy(module);
  return info;
}

}  // namespace qplay
