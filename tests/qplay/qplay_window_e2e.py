#!/usr/bin/env python3
# End-to-end tests of qplay's desktop window on a virtual X display of their own (Xvfb):
# playing to the end, the ways out (and none without a display), the wipe measured from the
# saved frame's pixels, resizing and full screen, lines in Japanese and Korean, a line broken
# over two rows, and a module.
# Usage: qplay_window_e2e.py QPLAY EXAMPLES_DIR SEND_CLOSE {end|leave|wipe|sizes|scripts|long|module}
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frame_image import read_bmp  # noqa: E402
from qplay_e2e import Failure, check, lyric_midi  # noqa: E402

SKIP = 77
# Generous: sanitizer builds on a loaded machine start and draw several times slower.
WAIT = 60.0
TITLE = "Twinkle, Twinkle, Little Star"

BACKGROUND = (16, 20, 40)


def is_sung(p):
    r, g, b = p
    return r - b > 90 and g - b > 50 and r > 90


def is_ink(p):
    return sum(abs(c - k) for c, k in zip(p, BACKGROUND)) > 90


def wait_for(what, found, timeout=WAIT, process=None):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = found()
        if result:
            return result
        if process is not None and process.poll() is not None:
            raise Failure(f"qplay ended (exit {process.returncode}) before {what}: {process.stderr.read()}")
        time.sleep(0.1)
    raise Failure(f"no {what} within {timeout:.0f} s")


class WindowRun:
    """qplay --window with its event lines collected and its frames saved on request."""

    def __init__(self, qplay, tmp, sources, extra=()):
        self.dump = os.path.join(tmp, "frame")
        # No session bus on the test display: the libraries' attempts to reach one only cost time.
        self.env = dict(os.environ, QPLAY_FRAME_DUMP=self.dump, DBUS_SESSION_BUS_ADDRESS="disabled:")
        self.command = [qplay, "--window", "--out", "null", *extra, *sources]
        self.window = None
        # qplay opens its window before it names the first source. Now and then the display
        # server of this test does not answer at that moment, while another on the machine starts
        # or stops (seen with display servers started and stopped alongside, about one start in
        # twenty): qplay then says it could open no display, and that start alone is made again.
        for attempt in range(3):
            self._start()
            try:
                self.event("play ")
                return
            except Failure as e:
                if attempt == 2 or "no display could be opened" not in str(e):
                    raise
                print(f"{str(e).strip()}; started again", flush=True)

    def _start(self):
        self.proc = subprocess.Popen(self.command, env=self.env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     errors="replace")
        self.lines, self.errors = [], ""
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.rstrip("\n"))

    def event(self, prefix):
        return wait_for(f"event {prefix!r} (events: {self.lines[-5:]})",
                        lambda: next((line for line in self.lines if line.startswith(prefix)), None), process=self.proc)

    def window_id(self):
        if self.window is None:
            def search():
                out = subprocess.run(["xdotool", "search", "--name", "qplay"], capture_output=True, text=True)
                return out.stdout.split()[0] if out.stdout.split() else None
            try:
                self.window = wait_for("qplay's window", search, process=self.proc)
            except Failure as e:
                # What the display holds instead (xwininfo comes with the X utilities, if at all).
                tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True,
                                      text=True).stdout if shutil.which("xwininfo") else "(no xwininfo)"
                raise Failure(f"{e}; the display's windows:\n{tree}") from None
        return self.window

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], check=True, timeout=30, capture_output=True)

    def key(self, name):
        self.xdotool("windowfocus", "--sync", self.window_id())
        self.xdotool("key", name)

    def frame(self):
        """Asks for the next frame and returns it with what qplay says it shows."""
        for suffix in (".bmp", ".txt"):
            if os.path.exists(self.dump + suffix):
                os.remove(self.dump + suffix)
        self.proc.send_signal(signal.SIGUSR1)
        wait_for("saved frame", lambda: os.path.exists(self.dump + ".bmp"), process=self.proc)
        with open(self.dump + ".txt") as f:
            shown = dict(line.rstrip("\n").split(" ", 1) for line in f if " " in line)
        return read_bmp(self.dump + ".bmp"), shown

    def finish(self, timeout=WAIT):
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise Failure(f"qplay did not end within {timeout:.0f} s; events: {self.lines[-5:]}")
        self.reader.join(10)
        self.errors = self.proc.stderr.read()
        return code


def ink_columns(frame, rows, test):
    return [x for x in range(frame.width) if any(test(frame.pixel(x, y)) for y in rows)]


