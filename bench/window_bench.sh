#!/usr/bin/env bash
# What qplay's desktop window costs: plays the karaoke demo whole (silent, in real time) with and
# without --window on a virtual X display and reports the CPU time per minute of song, and the
# time each drawn frame took (p50, p99; drawing, reading nothing back).
# usage: bench/window_bench.sh [BUILD_DIR] [SONG]   (default build/default, examples/twinkle.kar)
set -euo pipefail
build=${1:-build/default}
song=${2:-examples/twinkle.kar}
qplay="$build/tools/qplay/qplay"
[ -x "$qplay" ] || { echo "window_bench: $qplay not built" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpu_seconds() {  # user + system seconds of one whole run
  /usr/bin/time -f "%U %S" -o "$work/time" "$@" > /dev/null 2>&1 || true
  awk '{ print $1 + $2 }' "$work/time"
}
export QPLAY_FRAME_TIMES="$work/frames"
song_minutes=$(awk "BEGIN { print $("$build/tools/qmid-dump/qmid-dump" --summary "$song" 2>/dev/null |
                                  awk '/songLength/ { print $2 }') / 60000 }")
lines=$(cpu_seconds "$qplay" --out null --lines "$song")
window=$(xvfb-run -a -s "-screen 0 1280x800x24" bash -c \
  "/usr/bin/time -f '%U %S' -o '$work/time' '$qplay' --window --out null '$song' > /dev/null 2>&1; awk '{ print \$1 + \$2 }' '$work/time'")
sort -n "$work/frames" > "$work/sorted"
frames=$(wc -l < "$work/sorted")
p50=$(awk -v n="$frames" 'NR == int(n * 0.5) + 1' "$work/sorted")
p99=$(awk -v n="$frames" 'NR == int(n * 0.99) + 1' "$work/sorted")
awk -v m="$song_minutes" -v l="$lines" -v w="$window" -v f="$frames" -v a="$p50" -v b="$p99" 'BEGIN {
  printf "song %.2f min\n", m
  printf "line mode:  %.2f s CPU, %.2f s a minute (%.1f %% of a core)\n", l, l / m, l / m / 60 * 100
  printf "window:     %.2f s CPU, %.2f s a minute (%.1f %% of a core)\n", w, w / m, w / m / 60 * 100
  printf "frames drawn %d (%.1f a second), frame time p50 %.2f ms, p99 %.2f ms\n", f, f / (m * 60), a / 1000, b / 1000
}'
