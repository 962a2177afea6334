#!/usr/bin/env bash
# Times the engine's whole-process load of the large generated song in each track layout
# (qmid-dump --summary: start, load, count, exit) against midicsv parsing the same file, run
# by run side by side, and reports peak memory.
# usage: bench/load_bench.sh [BUILD_DIR] [RUNS] [LAYOUT...]   (default build/default, 5 runs,
#        every layout)
set -euo pipefail
build=${1:-build/default}
runs=${2:-5}
shift $(( $# < 2 ? $# : 2 ))
layouts=("$@")
[ ${#layouts[@]} -gt 0 ] || layouts=(grid humanized 255-tracks one-track)
song=$(mktemp --suffix=.mid)
trap 'rm -f "$song"' EXIT
dump="$build/tools/qmid-dump/qmid-dump"
peer=$(command -v midicsv || true)

timed() {  # "seconds peak-KB" of one run of the command
  { /usr/bin/time -f "%e %M" "$@" >/dev/null; } 2>&1 | tail -n 1
}

printf "%-11s %9s %9s %9s %8s %9s %9s\n" layout "file MB" "ours s" "peak MB" "x(f+l)" \
       "midicsv s" "x faster"
for layout in "${layouts[@]}"; do
  "$build/bench/make-large-smf" --layout "$layout" "$song" >/dev/null
  words=$("$dump" --summary "$song" | awk '/^eventWords/{print $2}')
  size=$(stat -c %s "$song")
  best=999 best_kb=0 peer_best=999
  for _ in $(seq "$runs"); do  # alternating, so both meet the same load on the machine
    read -r t kb < <(timed "$dump" --summary "$song")
    if awk "BEGIN{exit !($t < $best)}"; then best=$t; best_kb=$kb; fi
    if [ -n "$peer" ]; then
      read -r t _ < <(timed "$peer" "$song")
      if awk "BEGIN{exit !($t < $peer_best)}"; then peer_best=$t; fi
    fi
  done
  awk -v l="$layout" -v s="$size" -v w="$words" -v t="$best" -v kb="$best_kb" -v p="$peer_best" \
      -v has="${peer:+1}" 'BEGIN{
        printf "%-11s %9.2f %9.3f %9.1f %8.2f ", l, s/1e6, t, kb/1024, kb*1024/(s+w*4)
        if (has) printf "%9.3f %9.2f\n", p, (t > 0 ? p/t : 0); else printf "%9s %9s\n", "-", "-" }'
done
