#!/usr/bin/env python3
# End-to-end tests of the qplay terminal player: line mode, the screen under tmux, URLs and
# failing sources, and the WAV fallback without an audio device.
# Usage: qplay_e2e.py QPLAY EXAMPLES_DIR {lines|screen|url|failure|fallback|files|sources|render}
import functools
import http.server
import math
import os
import re
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from missing_dependency import missing  # noqa: E402

# Generous: sanitizer builds start and run several times slower.
RUN_TIMEOUT = 240
WAIT = 40.0

TWINKLE_LINES = [
    "Twinkle, twinkle, little star,",
    "How I wonder what you are!",
    "Up above the world so high,",
    "Like a diamond in the sky.",
    "Twinkle, twinkle, little star,",
    "How I wonder what you are!",
    "When the blazing sun is gone,",
    "When he nothing shines upon,",
    "Then you show your little light,",
    "Twinkle, twinkle, all the night.",
    "Twinkle, twinkle, little star,",
    "How I wonder what you are!",
]
LEAD_IN_LINES = {1, 7}


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# --- line mode -------------------------------------------------------------------------------

def unquote(text):
    escapes = {'"': '"', "\\": "\\", "n": "\n"}
    return re.sub(r'\\(x[0-9a-f]{2}|.)',
                  lambda m: chr(int(m.group(1)[1:], 16)) if len(m.group(1)) == 3 else escapes[m.group(1)],
                  text)


def parse_events(stdout):
    """Each line as (word, number or None, text or None, rest)."""
    events = []
    for row in stdout.splitlines():
        m = re.match(r'(\S+)(?: (-?\d+)(?= |$))?(?: "((?:[^"\\]|\\.)*)")?(.*)$', row)
        number = int(m.group(2)) if m.group(2) is not None else None
        text = unquote(m.group(3)) if m.group(3) is not None else None
        events.append((m.group(1), number, text, m.group(4).strip()))
    return events


def run_qplay(qplay, args, cwd):
    proc = subprocess.run([qplay, *args], cwd=cwd, capture_output=True, text=True, errors="replace",
                          timeout=RUN_TIMEOUT, stdin=subprocess.DEVNULL)
    return proc.returncode, proc.stdout, proc.stderr


def describe(code, stdout, stderr):
    return f"exit {code}\n--- stdout ---\n{stdout}--- stderr ---\n{stderr}"


def announced(event):
    """("N/M", SOURCE) of a `play N/M "SOURCE"` line."""
    m = re.fullmatch(r'(\d+/\d+) "((?:[^"\\]|\\.)*)"', event[3])
    check(event[0] == "play" and m, f"not a play line: {event}")
    return m.group(1), unquote(m.group(2))


def source_blocks(events):
    """The events from each `play N/M "SOURCE"` line on, by N (a later pass adds to its block)."""
    blocks, current = {}, None
    for event in events:
        if event[0] == "play":
            current = blocks.setdefault(int(announced(event)[0].split("/")[0]), [])
        if current is not None:
            current.append(event)
    return blocks


def vlq(value):
    out = [value & 0x7F]
    while value > 0x7F:
        value >>= 7
        out.insert(0, (value & 0x7F) | 0x80)
    return bytes(out)


def write_format0(path, division, events, end):
    """A format 0 file of (tick, order, bytes) events, sorted by tick, then order; the track ends
    at `end`."""
    track, last = b"", 0
    for tick, _, data in sorted(events, key=lambda e: (e[0], e[1])):
        track += vlq(tick - last) + data
        last = tick
    track += vlq(end - last) + b"\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, division) + b"MTrk" + struct.pack(">I", len(track)) + track)


def lyric_midi(path, lyrics, end):
    """Format 0, 120 bpm, 480 ticks a beat: a note each beat until `end` (ticks) and the lyric
    texts at their ticks."""
    def text(data):
        return b"\xff\x01" + vlq(len(data)) + data

    events = [(0, 0, b"\xff\x51\x03" + (500000).to_bytes(3, "big")), (0, 0, b"\xc0\x00")]
    events += [(tick, 0, text(data)) for tick, data in lyrics]
    for i, tick in enumerate(range(0, end, 480)):
        key = (60, 62, 64, 65)[i % 4]
        events += [(tick, 2, bytes([0x90, key, 100])), (tick + 400, 1, bytes([0x80, key, 0]))]
    write_format0(path, 480, events, end)


def small_midi(path):
    """Four notes over 2 s and two lyric lines: "Hello " and "world"."""
    lyric_midi(path, [(0, b"\\Hel"), (480, b"lo "), (960, b"/world")], 1920)


SMALL_LINES = [(1, "Hello ", "lead-in"), (2, "world", "")]


def check_lines(events, expected):
    """The `line` events match (number, text, mark), and every line's syllables follow its cue
    and spell its text."""
    lines = [(n, t, rest) for word, n, t, rest in events if word == "line"]
    check(lines == expected, f"line events {lines}, expected {expected}")
    words = [e[0] for e in events]
    check("start" in words and words.index("start") < words.index("line"), "`start` must come before the first line")
    seen, spelled = set(), {}
    for word, n, t, _ in events:
        if word == "line":
            seen.add(n)
        elif word == "syllable":
            check(n in seen, f"syllable {t!r} of line {n} came before its line's cue")
            spelled.setdefault(n, []).append(t)
    for n, text, _ in expected:
        check("".join(spelled.get(n, [])) == text, f"line {n}: syllables {spelled.get(n)} do not spell {text!r}")
    return spelled


