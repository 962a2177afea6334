#!/usr/bin/env bash
# The Windows build: both DLL presets, the check of their export and import tables, and the
# 64-bit tests under Wine in a throw-away prefix whose server this script starts and stops.
# Extra arguments go to ctest (for instance -R timer).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
wine_bin=/usr/lib/wine
for preset in win32 win64; do
  echo "== $preset: configure, build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

echo "== the DLLs' export and import tables"
cmake --preset default >/dev/null
QUAVIX_REQUIRE_WINDOWS=1 ctest --preset default -R '^windows\.tables\.'

echo "== win64 under Wine"
prefix=$(mktemp -d "${TMPDIR:-/tmp}/quavix-wine.XXXXXX")
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$prefix"
}
trap cleanup EXIT
# A persistent server for the whole run, so that each test program does not start its own.
"$wine_bin/wineserver" -f -p &
server_pid=$!
timeout 120 "$wine_bin/wine64" wineboot --init >/dev/null 2>&1
# No display here: Wine's null display driver.
timeout 60 "$wine_bin/wine64" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null
ctest --preset win64 -j "$jobs" "$@"
