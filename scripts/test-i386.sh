#!/usr/bin/env bash
# The engines and their suites on fakes built 32-bit (-m32), run under qemu-i386: where size_t,
# long and pointers are 32 bits wide, as in the 32-bit DLLs. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
start=$SECONDS
cmake --preset linux-i386 >/dev/null
cmake --build --preset linux-i386 -j "$jobs"
ctest --preset linux-i386 -j "$jobs" "$@"
echo "linux-i386: $((SECONDS - start)) s"