def check_wav_sound(path, min_peak=1000, min_rms=100):
    with wave.open(path, "rb") as w:
        check(w.getsampwidth() == 2 and w.getnchannels() == 2, f"{path}: not 16-bit stereo")
        check(w.getnframes() > w.getframerate(), f"{path}: under one second of audio")
        data = w.readframes(w.getnframes())
    samples = struct.unpack(f"<{len(data) // 2}h", data)
    peak = max(abs(s) for s in samples)
    rms = math.sqrt(sum(s * s for s in samples) / len(samples))
    check(peak > min_peak and rms > min_rms, f"{path}: nearly silent (peak {peak}, rms {rms:.0f})")


def check_progress(events, label):
    """A render into a file says how far it has come: rising percentages that end at 100 %,
    just before `end`."""
    figures = [n for word, n, _, rest in events if word == "progress"]
    check(all(rest == "%" for word, _, _, rest in events if word == "progress"), f"{label}: progress lines malformed")
    check(figures and figures[-1] == 100 and all(0 <= f <= 100 for f in figures)
          and all(a < b for a, b in zip(figures, figures[1:])), f"{label}: progress {figures}")
    check(events[-2][0] == "progress", f"{label}: 100 % must come just before `end`")


def test_lines(qplay, examples, tmp):
    # Each song renders into its own file: the module into out.wav, the karaoke song after it.
    wav = os.path.join(tmp, "out.wav")
    code, out, err = run_qplay(qplay, ["--tempo", "400", "--out", "wav:" + wav, "frere-jacques.mod", "twinkle.kar"],
                               examples)
    context = describe(code, out, err)
    try:
        check(code == 0, "qplay failed")
        events = parse_events(out)
        blocks = source_blocks(events)
        check(sorted(blocks) == [1, 2], "expected `play 1/2` and `play 2/2`")
        check(announced(blocks[1][0]) == ("1/2", "frere-jacques.mod") and blocks[1][-1][0] == "end",
              "the module did not play to its end")
        texts = {word: text for word, _, text, _ in blocks[1] if word in ("title", "info")}
        check(texts == {"title": "Frere Jacques", "info": "ProTracker MOD (M.K.)"},
              f"module title and format from the tracker library, not {texts}")
        # One vocabulary: a module starts and stops as a MIDI song does.
        for n, block in blocks.items():
            marks = [(word, text) for word, _, text, _ in block if word in ("start", "stop")]
            check([m[0] for m in marks] == ["start", "stop"], f"song {n}: start and stop lines {marks}")
        check(blocks[1][3][:3] == ("start", None, "Frere Jacques"), f"the module's start line: {blocks[1][3]}")
        song = blocks[2]
        check(announced(song[0]) == ("2/2", "twinkle.kar"), "second source announced wrongly")
        check(song[-1][0] == "end", "`end` is not the last event")
        expected = [(i + 1, t, "lead-in" if i + 1 in LEAD_IN_LINES else "") for i, t in enumerate(TWINKLE_LINES)]
        spelled = check_lines(song, expected)
        check(all(len(s) == 7 for s in spelled.values()), "every line has 7 syllables")
        check_wav_sound(wav)
        check_wav_sound(os.path.join(tmp, "out-2.wav"))
        for n, block in blocks.items():
            check_progress(block, f"song {n}")
    except Failure as e:
        raise Failure(f"{e}\n{context}")


# --- URLs and failing sources ------------------------------------------------------------

class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def test_url(qplay, examples, tmp):
    small_midi(os.path.join(tmp, "song.mid"))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(QuietHandler, directory=tmp))
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        base = f"http://127.0.0.1:{server.server_address[1]}"
        wav = "wav:" + os.path.join(tmp, "out.wav")
        code, out, err = run_qplay(qplay, ["--out", wav, base + "/song.mid"], tmp)
        try:
            check(code == 0, "qplay failed")
            events = parse_events(out)
            words = [e[0] for e in events]
            # The start cue may come before or after `loaded`: only the lines must wait for it.
            check(words[:2] == ["play", "downloading"] and "loaded" in words
                  and words.index("loaded") < words.index("line"), "expected downloading, then loaded before the lines")
            check(words[-1] == "end", "`end` is not the last event")
            check_lines(events, SMALL_LINES)
        except Failure as e:
            raise Failure(f"{e}\n{describe(code, out, err)}")

        # A missing page and a page that is no MIDI file are both the engine's failures; its own
        # line says which.
        with open(os.path.join(tmp, "page.html"), "w") as f:
            f.write("<html><body>Not here</body></html>\n")
        cases = [(base + "/gone.mid", "status 404"), (base + "/page.html", "not a MIDI file")]
        for url, reason in cases:
            wav = os.path.join(tmp, "failed.wav")
            code, out, err = run_qplay(qplay, ["--out", "wav:" + wav, url], tmp)
            lines = err.splitlines()
            check(code == 1 and parse_events(out)[-1] == ("error", -9454, None, "QMID_ERR_OPEN")
                  and f"qplay: {url}: cannot be opened or downloaded: -9454 QMID_ERR_OPEN" in lines
                  and any(l.startswith(f"qmid: {url}: ") and reason in l for l in lines),
                  f"{url} should fail with {reason}\n{describe(code, out, err)}")
            check(not os.path.exists(wav), f"{url}: a failed download left {wav} behind")
    finally:
        server.shutdown()
        server.server_close()


