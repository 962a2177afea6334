#!/usr/bin/env bash
# Times qplay's WAV render of real songs against the synthesizer's own one-core file render of
# the same song with the same SoundFont, run by run side by side, and checks that every one of
# our renders of a song is the same bytes.
# usage: bench/render_bench.sh [BUILD_DIR] [RUNS] SONG...   (default build/default, 5 runs)
set -euo pipefail
build=${1:-build/default}
runs=${2:-5}
shift $(( $# < 2 ? $# : 2 ))
[ $# -gt 0 ] || { echo "usage: $0 [BUILD_DIR] [RUNS] SONG..." >&2; exit 2; }
font=${QMID_SOUNDFONT:-/usr/share/sounds/sf2/TimGM6mb.sf2}
qplay=$(realpath "$build/tools/qplay/qplay")
peer=$(command -v fluidsynth || true)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

timed() {  # "wall-seconds cpu-seconds" of one run of the command
  /usr/bin/time -o "$work/time" -f "%e %U %S" "$@" >/dev/null 2>&1
  awk 'END{print $1, $2 + $3}' "$work/time"
}
median() { sort -g | awk '{v[NR]=$1} END{print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }

printf "%-24s %8s %8s %10s %10s %9s %s\n" song "ours s" "cpu s" "peer s" "peer cpu" "x faster" bytes
for song in "$@"; do
  : >"$work/ours" >"$work/ourcpu" >"$work/peer" >"$work/peercpu"
  for run in $(seq "$runs"); do  # alternating, so both meet the same load on the machine
    read -r wall cpu < <(timed env QMID_SOUNDFONT="$font" "$qplay" --force --out "wav:$work/$run.wav" "$song")
    echo "$wall" >>"$work/ours"; echo "$cpu" >>"$work/ourcpu"
    if [ -n "$peer" ]; then
      read -r wall cpu < <(timed "$peer" -q -ni -F "$work/peer.wav" "$font" "$song")
      echo "$wall" >>"$work/peer"; echo "$cpu" >>"$work/peercpu"
    fi
  done
  same=$(md5sum "$work"/[0-9]*.wav | awk '{print $1}' | sort -u | wc -l)
  ours=$(median <"$work/ours") ourcpu=$(median <"$work/ourcpu")
  peer_s=$( [ -n "$peer" ] && median <"$work/peer" || echo 0)
  peercpu=$( [ -n "$peer" ] && median <"$work/peercpu" || echo 0)
  awk -v s="$(basename "$song")" -v o="$ours" -v oc="$ourcpu" -v p="$peer_s" -v pc="$peercpu" \
      -v same="$same" 'BEGIN{
        printf "%-24s %8.2f %8.2f %10.2f %10.2f %9.2f %s\n", s, o, oc, p, pc, (o > 0 ? p/o : 0),
               (same == 1 ? "identical" : "DIFFER") }'
  rm -f "$work"/[0-9]*.wav
done
