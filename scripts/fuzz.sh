#!/usr/bin/env bash
# A bounded fuzzing run of the MIDI file reader (midifile_fuzz) and of the MIDI engine on the
# fake platform (engine_fuzz): the saved crash inputs first, then SECONDS of libFuzzer for each
# target from the generated seeds and the real MIDI files of the Debian packages that
# scripts/install-deps.sh installs. Builds nothing: build the fuzz preset first.
# FUZZ_BUILD_DIR (default build/fuzz) is the build directory that holds the fuzz targets.
# Exits non-zero on any crash and says where the crashing input was saved.
#
# Each input starts with one configuration byte (see the targets' own comments). Saved crash
# inputs: fuzz/regressions/ holds reader inputs without that byte (they are replayed in every
# configuration, and by the tests), fuzz/regressions/engine/ engine inputs as the target took them.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -ne 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 SECONDS" >&2
  exit 2
fi
seconds=$1
build=${FUZZ_BUILD_DIR:-build/fuzz}

find_binary() {
  local found
  found=$(find "$build" -type f -name "$1" -perm -u+x 2>/dev/null | head -n 1)
  if [ -z "$found" ]; then
    echo "fuzz: $1 not found under $build (build the fuzz preset first)" >&2
    exit 2
  fi
  echo "$found"
}
reader=$(find_binary midifile_fuzz)
engine=$(find_binary engine_fuzz)
seeder=$(find_binary make_fuzz_seeds)

songs=$build/seed-songs
artifacts=$build/artifacts
rm -rf "$songs" "$build/seeds-reader" "$build/seeds-engine" "$build/regressions-reader"
mkdir -p "$songs" "$build/seeds-reader" "$build/seeds-engine" "$build/regressions-reader" \
  "$build/corpus-reader" "$build/corpus-engine" "$artifacts"
"$seeder" "$songs"
# The real files, when their packages are installed.
real=0
while IFS= read -r f; do
  cp "$f" "$songs/real-$(basename "$(dirname "$f")")-$(basename "$f")"
  real=$((real + 1))
done < <(dpkg -L mma freedink-data 2>/dev/null | grep -iE '\.(mid|kar)$' | while read -r p; do
  [ -f "$p" ] && echo "$p"; done)
echo "fuzz: $(ls "$songs" | wc -l) seed songs, $real of them real files"

# prefixed DIR_IN DIR_OUT BYTE...: every file of DIR_IN once per configuration byte.
prefixed() {
  local in=$1 out=$2 byte f
  shift 2
  for f in "$in"/*; do
    [ -f "$f" ] || continue
    for byte in "$@"; do
      { printf "\\x$(printf %02x "$byte")"; cat "$f"; } > "$out/$byte-$(basename "$f")"
    done
  done
}
prefixed "$songs" "$build/seeds-reader" $(seq 0 10)
# No seeks and one tick, three seeks with 57 ticks, one seek with 25, two with 9.
prefixed "$songs" "$build/seeds-engine" 0 31 13 6

# The targets' own error texts would flood the log: their standard error is closed, while
# libFuzzer and the sanitizers keep reporting.
common=(-close_fd_mask=2 -artifact_prefix="$artifacts/" -timeout=10 -rss_limit_mb=2048)

# One at a time, so that a failure names its input.
failed=0
replay() {
  local target=$1 f
  shift
  for f in "$@"; do
    [ -f "$f" ] || continue
    if ! "$target" "${common[@]}" "$f" >/dev/null 2>"$build/regression.log"; then
      cat "$build/regression.log" >&2
      echo "fuzz: the saved crash input $f still crashes $(basename "$target")" >&2
      failed=1
    fi
  done
}
prefixed fuzz/regressions "$build/regressions-reader" $(seq 0 10)
replay "$reader" "$build"/regressions-reader/*
replay "$engine" fuzz/regressions/engine/*
[ "$failed" -eq 0 ] || exit 1

started=$build/.fuzz-started
touch "$started"
for target in reader engine; do
  binary=$reader
  [ "$target" = engine ] && binary=$engine
  echo "== fuzz: $target, ${seconds} s"
  if ! "$binary" "${common[@]}" -max_total_time="$seconds" -print_final_stats=1 \
      "$build/corpus-$target" "$build/seeds-$target"; then
    echo "fuzz: $target crashed; the input was saved as:" >&2
    find "$artifacts" -type f -newer "$started" | sed 's/^/  /' >&2
    exit 1
  fi
done
