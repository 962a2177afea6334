// Binding the tracker plug-in: load by bare name, look up every entry point, write the
// settings, create the instance for the player's window; and the release in reverse.
#include "TrackerPlugin.h"

#include <cstdio>
#include <string>

#include "CEdge.h"
#include "ModuleEngine.h"

namespace qmod {

const char* const kEntryNames[kEntryPoints] = {"ModPlug_Initialize",
                                               "ModPlug_Shutdown",
                                               "ModPlug_Create",
                                               "ModPlug_CreateEx",
                                               "ModPlug_Destroy",
                                               "ModPlug_Load",
                                               "ModPlug_SetWindow",
                                               "ModPlug_Play",
                                               "ModPlug_Stop",
                                               "ModPlug_GetVersion",
                                               "ModPlug_IsReady",
                                               "ModPlug_IsPlaying",
                                               "ModPlug_GetMaxPosition",
                                               "ModPlug_GetCurrentPosition",
                                               "ModPlug_SetCurrentPosition",
                                               "ModPlug_RegisterCallback",
                                               "ModPlug_GetSongLength"};

const char kPluginName[] = "npmod32.dll";
// No looping: the plug-in stops by itself at the end, which is how GetMode sees the end.
const char kParameterText[] = "volume|100|loop|false|autostart|false|controls|none|hidden|true";

TrackerPlugin& thePlugin() {
  static TrackerPlugin plugin{};  // constant-initialized: no construction order to care about
  return plugin;
}

namespace {

template <class Call>
Call entry(EntryPoint which) {
  return reinterpret_cast<Call>(thePlugin().entries[which]);
}

void clearEntries(TrackerPlugin& plugin) {
  for (void*& slot : plugin.entries) slot = nullptr;
}

}  // namespace

// What a plug-in call throws becomes the answer of a plug-in that refused.
namespace modplug {

PluginInstance createEx(const char* parameters) noexcept {
  return cedge::guard(PluginInstance{},
                      [&] { return entry<CreateExCall>(kCreateEx)(parameters); });
}
std::int32_t destroy(PluginInstance instance) noexcept {
  return cedge::guard(0, [&] { return entry<InstanceCall>(kDestroy)(instance); });
}
std::int32_t load(PluginInstance instance, const char* path) noexcept {
  return cedge::guard(0, [&] { return entry<LoadCall>(kLoad)(instance, path); });
}
std::int32_t setWindow(PluginInstance instance, void* window) noexcept {
  return cedge::guard(0, [&] { return entry<SetWindowCall>(kSetWindow)(instance, window); });
}
std::int32_t play(PluginInstance instance) noexcept {
  return cedge::guard(0, [&] { return entry<InstanceCall>(kPlay)(instance); });
}
std::int32_t stop(PluginInstance instance) noexcept {
  return cedge::guard(0, [&] { return entry<InstanceCall>(kStop)(instance); });
}
std::int32_t isPlaying(PluginInstance instance) noexcept {
  return cedge::guard(1, [&] { return entry<InstanceCall>(kIsPlaying)(instance); });
}
std::int32_t getMaxPosition(PluginInstance instance) noexcept {
  return cedge::guard(0, [&] { return entry<InstanceCall>(kGetMaxPosition)(instance); });
}
std::int32_t getCurrentPosition(PluginInstance instance) noexcept {
  return cedge::guard(0, [&] { return entry<InstanceCall>(kGetCurrentPosition)(instance); });
}
std::int32_t setCurrentPosition(PluginInstance instance, std::int32_t position) noexcept {
  return cedge::guard(0, [&] {
    return entry<SetPositionCall>(kSetCurrentPosition)(instance, position);
  });
}

}  // namespace modplug

std::int32_t bindAndCreate(ModuleEngine& engine, void* window, const ModuleSettings* settings) {
  TrackerPlugin& plugin = thePlugin();
  platform::LibraryService& libraries = *platform::services().libraries;
  plugin.library = libraries.load(kPluginName);
  if (!plugin.library) {
    const std::string why = libraries.loadError();
    std::fprintf(stderr, "qmod: cannot load the tracker plug-in %s: %s\n", kPluginName,
                 why.empty() ? "not found" : why.c_str());
    return QMOD_ERR_PLUGIN;
  }

  // Every name is looked up before any is tested, so a refused library costs the same lookups.
  std::string missing;
  for (std::size_t i = 0; i < kEntryPoints; ++i) {
    plugin.entries[i] = libraries.symbol(plugin.library, kEntryNames[i]);
    if (!plugin.entries[i]) missing += (missing.empty() ? "" : ", ") + std::string(kEntryNames[i]);
  }
  if (!missing.empty()) {
    std::fprintf(stderr, "qmod: the tracker plug-in %s lacks %s\n", kPluginName,
                 missing.c_str());
    release(engine);
    return QMOD_ERR_PLUGIN;
  }

  // The plug-in reads its settings when the instance is made, so they go first.
  if (settings) writeSettings(*settings);

  engine.instance = modplug::createEx(kParameterText);
  if (!engine.instance || modplug::setWindow(engine.instance, window) == 0) {
    release(engine);
    return QMOD_ERR_INSTANCE;
  }
  engine.length = 0;
  return 1;
}

void release(ModuleEngine& engine) noexcept {
  TrackerPlugin& plugin = thePlugin();
  // The instance's code lives in the library: it goes first.
  if (engine.instance) {
    modplug::destroy(engine.instance);
    engine.instance = nullptr;
  }
  if (plugin.library) {
    const platform::LibraryHandle library = plugin.library;
    plugin.library = nullptr;
    clearEntries(plugin);
    try {
      platform::services().libraries->free(library);
    } catch (...) {
    }
  }
}

}  // namespace qmod