def lyric_band(frame):
    """The rows of the current line: those with the second colour in them."""
    rows = [y for y in range(frame.height) if any(is_sung(p) for p in frame.pixels[y])]
    check(rows, f"no wiped text anywhere in the {frame.width}x{frame.height} frame")
    return range(rows[0], rows[-1] + 1)


def measured_wipe(frame):
    """Share of the current line's width that is wiped, from the pixels."""
    band = lyric_band(frame)
    ink = ink_columns(frame, band, is_ink)
    sung = ink_columns(frame, band, is_sung)
    return (sung[-1] + 1 - ink[0]) / (ink[-1] + 1 - ink[0])


def twinkle_syllables(examples):
    """(time ms, line text, characters before the syllable, syllable) of the first verse."""
    sys.path.insert(0, examples)
    import make_examples as song
    out = []
    notes = song.tune_notes(song.VERSE_TUNES, song.VERSE1_START)
    for n, line in enumerate(song.VERSES[0]):
        before = 0
        for i, text in enumerate(line):
            out.append((song.ms(notes[n * 7 + i][0]), "".join(line).rstrip(), before, text))
            before += len(text)
    return out


def expected_wipe(syllables, position):
    """The line being sung at `position` and its share sung, counted in characters."""
    k = max(i for i, s in enumerate(syllables) if s[0] <= position)
    time_ms, line, before, text = syllables[k]
    following = syllables[k + 1][0] if k + 1 < len(syllables) else time_ms
    share = min(max((position - time_ms) / (following - time_ms), 0.0), 1.0) if following > time_ms else 1.0
    return line, min(before + share * len(text), len(line)) / len(line)


BAR_DONE = (60, 160, 230)


def bar_span(frame):
    """x range and a row of the progress bar: the only long run of the bar's colours."""
    colours = {(50, 60, 90), BAR_DONE}
    for y in range(frame.height):
        xs = [x for x in range(frame.width) if frame.pixel(x, y) in colours]
        if len(xs) > frame.width // 2:
            return xs[0], xs[-1] + 1, y
    raise Failure("no progress bar in the frame")


# --- the tests -------------------------------------------------------------------------------

def test_end(qplay, examples, send_close, tmp):
    run = WindowRun(qplay, tmp, [os.path.join(examples, "twinkle.kar")], ["--start", "62"])
    run.window_id()
    frame, shown = wait_for("the song's title on the window",
                            lambda: (lambda f: f if TITLE in f[1]["window"] else None)(run.frame()))
    check(frame.width >= 240 and frame.height >= 180, f"a frame of {frame.width}x{frame.height}")
    code = run.finish(timeout=120)
    check(code == 0, f"exit {code}: {run.errors}")
    check(run.lines[-2:] == ["stop", "end"], f"the song did not play to its end: {run.lines[-3:]}")


def test_leave(qplay, examples, send_close, tmp):
    ways = [
        ("q", lambda run: run.key("q"), 0, ""),
        ("the close button", lambda run: subprocess.run([send_close, run.window_id()], check=True, timeout=30), 0, ""),
        ("SIGTERM", lambda run: run.proc.send_signal(signal.SIGTERM), 1, "ended by signal 15"),
    ]
    # Without a display qplay says so and fails, rather than play with a window nobody sees.
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    out = subprocess.run([qplay, "--window", "--out", "null", os.path.join(examples, "twinkle.kar")], env=env,
                         stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=WAIT)
    check(out.returncode == 1 and "cannot open a window: no display" in out.stderr and out.stdout == "",
          f"without a display: exit {out.returncode}, {out.stdout!r}, {out.stderr!r}")
    for label, leave, status, report in ways:
        run = WindowRun(qplay, tmp, [os.path.join(examples, "twinkle.kar")], ["--start", "10"])
        run.window_id()
        run.event("syllable")
        leave(run)
        code = run.finish()
        check(code == status, f"{label}: exit {code}, not {status}: {run.errors}")
        check(run.lines[-1] == "quit", f"{label}: the last event is {run.lines[-1]!r}")
        check(report in run.errors and "ERROR" not in run.errors, f"{label}: standard error: {run.errors!r}")


