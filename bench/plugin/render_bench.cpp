// How fast the stand-in plug-in renders a module to a WAV file, as a multiple of real time.
// The module is NPMOD32_BENCH_MODULE, else the first module of the Debian packages the test
// script installs.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "npmod32.h"

namespace {

std::string benchModule() {
  if (const char* chosen = std::getenv("NPMOD32_BENCH_MODULE")) return chosen;
  FILE* p = popen(
      "dpkg -L tuxmath-data monsterz-data vor ballz-data 2>/dev/null | "
      "grep -iE '\\.(mod|s3m|xm|it)$' | sort | head -n 1",
      "r");
  if (!p) return std::string();
  char line[4096] = "";
  const bool got = std::fgets(line, sizeof line, p) != nullptr;
  pclose(p);
  std::string path = got ? line : "";
  while (!path.empty() && path.back() == '\n') path.pop_back();
  return path;
}

void RenderToWav(benchmark::State& state) {
  const std::string module = benchModule();
  if (module.empty()) {
    state.SkipWithError("no module: set NPMOD32_BENCH_MODULE or run scripts/install-deps.sh");
    return;
  }
  char folder[] = "/tmp/npmod32-bench-XXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::string wav = std::string(folder) + "/out.wav";
  setenv("XDG_CONFIG_HOME", folder, 1);  // no settings file: the defaults
  setenv("QMOD_AUDIO", ("wav:" + wav).c_str(), 1);
  double songSeconds = 0;
  for (auto _ : state) {
    void* h = ModPlug_CreateEx("volume|100|loop|false|autostart|false");
    if (!h || !ModPlug_Load(h, module.c_str()) || !ModPlug_Play(h)) {
      state.SkipWithError("the module does not play");
      break;
    }
    // A bounded wait: a render paced on the clock ends too, only slowly.
    for (int i = 0; i < 600000 && ModPlug_IsPlaying(h); ++i)
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    songSeconds += ModPlug_GetSongLength(h) / 1000.0;
    ModPlug_Destroy(h);
  }
  state.counters["times_real_time"] = benchmark::Counter(songSeconds, benchmark::Counter::kIsRate);
  unlink(wav.c_str());
  rmdir(folder);
}
BENCHMARK(RenderToWav)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
