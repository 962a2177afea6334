#!/usr/bin/env bash
# What qplay's desktop window costs: plays the karaoke demo whole (silent, in real time) with and
# without --window on a virtual X display of its own and reports the CPU time per minute of song
# (qplay's, and the display server's for the window's frames), and the time each drawn frame took
# (p50, p99; drawing, reading nothing back).
# usage: bench/window_bench.sh [BUILD_DIR] [SONG]   (default build/default, examples/twinkle.kar)
set -euo pipefail
build=${1:-build/default}
song=${2:-examples/twinkle.kar}
qplay="$build/tools/qplay/qplay"
[ -x "$qplay" ] || { echo "window_bench: $qplay not built" >&2; exit 2; }
work=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT

cpu_seconds() {  # user + system seconds of one whole run
  /usr/bin/time -f "%U %S" -o "$work/time" "$@" > /dev/null 2>&1 || true
  tail -n 1 "$work/time" | awk '{ print $1 + $2 }'
}
server_seconds() {  # user + system seconds the display server has used so far
  awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) / hz }' "/proc/$server/stat"
}
song_minutes=$(awk "BEGIN { print $("$build/tools/qmid-dump/qmid-dump" --summary "$song" 2>/dev/null |
                                  awk '/songLength/ { print $2 }') / 60000 }")
lines=$(cpu_seconds "$qplay" --out null --lines "$song")

# The server writes its display number to the pipe once it listens.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3> "$work/display" 2> /dev/null &
server=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "window_bench: Xvfb did not start" >&2; exit 2; }
DISPLAY=":$(cat "$work/display")"
export DISPLAY
server_before=$(server_seconds)
window=$(QPLAY_FRAME_TIMES="$work/frames" cpu_seconds "$qplay" --window --out null "$song")
server_cpu=$(awk -v a="$server_before" -v b="$(server_seconds)" 'BEGIN { print b - a }')

sort -n "$work/frames" > "$work/sorted"
frames=$(wc -l < "$work/sorted")
p50=$(awk -v n="$frames" 'NR == int(n * 0.5) + 1' "$work/sorted")
p99=$(awk -v n="$frames" 'NR == int(n * 0.99) + 1' "$work/sorted")
awk -v m="$song_minutes" -v l="$lines" -v w="$window" -v x="$server_cpu" -v f="$frames" -v a="$p50" -v b="$p99" 'BEGIN {
  printf "song %.2f min\n", m
  printf "line mode:  %.2f s CPU, %.2f s a minute (%.1f %% of a core)\n", l, l / m, l / m / 60 * 100
  printf "window:     %.2f s CPU, %.2f s a minute (%.1f %% of a core)\n", w, w / m, w / m / 60 * 100
  printf "its server: %.2f s CPU, %.2f s a minute (%.1f %% of a core)\n", x, x / m, x / m / 60 * 100
  printf "frames drawn %d (%.1f a second), frame time p50 %.2f ms, p99 %.2f ms\n", f, f / (m * 60), a / 1000, b / 1000
}'