def test_wipe(qplay, examples, send_close, tmp):
    syllables = twinkle_syllables(examples)
    run = WindowRun(qplay, tmp, [os.path.join(examples, "twinkle.kar")], ["--start", "3.5"])
    run.event('syllable 1 "Twin"')
    run.key("space")
    frame, shown = run.frame()
    x0, x1, bar_y = bar_span(frame)
    length = int(shown["length"])
    shares = []
    # A click on the bar seeks (and the song stays paused): two points within one syllable, a
    # wipe that jumped from cue to cue would show the same width at both.
    for target in (5100, 5400):
        run.xdotool("mousemove", "--window", run.window_id(), str(x0 + round((x1 - x0) * target / length)), str(bar_y))
        run.xdotool("click", "1")

        def landed():
            frame, shown = run.frame()
            return (frame, shown) if abs(int(shown["position"]) - target) < 400 and shown["state"].endswith("paused") else None
        frame, shown = wait_for(f"a paused frame near {target} ms", landed)
        position = int(shown["position"])
        line, expected = expected_wipe(syllables, position)
        check(shown["line"] == line, f"at {position} ms the window shows {shown['line']!r}, not {line!r}")
        measured = measured_wipe(frame)
        check(abs(measured - expected) < 0.05,
              f"at {position} ms {measured:.3f} of the line is wiped; {expected:.3f} of it is sung")
        shares.append(measured)
    check(shares[1] > shares[0] + 0.04, f"the wipe did not move on through the syllable: {shares}")
    run.key("q")
    check(run.finish() == 0, run.errors)


