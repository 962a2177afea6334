#!/usr/bin/env bash
# The Windows build: both DLL presets and their SDK zips, the check of the DLLs' export and
# import tables and of the zips, and the 64-bit tests under Wine in a throw-away prefix whose
# server this script starts and stops.
# Extra arguments go to ctest (for instance -R timer).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
for preset in win32 win64; do
  echo "== $preset: configure, build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  rm -rf "build/$preset/sdk-zip"
  cpack -G ZIP --config "build/$preset/CPackConfig.cmake" -B "build/$preset/sdk-zip" >/dev/null
done

echo "== the DLLs' export and import tables, the SDK zips"
cmake --preset default >/dev/null
QUAVIX_REQUIRE_WINDOWS=1 ctest --preset default -R '^windows\.(tables|sdk)\.'

echo "== win64 under Wine"
. scripts/wine-prefix.sh
ctest --preset win64 -j "$jobs" "$@"
