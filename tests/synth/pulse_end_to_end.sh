#!/bin/sh
# The default MIDI output end to end: a private sound server with a null sink, a song played
# through libqmid with nothing configured, and a recording of the sink's monitor that must
# hold sound. Exit 77 (skipped) when the sound server is not installed, 1 under CI=true.
# Usage: pulse_end_to_end.sh PLAYER SOUNDFONT
set -u
player=$1
soundfont=$2

if ! command -v pulseaudio >/dev/null 2>&1; then
  # Under CI=true scripts/install-deps.sh has installed everything: a missing one is a failure.
  if [ "${CI:-}" = true ]; then
    echo "FAILED: missing test dependency (CI=true): pulseaudio"
    exit 1
  fi
  echo "skipped: pulseaudio is not installed"
  exit 77
fi
for tool in parec python3; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "FAILED: $tool is not installed (pulseaudio-utils provides parec)"
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/qmid-pulse.XXXXXX") || exit 1
. "$(dirname "$0")/../../scripts/private-sound-server.sh"
trap 'stop_private_sound_server "$work"' EXIT
trap 'exit 1' HUP INT TERM

fail() {
  echo "FAILED: $*"
  echo "--- sound server log"
  cat "$work/daemon.log"
  exit 1
}

SOUND_SERVER_LOG_LEVEL=info start_private_sound_server "$work"
[ -S "$work/runtime/pulse/native" ] || fail "the sound server did not come up within 10 s"

parec -d nullsink.monitor --format=s16le --rate=44100 --channels=2 --raw >"$work/recording.raw" 2>"$work/parec.log" &
recorder=$!
# The recorder is connected once the monitor's silence starts arriving.
tries=0
until [ -s "$work/recording.raw" ]; do
  tries=$((tries + 1))
  [ "$tries" -gt 100 ] && fail "the recorder got nothing within 10 s: $(cat "$work/parec.log")"
  sleep 0.1
done

QMID_SOUNDFONT=$soundfont "$player" "$work/song.mid" || fail "the player failed"
sleep 0.5
kill "$recorder"
wait "$recorder" 2>/dev/null
recorder=

python3 - "$work/recording.raw" <<'PY' || fail "the recording is not the song"
import array, sys
samples = array.array("h")
with open(sys.argv[1], "rb") as f:
    data = f.read()
samples.frombytes(data[: len(data) // 2 * 2])
loud = sum(1 for s in samples if abs(s) >= 300)
peak = max((abs(s) for s in samples), default=0)
print(f"recorded {len(samples) // 2 / 44100:.2f} s, peak {peak}, {loud} samples at -40 dB or more")
# The chord lasts 1.5 s; a tenth of that at -40 dB or more is sound, not a stray click.
if loud < 13230:
    sys.exit("no sound arrived")
# The song's last note, 0.4 s after the chord's end, is heard after a stretch of quiet: its
# sound was still on the way when the player stopped.
left = samples[0::2]
start = next(i for i, s in enumerate(left) if abs(s) >= 300)
quiet, last_loud, after_quiet = 44100 * 15 // 100, start, None
for i in range(start, len(left)):
    if abs(left[i]) >= 300:
        if i - last_loud >= quiet and i > start + 44100:
            after_quiet = i
            break
        last_loud = i
if after_quiet is None:
    sys.exit("the song's last note was cut off")
print(f"the last note came in {(after_quiet - start) / 44.1:.0f} ms after the chord")
PY
# What the server made of the player's stream. Most of it must stay in the stream, where a
# server late with its requests for more still finds data; the sink's share is what it takes
# at a time, and the device's pace is learnt to that grain. (The synthesizer's own driver got
# 17.4 ms and 5.8 ms: a third of what the server can be late by.)
python3 - "$work/daemon.log" <<'PY' || fail "the stream was not set up as asked"
import re, sys
found = re.findall(r"Final latency [0-9.]+ ms = ([0-9.]+) ms \+ 2\*([0-9.]+) ms \+ ([0-9.]+) ms",
                   open(sys.argv[1]).read())
if len(found) != 1:
    sys.exit(f"expected one playback stream in the server's log, found {len(found)}")
rest, request, sink = map(float, found[0])
stream = rest + 2 * request
print(f"the stream holds {stream:.2f} ms, the sink {sink:.2f} ms")
sys.exit(0 if stream >= 40 and sink <= 6 else 1)
PY
echo "sound arrived through the default output"
