#!/usr/bin/env bash
# The whole test run: dependencies, the suite in a normal build, the suite again under
# AddressSanitizer + UndefinedBehaviorSanitizer, the install and the Debian packages, the
# threaded tests under ThreadSanitizer, the Windows DLLs and SDK zips (tables and zips checked,
# 64-bit tests under Wine), then a bounded fuzzing run of the reader and of the engine.
# FUZZ_SECONDS (default 60) bounds the fuzzing of each target; 0 skips it.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
./scripts/install-deps.sh

for preset in default asan; do
  echo "== $preset: configure, build, test"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

echo "== packaging: an install, the host guide's host against it, the Debian packages"
./tests/packaging/check_install.sh build/default

echo "== tsan: the threaded tests"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs" -L threaded

echo "== Windows: both DLL presets, their tables, the 64-bit suite under Wine"
./scripts/test-windows.sh

echo "== linux-i386: the engines' suites on fakes, 32-bit, under qemu-i386"
./scripts/test-i386.sh

fuzz_seconds=${FUZZ_SECONDS:-60}
if [ "$fuzz_seconds" -gt 0 ]; then
  echo "== fuzz: ${fuzz_seconds} s"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs" --target midifile_fuzz engine_fuzz make_fuzz_seeds
  ./scripts/fuzz.sh "$fuzz_seconds"
fi
