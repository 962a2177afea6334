#!/usr/bin/env bash
# How well live sound keeps the song's time: a click song played by qplay through the embedded
# synthesizer into a private sound server's null sink, the sink's monitor recorded with the
# steady-clock moment each piece came in, each click's onset found and put on the steady clock,
# and the onsets against the song's times: drift per minute and jitter p99, and how often the
# server found the stream dry.
# usage: bench/live_drift.sh [BUILD_DIR] [RUNS]   (default build/default, 1 run);
#        LIVE_DRIFT_KEEP=PREFIX keeps each recording as PREFIX-RUN.raw (s16le, stereo, 44.1 kHz)
#        and the moments as PREFIX-RUN.times (steady-clock ns, bytes so far; a line a piece)
set -euo pipefail
build=${1:-build/default}
runs=${2:-1}
qplay="$build/tools/qplay/qplay"
soundfont=/usr/share/sounds/sf2/TimGM6mb.sf2
for tool in pulseaudio parec python3; do
  command -v "$tool" >/dev/null || { echo "live_drift: $tool is not installed" >&2; exit 1; }
done
[ -x "$qplay" ] || { echo "live_drift: build qplay first ($qplay)" >&2; exit 1; }
[ -r "$soundfont" ] || { echo "live_drift: $soundfont is not installed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/live-drift.XXXXXX")
. "$(dirname "$0")/../scripts/private-sound-server.sh"
trap 'stop_private_sound_server "$work"' EXIT
trap 'exit 1' HUP INT TERM

# 400 hits of the hi wood block (drum channel, note 76) every 150 ms from 300 ms; 60 bpm at
# 1000 ticks per quarter, so a tick is a millisecond.
python3 - "$work/clicks.mid" <<'PY'
import struct, sys
def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)
events, now = [(0, b"\xff\x51\x03" + (1000000).to_bytes(3, "big"))], 0
for k in range(400):
    on = 300 + 150 * k
    events += [(on, b"\x99\x4c\x7f"), (on + 50, b"\x89\x4c\x00")]
track = b""
for at, data in events:
    track += vlq(at - now) + data
    now = at
track += b"\x00\xff\x2f\x00"
with open(sys.argv[1], "wb") as f:
    f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 1000))
    f.write(b"MTrk" + struct.pack(">I", len(track)) + track)
PY

# At the debug level the server logs each time a stream ran dry.
SOUND_SERVER_LOG_LEVEL=debug start_private_sound_server "$work" || { cat "$work/daemon.log" >&2; exit 1; }

# The recording in small pieces, each stamped with the steady clock as it comes in: a piece is
# never in before the sink has played it, so the earliest arrivals give the sink's own clock.
cat >"$work/stamp.py" <<'PY'
import os, sys, time
with open(sys.argv[1], "wb") as data, open(sys.argv[2], "w") as times:
    total = 0
    while True:
        piece = os.read(0, 1 << 16)
        if not piece:
            break
        now = time.monotonic_ns()
        data.write(piece)
        total += len(piece)
        times.write(f"{now} {total}\n")
PY

printf "%4s %14s %12s %12s %8s %8s %5s %14s %18s %6s\n" run "drift ms/min" "jitter p50" \
  "jitter p99" "onsets" "missed" "dry" "sink frames/s" "in frames ms/min" "load"