def test_failure(qplay, examples, tmp):
    """Every failing source says what happened, in line mode and on standard error, and leaves
    no file behind; the good one between them plays."""
    small_midi(os.path.join(tmp, "good.mid"))
    os.mkdir(os.path.join(tmp, "folder.mid"))
    files = {"x.mod": b"this is text, not a module\n", "empty.mid": b"", "photo.mid": b"\xff\xd8\xff\xe0\0\x10JFIF\0",
             "notes.txt.mid": b"<html>not a song</html>\n"}
    for name, data in files.items():
        with open(os.path.join(tmp, name), "wb") as f:
            f.write(data)
    shutil.copy(os.path.join(examples, "frere-jacques.mod"), os.path.join(tmp, "tune.mid"))
    # (source, the error event's number and text or name, what standard error says after the source)
    cases = [("nosuch.xm", (None, "No such file or directory"), "No such file or directory"),
             ("good.mid", None, None),
             ("folder.mid", (None, "Is a directory"), "Is a directory"),
             ("empty.mid", (None, "empty file"), "empty file"),
             ("photo.mid", (None, "not a MIDI file"), "not a MIDI file"),
             ("notes.txt.mid", (None, "not a MIDI file"), "not a MIDI file"),
             ("tune.mid", (None, "not a MIDI file"), "not a MIDI file"),
             ("x.mod", (-9502, "QMOD_ERR_LOAD"), "not a module the tracker plug-in can read: -9502 QMOD_ERR_LOAD")]
    if os.geteuid() != 0:  # root reads everything
        with open(os.path.join(tmp, "locked.mid"), "wb") as f:
            f.write(b"MThd")
        os.chmod(os.path.join(tmp, "locked.mid"), 0)
        cases.append(("locked.mid", (None, "Permission denied"), "Permission denied"))
    total = len(cases)
    code, out, err = run_qplay(qplay, ["--out", "wav:out.wav"] + [c[0] for c in cases], tmp)
    try:
        check(code == 1, "qplay must exit 1 when a source fails")
        blocks = source_blocks(parse_events(out))
        check(sorted(blocks) == list(range(1, total + 1)), "every source must be announced")
        for index, (source, error, _) in enumerate(cases, 1):
            block = blocks[index]
            check(announced(block[0]) == (f"{index}/{total}", source), f"{source}: announced wrongly")
            if error:
                number, text = error
                last = block[-1]
                got = (last[1], last[3]) if number is not None else (None, last[2])
                check(last[0] == "error" and got == error, f"{source}: expected error {error}, got {last}")
            else:
                check(block[-1][0] == "end", f"{source}: did not play to its end")
                check_lines(block, SMALL_LINES)
        reports = [f"qplay: {s}: {r}" for s, e, r in cases if e]
        check([l for l in err.splitlines() if l.startswith("qplay: ")] == reports, f"stderr should name {reports}")
        wavs = sorted(n for n in os.listdir(tmp) if n.endswith(".wav"))
        check(wavs == ["out.wav"], f"only the song that played leaves a file, not {wavs}")
        check_wav_sound(os.path.join(tmp, "out.wav"), min_peak=300, min_rms=30)
    except Failure as e:
        raise Failure(f"{e}\n{describe(code, out, err)}")

    # Usage errors are not failed sources.
    for args in (["--bogus", "good.mid"], ["--tempo=5", "good.mid"], [], ["--charset", "NO-SUCH", "good.mid"]):
        code, out, err = run_qplay(qplay, args, tmp)
        check(code == 2 and err.startswith("qplay: "), f"{args}: expected a usage error\n{describe(code, out, err)}")