def check_rows_inside(frame, label):
    """Nothing drawn in the outer margin: a row cut at the window's edge would run into it."""
    edge = max(frame.width // 50, 2)
    for y in range(frame.height):
        row = frame.pixels[y]
        check(not any(is_ink(p) for p in row[:edge] + row[-edge:]), f"{label}: ink at the edge in row {y}")
    band = lyric_band(frame)
    check(len(ink_columns(frame, band, is_ink)) > frame.width // 4, f"{label}: the current line is missing")


def full_screen(run, screen):
    """f asks the window manager for full screen; Xvfb has none, so xdotool does its part."""
    run.key("f")
    run.xdotool("windowmove", run.window_id(), "0", "0")
    run.xdotool("windowsize", run.window_id(), *screen)


def test_sizes(qplay, examples, send_close, tmp):
    run = WindowRun(qplay, tmp, [os.path.join(examples, "twinkle.kar")], ["--start", "4"])
    run.event('syllable 1 "kle, "')
    run.key("space")
    screen = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, text=True).stdout.split()
    for label, resize, size in [
        ("small window", lambda: run.xdotool("windowsize", run.window_id(), "240", "180"), "240x180"),
        ("full screen", lambda: full_screen(run, screen), "x".join(screen)),
    ]:
        resize()
        frame, shown = wait_for(f"a {size} frame", lambda: (lambda f: f if f[1]["size"] == size else None)(run.frame()))
        shutil.copy(run.dump + ".bmp", os.path.join(os.environ.get("QPLAY_KEEP_FRAMES", tmp), label + ".bmp"))
        check_rows_inside(frame, label)
    run.key("q")
    check(run.finish() == 0, run.errors)


def test_scripts(qplay, examples, send_close, tmp):
    lines = ["はるのうららの", "아리랑 아리랑"]
    song = os.path.join(tmp, "scripts.kar")
    lyric_midi(song, [(0, b"\\" + lines[0].encode()), (1920, b"/" + lines[1].encode())], 3840)
    run = WindowRun(qplay, tmp, [song])
    for number, line in enumerate(lines, 1):
        run.event(f"syllable {number} ")
        run.key("space")
        frame, shown = wait_for(f"the line {line}", lambda: (lambda f: f if f[1]["line"] == line else None)(run.frame()))
        band = lyric_band(frame)
        check(len(ink_columns(frame, band, is_ink)) > frame.width // 8, f"{line}: nothing drawn")
        run.key("space")
    check(run.finish() == 0, run.errors)


def bands(rows):
    """Runs of consecutive row numbers, as (first, last)."""
    out = []
    for y in rows:
        if out and y == out[-1][1] + 1:
            out[-1][1] = y
        else:
            out.append([y, y])
    return out


def test_long(qplay, examples, send_close, tmp):
    """A line far too wide for one row is broken over two, larger than it would be on one, and
    wiped row after row; nothing of it is cut."""
    halves = ["Up above the world so high, like a diamond in the sky, ",
              "twinkle, twinkle, little star, how I wonder what you are!"]
    song = os.path.join(tmp, "long.kar")
    lyric_midi(song, [(0, b"\\" + halves[0].encode()), (1920, halves[1].encode())], 4800)
    # At a quarter of the tempo the first half is sung for 8 s: paused well inside it.
    run = WindowRun(qplay, tmp, [song], ["--tempo", "25"])
    sung = []
    for syllable in ('syllable 1 "Up', 'syllable 1 "twinkle'):
        run.event(syllable)
        run.key("space")
        frame, shown = run.frame()
        check(shown["line"] == "".join(halves), f"the window shows {shown['line']!r}")
        check_rows_inside(frame, "a long line")
        sung.append(bands([y for y in range(frame.height) if any(is_sung(p) for p in frame.pixels[y])]))
        run.key("space")
    check(len(sung[0]) == 1 and len(sung[1]) == 2 and sung[0][0][1] < sung[1][1][0],
          f"wiped rows while the first half is sung: {sung[0]}; while the second is: {sung[1]}")
    # One row would set the text at a quarter of the line's height or less.
    check(all(b - a + 1 > frame.height * 0.15 / 4 for a, b in sung[1]), f"rows as small as one row's: {sung[1]}")
    run.key("q")
    check(run.finish() == 0, run.errors)


def test_module(qplay, examples, send_close, tmp):
    """A module: its title large, its format, a bar that follows the position, and no lyrics."""
    run = WindowRun(qplay, tmp, [os.path.join(examples, "frere-jacques.mod")])
    info = run.event("info ")[len("info "):].strip('"')
    title = run.event("title ")[len("title "):].strip('"')
    shares = []
    for _ in range(2):
        time.sleep(1.5)
        frame, shown = run.frame()
        check(shown["title"] == title and shown["info"] == info and title in shown["window"],
              f"the window shows {shown}, not the module's title {title!r} and format {info!r}")
        check(shown["line"] == "" and not any(is_sung(p) for row in frame.pixels for p in row),
              f"a module shows a lyric line: {shown['line']!r}")
        middle = range(frame.height * 24 // 100, frame.height * 39 // 100)
        check(len(ink_columns(frame, middle, is_ink)) > frame.width // 4, "no title large in the middle")
        x0, x1, y = bar_span(frame)
        done = sum(1 for x in range(x0, x1) if frame.pixel(x, y) == BAR_DONE) / (x1 - x0)
        expected = int(shown["position"]) / int(shown["length"])
        check(abs(done - expected) < 0.02, f"the bar shows {done:.3f} done at {expected:.3f} of the module")
        shares.append(done)
    check(shares[1] > shares[0], f"the bar did not move on: {shares}")
    run.key("q")
    check(run.finish() == 0, run.errors)


TESTS = {"end": test_end, "leave": test_leave, "wipe": test_wipe, "sizes": test_sizes, "scripts": test_scripts,
         "long": test_long, "module": test_module}


def start_display():
    """A virtual X display of this run's own. The server picks a number that no other server
    holds (-displayfd): a server of an earlier test that is still going away keeps its socket
    for a moment, and a display chosen by lock files alone (xvfb-run -a) could then send qplay
    to that one and the test's own tools to the new one. None when Xvfb is missing."""
    if not shutil.which("Xvfb"):
        return None
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24",
                               "-nolisten", "tcp"], pass_fds=(write_end,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)  # the server writes the number once it listens, or dies
            if not chunk:
                break
            number += chunk
    if not number.strip().isdigit():
        server.kill()
        server.wait()
        return None
    os.environ["DISPLAY"] = ":" + number.strip().decode()
    return server


def stop_display(server):
    if server is not None:
        server.terminate()
        try:
            server.wait(timeout=30)  # gone, sockets and all, before the next test starts one
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


def main():
    if len(sys.argv) != 5 or sys.argv[4] not in TESTS:
        sys.exit(f"usage: {sys.argv[0]} QPLAY EXAMPLES_DIR SEND_CLOSE {{{'|'.join(TESTS)}}}")
    server = start_display()
    try:
        if not os.environ.get("DISPLAY") or not shutil.which("xdotool"):
            # On CI the install script provides both: their absence is a failure there.
            print("no X display (Xvfb) or no xdotool")
            sys.exit(1 if os.environ.get("CI") == "true" else SKIP)
        qplay, examples, send_close = (os.path.abspath(a) for a in sys.argv[1:4])
        with tempfile.TemporaryDirectory(prefix="qplay-window-") as tmp:
            try:
                TESTS[sys.argv[4]](qplay, examples, send_close, tmp)
            except Failure as e:
                sys.exit(f"FAIL {sys.argv[4]}: {e}")
        print(f"PASS {sys.argv[4]}")
    finally:
        stop_display(server)


if __name__ == "__main__":
    main()
