#!/usr/bin/env bash
# How many times real time qplay renders songs into WAV files: each song rendered RUNS times,
# the median wall time and the CPU time of that run (user + system, all threads), against the
# song's length. On a busy machine the wall figure says more about the machine than the render:
# the CPU figure is what an idle core would give.
# usage: bench/render_speed.sh [BUILD_DIR] [RUNS] [SONG...]   (default build/default, 3 runs,
#        seven songs of Debian's mma and freedink-data from sparse to dense)
set -euo pipefail
build=${1:-build/default}
runs=${2:-3}
shift $(( $# < 2 ? $# : 2 ))
songs=("$@")
if [ ${#songs[@]} -eq 0 ]; then
  dink=/usr/share/games/dink/dink/Sound
  mma=/usr/share/mma/lib/pflib
  songs=("$dink/12.mid" "$dink/love.mid" "$dink/lively.mid" "$dink/18.mid" "$mma/8beat1.mid"
         "$mma/16beat2.mid" "$mma/metal1.mid")
fi
qplay="$build/tools/qplay/qplay"
dump="$build/tools/qmid-dump/qmid-dump"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf "%-14s %8s %9s %8s %8s %9s %9s\n" song "song s" "events/s" "wall s" "cpu s" "x wall" "x cpu"
for song in "${songs[@]}"; do
  [ -f "$song" ] || { echo "missing: $song" >&2; continue; }
  read -r length records < <("$dump" --summary "$song" |
                            awk '/^songLength/{l=$2} /^records/{r=$2} END{print l/1000, r}')
  : >"$work/times"
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e %U %S" -o "$work/time" "$qplay" --force --out "wav:$work/out.wav" "$song" >/dev/null
    cat "$work/time" >>"$work/times"
  done
  sort -n "$work/times" | awk -v n="$runs" -v len="$length" -v rec="$records" -v name="$(basename "$song")" '
    NR == int((n + 1) / 2) {
      printf "%-14s %8.1f %9.0f %8.2f %8.2f %9.1f %9.1f\n", name, len, rec / len, $1, $2 + $3, len / $1,
             len / ($2 + $3) }'
done