def test_sources(qplay, examples, tmp):
    """Sources that could fool a player: each is refused with its reason (or played, when it
    is a song), fast, and its name never reaches a stream raw."""
    small_midi(os.path.join(tmp, "good.mid"))
    os.mkfifo(os.path.join(tmp, "x.mod"))
    for n in range(1, 6):  # 1.m3u lists 2.m3u ... 5.m3u, the fifth list, which lists a song
        with open(os.path.join(tmp, f"{n}.m3u"), "w") as f:
            f.write(f"{n + 1}.m3u\n" if n < 5 else "good.mid\n")
    with open(os.path.join(tmp, "self.m3u"), "w") as f:
        f.write("# plays a song, then itself\ngood.mid\nself.m3u\n")
    loud = "\x1b[31mred\udcff\udcfe.mid"  # ESC[31m and two bytes that are not UTF-8
    loud_printed = "\\x1b[31mred\\xff\\xfe.mid"
    # Format 0, one note on and the end of the track, both at 0: a song of no length.
    tiny = b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96) + b"MTrk" + struct.pack(">I", 8) + bytes.fromhex("00903c4000ff2f00")
    assert len(tiny) == 30
    with open(os.path.join(tmp, "tiny.mid"), "wb") as f:
        f.write(tiny)
    with open(os.path.join(tmp, "page.html"), "w") as f:
        f.write("<html><body>Not a song</body></html>\n")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(QuietHandler, directory=tmp))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{server.server_address[1]}/"
    long_url = base + "a" * (512 - len(base))
    huge = 16 << 20
    # (label, arguments, standard input, exit status, each source's last event (word, text),
    #  standard error's qplay lines)
    cases = [
        ("a FIFO named like a module", ["x.mod"], None, 1, [("error", "not a regular file")],
         ["qplay: x.mod: not a regular file"]),
        ("playlists five deep", ["1.m3u"], None, 1, [("error", "playlist nested too deep")],
         ["qplay: 5.m3u: playlist nested too deep"]),
        ("a playlist that lists itself", ["self.m3u"], None, 1, [("end", None), ("error", "playlist includes itself")],
         ["qplay: self.m3u: playlist includes itself"]),
        ("one huge line of NUL bytes", ["-"], b"\0" * huge, 1, [("error", "line 1 holds a NUL byte")],
         ["qplay: -: line 1 holds a NUL byte"]),
        ("one huge line", ["-"], b"x" * huge, 1, [("error", "line 1 is longer than 4095 bytes")],
         ["qplay: -: line 1 is longer than 4095 bytes"]),
        ("more sources than a run takes", ["-"], b"good.mid\n" * 10001, 1, [], ["qplay: more than 10000 sources"]),
        ("a name with a colour change and bytes that are not UTF-8", [loud], None, 1,
         [("error", "No such file or directory")], [f"qplay: {loud_printed}: No such file or directory"]),
        ("a 30-byte song over HTTP", [base + "tiny.mid"], None, 0, [("end", None)], []),
        ("the same song on disk", ["tiny.mid"], None, 0, [("end", None)], []),
        ("a page over HTTP", [base + "page.html"], None, 1, [("error", None)],
         [f"qplay: {base}page.html: cannot be opened or downloaded: -9454 QMID_ERR_OPEN"]),
        ("a URL of 512 characters", [long_url], None, 1, [("error", "URL longer than 511 characters")],
         [f"qplay: {long_url}: URL longer than 511 characters"]),
    ]
    try:
        for label, args, stdin, status, lasts, reports in cases:
            proc = subprocess.run([qplay, "--out", "null", *args], cwd=tmp, capture_output=True, timeout=RUN_TIMEOUT,
                                  input=stdin or b"")
            out, err = (s.decode("utf-8", "backslashreplace") for s in (proc.stdout, proc.stderr))
            context = f"{label}\n{describe(proc.returncode, out, err)}"
            for stream in (proc.stdout, proc.stderr):  # UTF-8 text with no control but the line feed
                check(printable_text(stream), f"raw bytes printed\n{context}")
            check(len(proc.stdout) < 100000, f"the output grew with the input\n{context}")
            check(proc.returncode == status, f"expected exit {status}\n{context}")
            events = parse_events(out)
            blocks = source_blocks(events)
            got = [(blocks[n][-1][0], blocks[n][-1][2] if text is not None else None)
                   for n, (_, text) in zip(sorted(blocks), lasts)]
            check(len(blocks) == len(lasts) and got == lasts, f"last events {got}, expected {lasts}\n{context}")
            words = [e[0] for e in events]
            if status == 1 and "downloading" in words:
                check("start" not in words and "loaded" not in words, f"a failed download said start or loaded\n{context}")
            check([l for l in err.splitlines() if l.startswith("qplay: ")] == reports, f"expected {reports}\n{context}")
    finally:
        server.shutdown()
        server.server_close()


def printable_text(data):
    try:
        text = data.decode("utf-8", "strict")
    except UnicodeDecodeError:
        return False
    return not re.search(r"[\x00-\x09\x0b-\x1f\x7f-\x9f]", text)


def wav_frames(path):
    with wave.open(path, "rb") as w:
        return w.getnframes(), w.getframerate()


