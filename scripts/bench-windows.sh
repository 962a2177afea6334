#!/usr/bin/env bash
# Figures of the 64-bit Windows build under Wine: timer lateness over SECONDS (default 30),
# QMIDEngine_Play of the 10.8 MB benchmark song, Stop during a stalled download.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j "$(nproc 2>/dev/null || echo 2)" --target wine_bench
. scripts/wine-prefix.sh
cd build/win64/tests/windows
timeout 600 "$wine_bin/wine64" ./wine_bench.exe "${1:-30}"
