#!/usr/bin/env bash
# Times the engine's whole-process load of the large generated song in each track layout
# (qmid-dump --summary: start, load, count, exit) against midicsv parsing the same file, run
# by run side by side, and reports the median and best of the runs and the peak memory.
# usage: bench/load_bench.sh [BUILD_DIR] [RUNS] [LAYOUT...]   (default build/default, 5 runs,
#        every layout)
# LOAD_BENCH_RT=1 (as root) runs both programs at a real-time priority, so that the other jobs of
# a shared machine do not take the cores from them halfway.
set -euo pipefail
build=${1:-build/default}
runs=${2:-5}
shift $(( $# < 2 ? $# : 2 ))
layouts=("$@")
[ ${#layouts[@]} -gt 0 ] || layouts=(grid humanized 255-tracks one-track karaoke)
song=$(mktemp --suffix=.mid)
trap 'rm -f "$song"' EXIT
dump="$build/tools/qmid-dump/qmid-dump"
peer=$(command -v midicsv || true)
runner=()
[ "${LOAD_BENCH_RT:-0}" = 1 ] && runner=(chrt -f 10)

timed() {  # "seconds peak-KB" of one run of the command; time(1) counts in 10 ms steps only
  local start=$EPOCHREALTIME kb
  kb=$({ "${runner[@]}" /usr/bin/time -f "%M" "$@" >/dev/null; } 2>&1 | tail -n 1)
  awk -v a="$start" -v b="$EPOCHREALTIME" -v kb="$kb" 'BEGIN{printf "%.4f %s\n", b - a, kb}'
}

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }

printf "%-11s %8s %9s %9s %9s %8s %9s %9s %9s\n" layout "file MB" "ours med" "ours best" \
       "peak MB" "x(f+l)" "midicsv m" "x median" "x best"
for layout in "${layouts[@]}"; do
  "$build/bench/make-large-smf" --layout "$layout" "$song" >/dev/null
  words=$("$dump" --summary "$song" | awk '/^eventWords/{print $2}')
  size=$(stat -c %s "$song")
  ours=() peers=() peak_kb=0
  for _ in $(seq "$runs"); do  # alternating, so both meet the same load on the machine
    read -r t kb < <(timed "$dump" --summary "$song")
    ours+=("$t")
    [ "$kb" -gt "$peak_kb" ] && peak_kb=$kb
    if [ -n "$peer" ]; then
      read -r t _ < <(timed "$peer" "$song")
      peers+=("$t")
    fi
  done
  ours_median=$(printf "%s\n" "${ours[@]}" | median)
  ours_best=$(printf "%s\n" "${ours[@]}" | sort -g | head -n 1)
  peer_median=-1 peer_best=-1
  if [ -n "$peer" ]; then
    peer_median=$(printf "%s\n" "${peers[@]}" | median)
    peer_best=$(printf "%s\n" "${peers[@]}" | sort -g | head -n 1)
  fi
  awk -v l="$layout" -v s="$size" -v w="$words" -v t="$ours_median" -v b="$ours_best" \
      -v kb="$peak_kb" -v p="$peer_median" -v pb="$peer_best" 'BEGIN{
        printf "%-11s %8.2f %9.3f %9.3f %9.1f %8.2f ", l, s/1e6, t, b, kb/1024, kb*1024/(s+w*4)
        if (p < 0) { printf "%9s %9s %9s\n", "-", "-", "-"; exit }
        printf "%9.3f %9.2f %9.2f\n", p, (t > 0 ? p/t : 0), (b > 0 ? pb/b : 0) }'
done
