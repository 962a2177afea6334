#!/usr/bin/env bash
# Plays songs with qplay, first installing (apt) and building whatever is missing. Song paths are
# taken from the folder it was called from, and the fallback WAV lands there too.
#   play.sh                   the karaoke demo, examples/twinkle.kar
#   play.sh [qplay options] SOURCE...
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"

(
  cd "$repo"
  ./scripts/install-deps.sh play
  if [ ! -f build/default/CMakeCache.txt ]; then
    cmake --preset default
  fi
  log="$repo/build/default/qplay-build.log"
  echo "building qplay (log: $log)"
  if ! cmake --build --preset default --target qplay -j"$(nproc)" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    exit 1
  fi
)

[ $# -gt 0 ] || set -- "$repo/examples/twinkle.kar"
exec "$repo/build/default/tools/qplay/qplay" "$@"
