#!/usr/bin/env bash
# Sources that are not song files, given to the engine's loader (qmid-dump): a named pipe with
# no writer, endless devices, a folder and sparse files over the size limit. Each must be
# refused within 2 s holding under 200 MB; prints seconds and peak memory per source and exits
# non-zero when one is over (or does not return within 30 s).
# usage: bench/hostile_sources.sh [BUILD_DIR]   (default build/default)
set -uo pipefail
build=${1:-build/default}
dump="$build/tools/qmid-dump/qmid-dump"
[ -x "$dump" ] || { echo "hostile_sources: $dump not built" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkfifo "$work/pipe.mid"
truncate -s $(( (64 << 20) + 1 )) "$work/over-the-limit.mid"
truncate -s 3G "$work/three-gigabytes.mid"
mkdir "$work/folder.mid"

failed=0
printf "%-24s %8s %9s  %s\n" source seconds "peak MB" "what it said"
for source in "$work/pipe.mid" /dev/zero /dev/urandom "$work/folder.mid" \
              "$work/over-the-limit.mid" "$work/three-gigabytes.mid"; do
  out=$( { timeout 30 /usr/bin/time -f "%e %M" "$dump" --summary "$source" >/dev/null; } 2>&1 )
  said=$(printf '%s\n' "$out" | grep '^qmid: ' | head -n 1)
  read -r seconds kb < <(printf '%s\n' "$out" | tail -n 1)
  if ! [[ "${kb:-}" =~ ^[0-9]+$ ]]; then
    seconds=30 kb=0 said="did not return"
  fi
  mb=$(( kb / 1024 ))
  printf "%-24s %8s %9s  %s\n" "$(basename "$source")" "$seconds" "$mb" "$said"
  if [ "$said" = "did not return" ] || awk -v s="$seconds" 'BEGIN { exit !(s >= 2) }' || [ "$mb" -ge 200 ]; then
    failed=1
  fi
done
exit "$failed"