for run in $(seq "$runs"); do
  rm -f "$work/pipe" && mkfifo "$work/pipe"
  python3 "$work/stamp.py" "$work/rec.raw" "$work/rec.times" <"$work/pipe" &
  stamper=$!
  parec --latency-msec=10 -d nullsink.monitor --format=s16le --rate=44100 --channels=2 --raw \
    >"$work/pipe" &
  recorder=$!
  for _ in $(seq 100); do
    [ -s "$work/rec.raw" ] && break
    sleep 0.1
  done
  dry_before=$(grep -c "Implicit underrun" "$work/daemon.log" || true)
  QMID_SOUNDFONT=$soundfont "$qplay" --out synth --lines "$work/clicks.mid" >/dev/null 2>"$work/qplay.err" ||
    { cat "$work/qplay.err" >&2; exit 1; }
  sleep 0.5
  kill "$recorder"
  wait "$recorder" 2>/dev/null || true
  recorder=
  wait "$stamper"
  if [ -n "${LIVE_DRIFT_KEEP:-}" ]; then
    cp "$work/rec.raw" "$LIVE_DRIFT_KEEP-$run.raw"
    cp "$work/rec.times" "$LIVE_DRIFT_KEEP-$run.times"
  fi
  dry=$(($(grep -c "Implicit underrun" "$work/daemon.log" || true) - dry_before))
  python3 - "$work/rec.raw" "$work/rec.times" "$run" "$dry" <<'PY'
import array, math, os, sys
rate, count, first, step = 44100, 400, 300.0, 150.0
samples = array.array("h")
with open(sys.argv[1], "rb") as f:
    data = f.read()
samples.frombytes(data[: len(data) // 4 * 4])
left = samples[0::2]
peak = max((abs(s) for s in left), default=0)
if peak == 0:
    sys.exit("live_drift: the recording is silent")
# An onset: the first sample at a quarter of the peak after at least 100 ms below it.
threshold, quiet, onsets, last = peak // 4, int(0.1 * rate), [], -10**9
for i, s in enumerate(left):
    if abs(s) >= threshold:
        if i - last >= quiet:
            onsets.append(i * 1000.0 / rate)
        last = i
# Each onset belongs to the hit whose song time it is nearest to, from the first onset on.
offset, hits = onsets[0] - first, {}
for t in onsets:
    k = round((t - offset - first) / step)
    if 0 <= k < count and k not in hits:
        hits[k] = t

def line(xs, ys):
    n = len(xs)
    mx, my = sum(xs) / n, sum(ys) / n
    slope = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)
    return slope, my - slope * mx

# The sink's clock while the song plays: ms of the steady clock against frames of the recording,
# through the earliest arrival of each second. The sink need not play 44,100 frames a second
# (a null sink that counts whole microseconds per block runs fast), and the listener hears it on
# the steady clock, as the song's time and its cues run.
arrivals = []
with open(sys.argv[2]) as f:
    for text in f:
        ns, total = text.split()
        arrivals.append((int(total) // 4, int(ns) / 1e6))
start = (min(hits.values()) - first) * rate / 1000
end = (max(hits.values()) + 200) * rate / 1000
earliest = {}
for frames, ms in arrivals:
    if start <= frames <= end:
        second = int(frames // rate)
        ahead = ms - frames * 1000 / rate
        if second not in earliest or ahead < earliest[second][1] - earliest[second][0] * 1000 / rate:
            earliest[second] = (frames, ms)
points = sorted(earliest.values())
ms_per_frame, ms_at_zero = line([p[0] for p in points], [p[1] for p in points])
sink_rate = 1000 / ms_per_frame

def drift_and_jitter(heard):
    keys = sorted(heard)
    xs = [first + step * k for k in keys]
    slope, at = line(xs, [heard[k] - x for k, x in zip(keys, xs)])
    residuals = sorted(abs(heard[k] - x - (at + slope * x)) for k, x in zip(keys, xs))
    n = len(residuals)
    return slope * 60000, residuals[n // 2], residuals[min(n - 1, math.ceil(0.99 * n) - 1)]

steady = {k: (t * rate / 1000) * ms_per_frame + ms_at_zero for k, t in hits.items()}
drift, p50, p99 = drift_and_jitter(steady)
in_frames = drift_and_jitter(hits)[0]
load = os.getloadavg()[0]
print(f"{sys.argv[3]:>4} {drift:14.2f} {p50:9.2f} ms {p99:9.2f} ms {len(hits):8d} {count - len(hits):8d}"
      f" {sys.argv[4]:>5} {sink_rate:14.1f} {in_frames:18.2f} {load:6.1f}")
PY
done