def test_files(qplay, examples, tmp):
    """No render is lost: no file replaced without --force, a closed pipe does not cut the WAV,
    and playlists, standard input and --repeat give each play its own file."""
    small_midi(os.path.join(tmp, "good.mid"))
    other = os.path.join(tmp, "out.wav")
    with open(other, "w") as f:
        f.write("someone else's data\n")
    code, out, err = run_qplay(qplay, ["--out", "wav:out.wav", "good.mid"], tmp)
    check(code == 1 and "qplay: good.mid: out.wav exists (--force replaces it)" in err.splitlines(),
          f"an existing file must be refused\n{describe(code, out, err)}")
    check(read_text(other) == "someone else's data\n", "the existing file was changed")
    code, out, err = run_qplay(qplay, ["--force", "--out", "wav:out.wav", "good.mid"], tmp)
    check(code == 0, f"--force must replace it\n{describe(code, out, err)}")
    check_wav_sound(other, min_peak=300, min_rms=30)

    # The reader of the lines goes away after one line: both songs still render completely.
    script = f"{shlex.quote(qplay)} --out wav:p.wav good.mid good.mid | head -n 1; echo ${{PIPESTATUS[0]}}"
    proc = subprocess.run(["bash", "-c", script], cwd=tmp, capture_output=True, text=True, timeout=RUN_TIMEOUT,
                          stdin=subprocess.DEVNULL)
    lines = proc.stdout.splitlines()
    check(lines[:1] == ['play 1/2 "good.mid"'] and lines[-1:] == ["0"],
          f"expected one line and exit status 0\n{describe(proc.returncode, proc.stdout, proc.stderr)}")
    for name in ("p.wav", "p-2.wav"):
        frames, rate = wav_frames(os.path.join(tmp, name))
        check(frames >= rate * 3 // 2, f"{name}: {frames} frames after the pipe closed")

    # A playlist and standard input, twice through.
    with open(os.path.join(tmp, "list.m3u"), "w") as f:
        f.write("#EXTM3U\n# the small song\ngood.mid\n")
    proc = subprocess.run([qplay, "--repeat", "2", "--out", "wav:r.wav", "list.m3u", "-"], cwd=tmp,
                          input=os.path.join(tmp, "good.mid") + "\n", capture_output=True, text=True,
                          timeout=RUN_TIMEOUT)
    context = describe(proc.returncode, proc.stdout, proc.stderr)
    plays = [announced(e) for e in parse_events(proc.stdout) if e[0] == "play"]
    check(proc.returncode == 0 and plays == [("1/2", "good.mid"), ("2/2", os.path.join(tmp, "good.mid"))] * 2,
          f"expected both sources twice\n{context}")
    check(sorted(n for n in os.listdir(tmp) if n.startswith("r")) == ["r-2.wav", "r-3.wav", "r-4.wav", "r.wav"],
          f"each play renders into its own file\n{context}")

    # --start: the song begins further on, where the engine cues the lines it passed as seek cues.
    code, out, err = run_qplay(qplay, ["--start", "0:05", "--out", "null", "--tempo", "400",
                                       os.path.join(examples, "twinkle.kar")], tmp)
    words = [e[0] for e in parse_events(out)]
    check(code == 0 and "seek-line" in words and "line" in words and words.index("seek-line") < words.index("line"),
          f"--start should seek before the first line\n{describe(code, out, err)}")


def test_fallback(qplay, examples, tmp):
    """No audio device and no --out: one line says so, whichever engine found out, and each song
    renders to its own WAV, next to a qplay-out.wav of earlier days that stays as it was."""
    small_midi(os.path.join(tmp, "good.mid"))
    shutil.copy(os.path.join(examples, "frere-jacques.mod"), os.path.join(tmp, "tune.mod"))
    with open(os.path.join(tmp, "qplay-out.wav"), "w") as f:
        f.write("an earlier render\n")
    env = {k: v for k, v in os.environ.items() if k not in ("QMID_MIDI_OUT", "QMID_AUDIO_DRIVER", "QMOD_AUDIO")}
    # Sound servers and sound cards out of reach, whatever the machine has.
    env.update(PULSE_SERVER="unix:" + os.path.join(tmp, "no-server"), ALSA_CONFIG_PATH="/dev/null")
    for first in ("good.mid", "tune.mod"):
        proc = subprocess.run([qplay, first, "good.mid"], cwd=tmp, env=env, capture_output=True, text=True,
                              errors="replace", timeout=RUN_TIMEOUT, stdin=subprocess.DEVNULL)
        context = describe(proc.returncode, proc.stdout, proc.stderr)
        try:
            check(proc.returncode == 0, "qplay failed")
            check(proc.stderr.splitlines() == ["qplay: no audio device could be opened: rendering to qplay-out-2.wav instead",
                                               "qplay: rendering to qplay-out-3.wav"],
                  "standard error must hold only the two notices")
            blocks = source_blocks(parse_events(proc.stdout))
            check([b[-1][0] for b in blocks.values()] == ["end", "end"], "both songs must play to their end")
            for name in ("qplay-out-2.wav", "qplay-out-3.wav"):
                check_wav_sound(os.path.join(tmp, name), min_peak=300, min_rms=30)  # one soft piano
                os.remove(os.path.join(tmp, name))
            check(read_text(os.path.join(tmp, "qplay-out.wav")) == "an earlier render\n", "qplay-out.wav was replaced")
        except Failure as e:
            raise Failure(f"{first} first: {e}\n{context}")


# --- the screen under tmux ---------------------------------------------------------------

CLOCK = re.compile(r"(\d+):(\d\d) / \d+:\d\d")


class Pane:
    """One tmux session on a private server, running qplay and then recording how it left.
    Sessions stay until the server goes at the end: killing the last one ends the server, and a
    session started in that moment finds it gone."""

    def __init__(self, tmux, tmp, name):
        self.tmux, self.tmp, self.name = tmux, tmp, name
        self.last = ""

    def cmd(self, *args):
        # The server's socket lives in the test's folder; bash goes on after a child that
        # handled Ctrl-C, which the interrupt session relies on.
        env = {k: v for k, v in os.environ.items() if k != "TMUX"}
        env.update(LANG="C.UTF-8", TERM="screen", SHELL="/bin/bash", TMUX_TMPDIR=self.tmp)
        proc = subprocess.run([self.tmux, "-L", "qplay-e2e", "-f", "/dev/null", *args], env=env,
                              capture_output=True, text=True, errors="replace", timeout=30)
        check(proc.returncode == 0, f"tmux {' '.join(args)}: {proc.stderr.strip()}")
        return proc.stdout

    def start(self, shell_command):
        self.cmd("new-session", "-d", "-s", self.name, "-x", "100", "-y", "30", shell_command)

    def rows(self, escapes=False):
        self.last = self.cmd("capture-pane", "-p", *(["-e"] if escapes else []), "-t", self.name)
        return self.last.split("\n")

    def flag(self, name):
        return self.cmd("display-message", "-p", "-t", self.name, "#{%s}" % name).strip()

    def keys(self, *keys):
        self.cmd("send-keys", "-t", self.name, *keys)

    def wait(self, what, found, escapes=False, timeout=WAIT):
        """Polls the pane until found(rows) gives something."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            result = found(self.rows(escapes))
            if result:
                return result
            time.sleep(0.2)
        raise Failure(f"no {what} on the screen within {timeout:.0f} s; last screen:\n{self.last}")

    def clock(self, rows=None):
        for row in rows if rows is not None else self.rows():
            m = CLOCK.search(row)
            if m:
                return int(m.group(1)) * 60 + int(m.group(2))
        raise Failure(f"no clock on the screen:\n{self.last}")


def state_is(word):
    return lambda rows: rows if any(word in r and CLOCK.search(r) for r in rows) else None


def sung_parts(row):
    """(text before the bold yellow part, the bold yellow part) of a captured row."""
    style, before, sung = set(), "", ""
    for token in re.split(r"(\x1b\[[0-9;]*m)", row):
        if token.startswith("\x1b["):
            for p in token[2:-1].split(";"):
                style = set() if p in ("", "0") else style | {p}
        elif {"1", "33"} <= style:
            sung += token
        elif not sung:
            before += token
    return before, sung


def highlighted_line(rows):
    """(sung part, whole line) of a lyric row that starts in bold yellow, or None."""
    for row in rows:
        before, sung = sung_parts(row)
        line = re.sub(r"\x1b\[[0-9;]*m", "", row)[2:].rstrip()
        if sung and before == "  " and line in TWINKLE_LINES and line.startswith(sung):
            return sung, line
    return None


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


def check_restored(pane, tmp, label):
    exit_file = os.path.join(tmp, label + ".exit")
    code = pane.wait("end of qplay", lambda rows: read_text(exit_file).strip()).strip()
    check(code == "0", f"{label}: qplay exited with {code}\n{pane.last}")
    check(pane.flag("alternate_on") == "0", f"{label}: still on the alternate screen")
    check(pane.flag("cursor_flag") == "1", f"{label}: the cursor is still hidden")
    modes = read_text(os.path.join(tmp, label + ".stty")).split()
    shown = [m for m in modes if m.lstrip("-") in ("icanon", "echo")]
    check("icanon" in modes and "echo" in modes, f"{label}: terminal modes not restored: {' '.join(shown)}")
    pane.wait("EXIT line of the shell", lambda rows: "EXIT=0" in rows)


# The keys are pressed while the song plays, so it plays in real time and silent: a WAV output
# renders as fast as it can and would end the song before the keys arrive.
def session_command(qplay, songs, tmp, label):
    q = shlex.quote
    stty, exit_file = q(os.path.join(tmp, label + ".stty")), q(os.path.join(tmp, label + ".exit"))
    sources = " ".join(q(song) for song in songs)
    return (f"{q(qplay)} --out null {sources}; code=$?; "
            f"stty -a > {stty}; echo EXIT=$code; echo $code > {exit_file}; sleep 120")


def test_screen(qplay, examples, tmp):
    tmux = shutil.which("tmux")
    if not tmux:
        sys.exit(missing("tmux"))
    kar = os.path.join(examples, "twinkle.kar")
    pane = Pane(tmux, tmp, "keys")
    try:
        pane.start(session_command(qplay, [kar], tmp, "keys"))
        rows = pane.wait("playing state", state_is("playing"))
        check(rows[0].strip() == f"qplay · 1/1 · {kar}", f"heading row: {rows[0]!r}")
        check(rows[1].strip() == "Twinkle, Twinkle, Little Star · Traditional", f"title row: {rows[1]!r}")
        check(rows[2].startswith("Title : Twinkle"), f"info row: {rows[2]!r}")
        check(any("tempo 120 bpm (100 %)   key 0" in r for r in rows), "tempo row missing")

        pane.wait("bold yellow sung part of a lyric line", highlighted_line, escapes=True)
        first = pane.clock()
        pane.wait("moving clock", lambda rows: pane.clock(rows) > first)

        pane.keys("Space")
        rows = pane.wait("paused state", state_is("⏸ paused"))
        paused_at = pane.clock(rows)
        time.sleep(1.2)
        rows = pane.rows()
        check(state_is("paused")(rows) and pane.clock(rows) == paused_at, f"the clock moved while paused:\n{pane.last}")
        # A seek while paused moves the clock and leaves the song paused.
        pane.keys("Right")
        rows = pane.wait("seek while paused", lambda rows: rows if pane.clock(rows) >= paused_at + 4 else None)
        time.sleep(0.5)
        rows = pane.rows()
        check(state_is("paused")(rows), f"a seek while paused resumed playing:\n{pane.last}")
        pane.keys("Space")
        pane.wait("playing state after resume", state_is("▶ playing"))

        # Playing moves the clock a second at a time; a seek shows as one jump between two looks.
        before, looked = pane.clock(), time.monotonic()
        pane.keys("Right")
        jumps = []

        def jumped(rows):
            # Playing time between two looks adds to the jump: the bound follows the wall clock,
            # so a busy machine that looks less often does not fail the check.
            nonlocal before, looked
            now, at = pane.clock(rows), time.monotonic()
            jumps.append((now - before, at - looked))
            before, looked = now, at
            return jumps[-1][0] >= 3

        pane.wait("seek", jumped)
        jump, between = jumps[-1]
        check(4 <= jump <= 6 + between, f"seeking 5 s moved the clock by {jump} s in {between:.1f} s")

        pane.keys("Up")
        pane.wait("tempo 126 bpm", lambda rows: any("tempo 126 bpm (105 %)" in r for r in rows))
        pane.keys("]")
        pane.wait("key +1", lambda rows: any(r.rstrip().endswith("key +1") for r in rows))
        pane.keys("q")
        check_restored(pane, tmp, "keys")

        # n moves on to the next source; Ctrl-C must restore the terminal and end normally, so
        # the shell goes on.
        pane = Pane(tmux, tmp, "interrupt")
        pane.start(session_command(qplay, [kar, os.path.join(examples, "frere-jacques.mod")], tmp, "interrupt"))
        pane.wait("playing state", state_is("▶ playing"))
        check(pane.flag("alternate_on") == "1", "qplay is not on the alternate screen")
        pane.keys("n")
        rows = pane.wait("the module after n", lambda rows: rows if rows[0].strip().startswith("qplay · 2/2") else None)
        check(rows[1].strip() == "Frere Jacques", f"module title row: {rows[1]!r}")
        pane.wait("the module playing", state_is("▶ playing"))
        pane.keys("C-c")
        check_restored(pane, tmp, "interrupt")

        # Ctrl-Z in an interactive shell: the terminal is the shell's while qplay is stopped,
        # and the screen comes back with fg.
        pane = Pane(tmux, tmp, "suspend")
        pane.start("bash --norc --noprofile -i")
        q = shlex.quote
        stty, exit_file = q(os.path.join(tmp, "suspend.stty")), q(os.path.join(tmp, "suspend.exit"))
        pane.keys("-l", f"{q(qplay)} --out null {q(kar)}")
        pane.keys("Enter")
        pane.wait("playing state", state_is("▶ playing"))
        pane.keys("C-z")
        pane.wait("the shell's job report", lambda rows: any("Stopped" in r for r in rows))
        check(pane.flag("alternate_on") == "0", "still on the alternate screen while stopped")
        pane.keys("-l", f"stty -a > {stty}")
        pane.keys("Enter")
        pane.wait("stty's output", lambda rows: read_text(os.path.join(tmp, "suspend.stty")))
        modes = read_text(os.path.join(tmp, "suspend.stty")).split()
        check("icanon" in modes and "echo" in modes, "terminal modes not given back while stopped")
        pane.keys("-l", "fg")
        pane.keys("Enter")
        pane.wait("the screen after fg", state_is("▶ playing"))
        check(pane.flag("alternate_on") == "1", "the screen did not come back after fg")
        pane.keys("q")
        # Typed before qplay has let the terminal go, the shell's line would reach qplay instead.
        pane.wait("the shell after q", lambda rows: rows if pane.flag("alternate_on") == "0" else None)
        pane.keys("-l", f"echo $? > {exit_file}")  # fg's status is the job's
        pane.keys("Enter")
        code = pane.wait("end of qplay", lambda rows: read_text(os.path.join(tmp, "suspend.exit")).strip())
        check(code.strip() == "0", f"qplay exited with {code} after a suspend")

        # A failure before the current song shows on the notice row; Ctrl-\\ (SIGQUIT) ends qplay
        # with the terminal given back.
        pane = Pane(tmux, tmp, "quit")
        pane.start(session_command(qplay, [os.path.join(tmp, "nosuch.mid"), kar], tmp, "quit"))
        rows = pane.wait("playing state", state_is("▶ playing"))
        check(any(r.strip() == "1 source failed, last: " + os.path.join(tmp, "nosuch.mid") + ": No such file or directory"
                  for r in rows), f"no failure on the notice row:\n{pane.last}")
        pane.keys("C-\\")
        code = pane.wait("end of qplay", lambda rows: read_text(os.path.join(tmp, "quit.exit")).strip())
        check(code.strip() == str(128 + signal.SIGQUIT), f"qplay exited with {code} on SIGQUIT")
        check(pane.flag("alternate_on") == "0" and pane.flag("cursor_flag") == "1",
              "SIGQUIT left the alternate screen on or the cursor hidden")
        modes = read_text(os.path.join(tmp, "quit.stty")).split()
        check("icanon" in modes and "echo" in modes, "SIGQUIT left the terminal modes changed")

        # A long Japanese line in 40 columns scrolls so that the syllable being sung stays in view,
        # and 16 columns keep every row on its own line.
        kana = [chr(0x3042 + 2 * i) for i in range(30)]  # あいうえお...: two columns each
        song = os.path.join(tmp, "long.mid")
        lyric_midi(song, [(240 + i * 48, ("\\" if i == 0 else "").encode() + k.encode()) for i, k in enumerate(kana)],
                   240 + 30 * 48 + 9600)
        pane = Pane(tmux, tmp, "long")
        pane.cmd("new-session", "-d", "-s", "long", "-x", "40", "-y", "30",
                 session_command(qplay, [song], tmp, "long"))

        def scrolled(rows):
            for row in rows:
                before, sung = sung_parts(row)
                plain = re.sub(r"\x1b\[[0-9;]*m", "", row)
                if before == "  " and sung.startswith("…") and "".join(kana[-3:]) in plain:
                    return plain
            return None

        shown = pane.wait("the end of the long line with its start scrolled off", scrolled, escapes=True)
        width = sum(2 if "\u3000" <= ch <= "\u9fff" else 1 for ch in shown.rstrip())
        check(width <= 39, f"the lyric row is wider than the pane: {shown!r}")
        pane.cmd("resize-window", "-t", "long", "-x", "16", "-y", "30")
        rows = pane.wait("the clock in 16 columns", lambda rows: rows if CLOCK.search(rows[7]) else None)
        check(rows[0].startswith("qplay") and rows[15].startswith("space"), f"the 16-column layout wrapped:\n{pane.last}")
        pane.keys("q")
        pane.wait("end of qplay", lambda rows: read_text(os.path.join(tmp, "long.exit")).strip())
    finally:
        try:
            pane.cmd("kill-server")
        except Failure:
            pass  # no server left


# --- renders that are a function of the command ----------------------------------------------

def click_midi(path, clicks, end, others=()):
    """Format 0, division 500 at 120 bpm (a tick is a millisecond): a 40 ms xylophone click at
    each of `clicks` (ticks), the (tick, bytes) of `others`, the song ending at `end`."""
    events = [(0, 0, b"\xff\x51\x03" + (500000).to_bytes(3, "big")), (0, 0, b"\xc0\x0d")]
    for tick in clicks:
        events += [(tick, 0, b"\x90\x48\x78"), (tick + 40, 0, b"\x80\x48\x00")]
    events += [(tick, 0, data) for tick, data in others]
    write_format0(path, 500, events, end)


def left_channel(path):
    with wave.open(path, "rb") as w:
        rate, data = w.getframerate(), w.readframes(w.getnframes())
    return rate, struct.unpack(f"<{len(data) // 2}h", data)[0::2]


def onsets_ms(path, level=1000, gap_ms=50):
    """Where the sound first reaches `level` after at least `gap_ms` below it, in ms."""
    rate, left = left_channel(path)
    found, quiet_since = [], -rate
    for i, sample in enumerate(left):
        if abs(sample) < level:
            continue
        if i - quiet_since >= gap_ms * rate // 1000:
            found.append(i * 1000 / rate)
        quiet_since = i
    return found


def render_alike(qplay, tmp, label, args, times=4):
    """Renders the same command `times` times; the path of the first file, once all are alike."""
    renders = []
    for n in range(times):
        name = f"{label}-{n}.wav"
        code, out, err = run_qplay(qplay, ["--force", "--out", "wav:" + name, *args], tmp)
        check(code == 0, f"{label}: render {n} failed\n{describe(code, out, err)}")
        with open(os.path.join(tmp, name), "rb") as f:
            renders.append(f.read())
    check(all(r == renders[0] for r in renders), f"{label}: repeated renders differ")
    return os.path.join(tmp, f"{label}-0.wav")


def test_render(qplay, examples, tmp):
    """A render with --start or --tempo is the same bytes every time, and what it holds starts
    where it should: nothing of the song before --start, every click at the new tempo's time.
    The songs' first clicks sound at once, so anything rendered before the options took hold
    would show."""
    # A seek lands on the last event before its time: a volume change marks the start.
    click_midi(os.path.join(tmp, "intro.mid"), [*range(0, 3000, 200), *range(4000, 5000, 200)], 5000,
               [(3000, b"\xb0\x07\x64")])
    click_midi(os.path.join(tmp, "rhythm.mid"), range(0, 4000, 200), 4000)
    # A message sounds one 20 ms tick after its song time, within a 64-frame block.
    latency_ms, slack_ms = 20, 3
    cases = [
        ("start", ["--start", "3", "intro.mid"], [1000 + t for t in range(0, 1000, 200)]),
        ("tempo", ["--tempo", "200", "rhythm.mid"], [t / 2 for t in range(0, 4000, 200)]),
    ]
    for label, args, expected in cases:
        found = onsets_ms(render_alike(qplay, tmp, label, args))
        check(len(found) == len(expected), f"{label}: {len(found)} clicks, expected {len(expected)}: {found}")
        late = [round(f - e - latency_ms, 2) for f, e in zip(found, expected)]
        check(all(abs(x) <= slack_ms for x in late), f"{label}: clicks off their time by {late} ms")

    # A module's render from 3 s holds the module's last part and nothing before it.
    module = os.path.join(examples, "frere-jacques.mod")
    whole, _ = wav_frames(render_alike(qplay, tmp, "module", [module], times=1))
    part, rate = wav_frames(render_alike(qplay, tmp, "module-start", ["--start", "3", module]))
    check(abs(whole - part - 3 * rate) <= rate // 50, f"a render from 3 s holds {part} frames of the whole's {whole}")


TESTS = {"lines": test_lines, "screen": test_screen, "url": test_url, "failure": test_failure,
         "fallback": test_fallback, "files": test_files, "sources": test_sources,
         "render": test_render}


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in TESTS:
        sys.exit(f"usage: {sys.argv[0]} QPLAY EXAMPLES_DIR {{{'|'.join(TESTS)}}}")
    qplay, examples = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory(prefix="qplay-e2e-") as tmp:
        try:
            TESTS[sys.argv[3]](qplay, examples, tmp)
        except Failure as e:
            sys.exit(f"FAIL {sys.argv[3]}: {e}")
        except subprocess.TimeoutExpired as e:
            sys.exit(f"FAIL {sys.argv[3]}: timed out: {e}")
    print(f"PASS {sys.argv[3]}")


if __name__ == "__main__":
    main()
