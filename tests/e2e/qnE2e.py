#!/usr/bin/env python3
"""End-to-end scenarios: the real program file under a private X server.

    qnE2e.py --program PATH --source ROOT SCENARIO

Each scenario starts Xvfb on a display number of its own (see Display), gives the program a HOME, XDG folders and TMPDIR of
its own in a temporary folder, starts the program, drives it with xdotool and
reads what it did from the files its scripts write. Nothing waits a fixed
time: every wait polls for a file, a line, a window or the process's end,
and gives up after a bound, failing with what it last saw. The X server and
the program die with the driver (PR_SET_PDEATHSIG), also when the test's
time limit kills it.

Exit status 0 when the scenario passed, 1 when it failed.
"""

import argparse
import ctypes
import fcntl
import json
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# Bounds of the waits. Generous: the program runs under the sanitizers on a
# machine that several builds share.
START_BOUND = 90.0
STEP_BOUND = 45.0
# A step that starts or ends the browser engine under the sanitizers on a
# loaded machine.
ENGINE_BOUND = 240.0
POLL = 0.05
# How long a probe key may take to show in a log before it is pressed again.
PROBE_BOUND = 3.0

_libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def die_with_parent():
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class Failure(Exception):
    pass


def wait_until(what, probe, bound=STEP_BOUND, alive=None):
    """Polls probe() until it answers something true and returns that; fails
    after bound seconds, or at once when alive() says the program ended."""
    end = time.monotonic() + bound
    while True:
        got = probe()
        if got:
            return got
        if alive is not None and not alive():
            # One more look: the program may have done it just before ending.
            got = probe()
            if got:
                return got
            raise Failure("the program ended while waiting for " + what)
        if time.monotonic() > end:
            raise Failure("gave up waiting for %s after %.0f s" % (what, bound))
        time.sleep(POLL)


def wait_for(probe, bound):
    """Polls probe() for at most bound seconds; its last answer."""
    end = time.monotonic() + bound
    got = probe()
    while not got and time.monotonic() < end:
        time.sleep(POLL)
        got = probe()
    return got


def read_report(fd, who, what):
    """The one line a starting server writes to fd (closed afterwards),
    waited for at most START_BOUND seconds."""
    line = b""
    end = time.monotonic() + START_BOUND
    try:
        while not line.endswith(b"\n"):
            left = end - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise Failure("%s did not report %s" % (who, what))
            chunk = os.read(fd, 256)
            if not chunk:
                raise Failure("%s ended before it reported %s" % (who, what))
            line += chunk
    finally:
        os.close(fd)
    return line.decode().strip()


def end_process(proc):
    """Ends a helper server: asked first, killed after 20 s."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Display:
    """A private Xvfb; DISPLAY names it in env.

    The number is taken under a lock of our own (an flock on a file per
    number, shared with the C++ tests' displays), handed to the server
    explicitly, and the server counts as started only once it has accepted an
    X client: a server that picks its own number (-displayfd alone) writes no
    lock file, and one started while another shuts down could take the
    dying one's number and lose its socket file to the dying one's clean-up.
    The server holds the lock as long as it lives, also when this driver is
    killed."""

    FIRST = 100
    COUNT = 800

    def __init__(self, env):
        end = time.monotonic() + START_BOUND
        offset = os.getpid() % self.COUNT
        for i in range(self.COUNT):
            number = self.FIRST + (offset + i) % self.COUNT
            lock = self._lock(number)
            if lock is None:
                continue
            try:
                if os.path.exists("/tmp/.X%d-lock" % number):
                    continue
                if self._start(number, lock, env, end):
                    self.name = ":%d" % number
                    return
            finally:
                os.close(lock)
            if time.monotonic() > end:
                break
        raise Failure("no private display could be started")

    @staticmethod
    def _lock(number):
        fd = os.open("/tmp/qn-test-display-%d.lock" % number, os.O_RDONLY | os.O_CREAT, 0o666)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            os.close(fd)
            return None
        return fd

    def _start(self, number, lock, env, end):
        read_end, write_end = os.pipe()
        # -noreset: no reset when the last client leaves, so a client that
        # comes between two others never meets one.
        self.proc = subprocess.Popen(
            ["Xvfb", ":%d" % number, "-displayfd", str(write_end), "-noreset", "-screen", "0", "1280x1024x24",
             "-nolisten", "tcp"],
            pass_fds=(write_end, lock), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, preexec_fn=die_with_parent, env=env)
        os.close(write_end)
        said = b""
        try:
            while not said.endswith(b"\n"):
                left = end - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    break
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                said += chunk
        finally:
            os.close(read_end)
        up = said.strip() == str(number).encode()
        while up and not accepts_client(number):
            if time.monotonic() > end:
                up = False
            time.sleep(POLL)
        if not up:
            self.close()
        return up

    def close(self):
        end_process(self.proc)


class SessionBus:
    """A private D-Bus session bus on a socket in the session's folder; its
    address goes into env."""

    def __init__(self, root, env):
        read_end, write_end = os.pipe()
        socket = os.path.join(root, "session-bus")
        # As root the daemon says it cannot raise its file limit: harmless.
        self.proc = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=%d" % write_end,
             "--address=unix:path=" + socket],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, preexec_fn=die_with_parent, env=env)
        os.close(write_end)
        self.address = read_report(read_end, "dbus-daemon", "its address")

    def close(self):
        end_process(self.proc)


def accepts_client(number):
    """True when the X server of the display answers a client's connection
    set-up with success (little-endian, protocol 11.0, no authorisation)."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
        sock.settimeout(10)
        try:
            sock.connect("\0/tmp/.X11-unix/X%d" % number)
            sock.sendall(b"l\0\x0b\0\0\0\0\0\0\0\0\0")
            return sock.recv(1) == b"\x01"
        except OSError:
            return False


class DatobotPeer:
    """The test application server (tests/fixtures/net/datobot_peer.py) on a
    free port of 127.0.0.1; it ends when its standard input closes."""

    HEADER = struct.Struct(">BBBBQQQq")

    def __init__(self, source, env):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(source, "tests", "fixtures", "net", "datobot_peer.py")],
            stdin=subprocess.PIPE, stdout=write_end, stderr=subprocess.DEVNULL, preexec_fn=die_with_parent,
            env=dict(env, PYTHONDONTWRITEBYTECODE="1"))  # no cache folder in the sources
        os.close(write_end)
        self.port = int(read_report(read_end, "the application server", "its port"))

    def ask(self, text):
        """Sends text as one job and answers the reply's data."""
        data = text.encode("utf-8")
        payload = zlib.compress(data)
        with socket.create_connection(("127.0.0.1", self.port), timeout=STEP_BOUND) as sock:
            sock.sendall(self.HEADER.pack(0x32, 0, 0, 1, 1, len(data), len(payload), 0) + payload)
            head = self._read(sock, self.HEADER.size)
            _, _, _, compression, _, _, length, _ = self.HEADER.unpack(head)
            body = self._read(sock, length)
        return (zlib.decompress(body) if compression == 1 and body else body).decode("utf-8")

    @staticmethod
    def _read(sock, size):
        got = b""
        while len(got) < size:
            chunk = sock.recv(size - len(got))
            if not chunk:
                raise Failure("the application server closed the connection")
            got += chunk
        return got

    def close(self):
        self.proc.stdin.close()
        end_process(self.proc)


class Session:
    """One run of the program in a temporary folder under a private X
    server, with a private session bus."""

    def __init__(self, program, source, display=True):
        self.with_display = display
        self.program = program
        self.source = source
        self.root = tempfile.mkdtemp(prefix="qn-e2e-")
        self.proc = None
        self.display = None
        self.bus = None
        # How many lines each log was seen with (see lines()).
        self.seen_lines = {}
        env = {k: v for k, v in os.environ.items()
               if k in ("PATH", "LANG", "LC_ALL", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")}
        for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache"),
                          ("XDG_DATA_HOME", "data"), ("XDG_RUNTIME_DIR", "runtime"), ("TMPDIR", "tmp")):
            path = os.path.join(self.root, sub)
            os.makedirs(path, mode=0o700)
            env[name] = path
        env["TZ"] = "Europe/Prague"
        # The sanitizers' known reports of system libraries, beside any
        # options the test run gives.
        here = os.path.dirname(os.path.abspath(__file__))
        for var, supp in (("ASAN_OPTIONS", "asan.supp"), ("LSAN_OPTIONS", "lsan.supp")):
            option = "suppressions=" + os.path.join(here, supp)
            env[var] = env[var] + ":" + option if env.get(var) else option
        env["QT_QPA_PLATFORM"] = "xcb"
        # HTML views run the web engine: without a GPU under Xvfb, and with
        # the engine's own mismatched delete left out of the reports.
        env["QTWEBENGINE_CHROMIUM_FLAGS"] = "--disable-gpu --disable-dev-shm-usage"
        env["ASAN_OPTIONS"] += ":new_delete_type_mismatch=0"
        self.env = env

    def __enter__(self):
        if self.with_display:
            self.display = Display(self.env)
            self.env["DISPLAY"] = self.display.name
        self.bus = SessionBus(self.root, self.env)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        return self

    def __exit__(self, kind, value, trace):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.bus is not None:
            self.bus.close()
        if self.display is not None:
            self.display.close()
        if kind is not None:
            self.report()
        # QN_E2E_KEEP=1 keeps the run's folder (the application's logs) to
        # look at.
        if os.environ.get("QN_E2E_KEEP"):
            print("kept " + self.root)
        else:
            shutil.rmtree(self.root, ignore_errors=True)
        return False

    # --- the fixture application

    def copy_fixture(self, name, folder=None):
        """Copies tests/fixtures/e2e/NAME (or the source tree's FOLDER) into
        the temporary folder, with the copy's folder in place of every
        "@APP@"; answers the copy's folder."""
        src = os.path.join(self.source, *(folder.split("/") if folder else ["tests", "fixtures", "e2e", name]))
        dst = os.path.join(self.root, name)
        shutil.copytree(src, dst)
        for folder, _, files in os.walk(dst):
            for f in files:
                path = os.path.join(folder, f)
                with open(path, "rb") as h:
                    data = h.read()
                with open(path, "wb") as h:
                    h.write(data.replace(b"@APP@", dst.encode()))
        return dst

    def empty_program(self):
        """An empty file standing for the program file: no archive in it."""
        folder = os.path.join(self.root, "bare")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "qnclient")
        open(path, "wb").close()
        return path

    # --- the program

    def start(self, *args):
        self.out = open(os.path.join(self.root, "stdout.txt"), "wb")
        self.err = open(os.path.join(self.root, "stderr.txt"), "wb")
        self.proc = subprocess.Popen([self.program] + list(args), env=self.env, cwd=self.root,
                                     stdin=subprocess.DEVNULL, stdout=self.out, stderr=self.err,
                                     preexec_fn=die_with_parent)

    def alive(self):
        return self.proc.poll() is None

    def mapped(self, name):
        """Whether a shared object whose path holds name is loaded in the
        running program."""
        with open("/proc/%d/maps" % self.proc.pid) as maps:
            return any(name in line for line in maps)

    def exit_status(self, bound=STEP_BOUND):
        """The program's exit status, once it ended; a report of the
        sanitizers on its standard error fails the scenario."""
        try:
            status = self.proc.wait(timeout=bound)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end within %.0f s" % bound)
        err = self.stderr()
        for mark in ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"):
            expect(mark not in err, "no sanitizer report", err[-4000:])
        return status

    def stderr(self):
        self.err.flush()
        with open(os.path.join(self.root, "stderr.txt"), "rb") as h:
            return h.read().decode("utf-8", "replace")

    # --- X windows, through xdotool

    def xdotool(self, *args, check=True):
        try:
            done = subprocess.run(["xdotool"] + list(args), env=self.env, capture_output=True, timeout=30)
        except subprocess.TimeoutExpired:
            raise Failure("xdotool %s did not end" % " ".join(args))
        if check and done.returncode != 0:
            raise Failure("xdotool %s failed: %s" % (" ".join(args), done.stderr.decode(errors="replace")))
        return done

    def windows(self, title_regex):
        """Ids of the mapped windows whose title matches; the program's own
        processes only (the X server holds nothing else)."""
        done = self.xdotool("search", "--onlyvisible", "--name", title_regex, check=False)
        return [w for w in done.stdout.decode().split() if w]

    def window(self, what, title_regex, bound=STEP_BOUND):
        found = wait_until(what, lambda: self.windows(title_regex), bound, self.alive)
        return found[0]

    def focus(self, window):
        self.xdotool("windowfocus", "--sync", window)

    def typed(self, window, text, delay_ms):
        """Gives the window the keyboard focus and types text there, delay_ms
        apart (a newline is Return)."""
        self.focus(window)
        self.xdotool("type", "--clearmodifiers", "--delay", str(delay_ms), text)

    def key(self, window, keys):
        """Gives the window the keyboard focus and presses keys there as a
        user would (XTEST), not as a synthetic event sent to the window."""
        self.focus(window)
        self.xdotool("key", "--clearmodifiers", keys)

    def press(self, keys):
        """Presses keys in the window that has the keyboard focus, as a user
        goes on typing where the focus is (no window is focused first)."""
        self.xdotool("key", "--clearmodifiers", keys)

    def typed_here(self, text, delay_ms):
        """Types text, delay_ms apart, where the keyboard focus is."""
        self.xdotool("type", "--clearmodifiers", "--delay", str(delay_ms), text)

    def answer(self, what, title_regex, keys, besides=(), bound=STEP_BOUND):
        """Finds a box whose title matches (other than the windows besides),
        presses keys there and waits until the box is gone."""
        box = wait_until(what, lambda: [w for w in self.windows(title_regex) if w not in besides], bound,
                         self.alive)[0]
        self.key(box, keys)
        wait_until(what + " to go", lambda: box not in self.windows(title_regex), STEP_BOUND)

    # --- what the scripts wrote

    def lines(self, path):
        """The log's lines. The fixtures' scripts rewrite a log whole with
        each line (TStringList.SaveToFile: truncate, then write), so a read
        can fall between the two and see fewer lines than an earlier one:
        a log only grows, so such a read is taken again."""
        seen = self.seen_lines.get(path, 0)
        end = time.monotonic() + 2.0
        while True:
            try:
                with open(path, "rb") as h:
                    lines = h.read().decode("cp1250").splitlines()
            except FileNotFoundError:
                lines = []
            if len(lines) >= seen or time.monotonic() > end:
                break
            time.sleep(0.01)
        self.seen_lines[path] = max(seen, len(lines))
        return lines

    def wait_line(self, path, line, bound=STEP_BOUND):
        wait_until('"%s" in %s' % (line, os.path.basename(path)), lambda: line in self.lines(path), bound,
                   self.alive)

    def report(self):
        """What the program left, for the failure message."""
        for name in ("stdout.txt", "stderr.txt"):
            path = os.path.join(self.root, name)
            if os.path.exists(path):
                with open(path, "rb") as h:
                    text = h.read().decode("utf-8", "replace")
                if text:
                    sys.stderr.write("--- program %s\n%s\n" % (name, text[-20000:]))
        for folder, _, files in os.walk(self.root):
            for f in files:
                if f.endswith(".log"):
                    path = os.path.join(folder, f)
                    sys.stderr.write("--- %s\n%s\n" % (path, "\n".join(self.lines(path))))


# ------------------------------------------------------------------ scenarios


def scenario_session(program, source):
    """The whole life of an application: open, a module's timer ticks, its
    completion reaches the desktop script, an action through its shortcut
    opens a message box that a key closes, a completion closes while a box
    opened by idle work waits, the close request is refused once by the
    script and granted the second time; exit status 0."""
    with Session(program, source) as s:
        app = s.copy_fixture("session")
        desktop_log = os.path.join(app, "desktop.log")
        worker_log = os.path.join(app, "worker.log")
        s.start("-Dfile:" + app + "/desktop.xml")

        s.wait_line(desktop_log, "open", START_BOUND)
        lines = s.lines(desktop_log)
        expect(lines[:2] == ["status:open::", "start:pending"], "the desktop script's first lines", lines)

        main = s.window("the desktop window", "^qnClient E2E$")
        s.wait_line(worker_log, "tick 1")
        s.wait_line(worker_log, "closed")
        s.wait_line(desktop_log, "done:job:42:from-worker")

        s.key(main, "ctrl+m")
        s.wait_line(desktop_log, "ask:open")
        s.answer("the message box", "^Informace", "Return")
        s.wait_line(desktop_log, "ask:4")

        # A box opened by the desktop's "On_Idle": while it is open, nested
        # idle passes leave the modules alone, so the worker's second
        # completion reaches its handler through the wake-up message only.
        s.key(main, "ctrl+n")
        s.wait_line(desktop_log, "idle:box")
        s.wait_line(worker_log, "done:job2")
        expect("idle:4" not in s.lines(desktop_log), "the box still open", s.lines(desktop_log))
        s.answer("the box opened by On_Idle", "^Informace", "Return")
        s.wait_line(desktop_log, "idle:4")

        s.key(main, "alt+F4")
        s.wait_line(desktop_log, "closequery 1")
        # Refused: the window stays and a second request reaches the script.
        main = s.window("the desktop window after the refusal", "^qnClient E2E$")
        s.key(main, "alt+F4")
        s.wait_line(desktop_log, "closequery 2")
        status = s.exit_status()
        expect(status == 0, "exit status 0", status)


def scenario_window(program, source):
    """The desktop window as a user meets it: its title is the caption
    alone; Return in a question box is one key press, not a barcode; a
    barcode reader's burst (digits and Return a few milliseconds apart) shows
    its box once; after the menu was opened with the mouse and closed with
    Esc, the actions' keys still work, Alt+F4 included."""
    with Session(program, source) as s:
        app = s.copy_fixture("window")
        log = os.path.join(app, "desktop.log")
        s.start("-Dfile:" + app + "/desktop.xml")
        s.wait_line(log, "open", START_BOUND)
        title = "^qnClient E2E okno$"
        main = s.window("the desktop window titled with its caption alone", title)
        # It shows no page: the browser engine is not loaded.
        expect(not s.mapped("libQt6WebEngineCore"), "no browser engine without a page", "it loaded")
        def marks():
            return sum(1 for line in s.lines(log) if line.startswith("mark "))

        def mark():
            """Ctrl+M writes a mark, unless a box holds the keys: answers
            whether a box is there. A key pressed while a closing box still
            blocks the window is dropped by the window system's layer, so the
            key is pressed again until one of the two is seen."""
            before = marks()
            end = time.monotonic() + STEP_BOUND
            while time.monotonic() < end and s.alive():
                s.key(main, "ctrl+m")
                try:
                    seen = wait_until("a mark or a box", lambda: (marks() > before and "mark") or
                                      (s.windows("^Informace$") and "box"), 2.0, s.alive)
                    return seen == "box"
                except Failure:
                    continue
            raise Failure("neither a mark nor a box after Ctrl+M")

        # Return in the question box closes it and does nothing else.
        s.key(main, "ctrl+j")
        box = wait_until("the question box", lambda: [w for w in s.windows(title) if w != main], STEP_BOUND,
                         s.alive)[0]
        s.typed(box, "abc", 40)
        s.xdotool("key", "Return")
        s.wait_line(log, "query:abc")
        expect(not mark(), "no box after Return in the question box", s.windows("^Informace"))

        # A barcode burst: one box. A burst that the machine's load tore
        # apart (a gap of 30 ms or more) is no barcode; it is typed again.
        for attempt in range(6):
            s.focus(main)
            # One xdotool run, 5 ms between keys ("type" would send a
            # newline as Linefeed, not Return).
            s.xdotool("key", "--clearmodifiers", "--delay", "5", *list("4006381333931"), "Return")
            if mark():
                break
        else:
            raise Failure("no barcode box after six bursts")
        s.answer("the barcode box", "^Informace$", "Return")
        expect(not mark(), "one box for one burst", s.windows("^Informace"))

        # The menu opened with a click and closed with Esc leaves the keys to
        # their actions.
        geometry = dict(line.split("=", 1) for line in
                        s.xdotool("getwindowgeometry", "--shell", main).stdout.decode().split())
        before = set(all_windows(s))
        s.xdotool("mousemove", "--sync", str(int(geometry["X"]) + 20), str(int(geometry["Y"]) + 10))
        s.xdotool("click", "1")
        wait_until("the menu to open", lambda: set(all_windows(s)) - before, STEP_BOUND, s.alive)
        s.xdotool("key", "Escape")
        wait_until("the menu to close", lambda: not set(all_windows(s)) - before, STEP_BOUND, s.alive)
        before = marks()
        s.xdotool("key", "--clearmodifiers", "ctrl+m")
        wait_until("a mark after the menu", lambda: marks() > before, STEP_BOUND, s.alive)
        s.xdotool("key", "--clearmodifiers", "alt+F4")
        status = s.exit_status()
        expect(status == 0, "exit status 0", status)


def all_windows(s):
    """The mapped windows of the display, popups included."""
    done = s.xdotool("search", "--onlyvisible", "--name", ".*", check=False)
    return [w for w in done.stdout.decode().split() if w]


def scenario_guide(program, source):
    """The example of docs/applications.md: its action asks for a note with
    a dialog and appends it to notes.txt beside the desktop document; a
    save into a named pipe whose reader leaves is an error box, and the
    program goes on."""
    with Session(program, source) as s:
        app = s.copy_fixture("example", "docs/example")
        # The example shows forms: its window composes through OpenGL.
        keep_software_gl(s)
        s.start("-Dfile:" + app + "/desktop.xml")
        title = "^Pozn.*mky$"
        main = s.window("the example's window", title, START_BOUND)
        notes = os.path.join(app, "notes.txt")
        # Plain letters: xdotool types a character outside the keyboard map
        # by remapping a key for it, which a loaded machine may overtake.
        notes_typed = ["Koupit mleko", "Zavolat Janovi"]
        for n, text in enumerate(notes_typed):
            s.key(main, "ctrl+k")
            box = wait_until("the note's question", lambda: [w for w in s.windows(title) if w != main],
                             STEP_BOUND, s.alive)[0]
            s.typed(box, text, 20)
            s.xdotool("key", "Return")
            wait_until("note %d in notes.txt" % (n + 1), lambda: len(s.lines(notes)) == n + 1, STEP_BOUND,
                       s.alive)
        expect(s.lines(notes) == notes_typed, "the notes in order", s.lines(notes))

        # notes.txt becomes a named pipe: the note's read gets a megabyte
        # through it, and its save goes back into it to a reader that takes
        # ten bytes and leaves. The save fails with its write error, shown
        # in a box; the program lives on and ends as usual.
        os.remove(notes)
        os.mkfifo(notes)
        took = []

        def pipe_peer():
            with open(notes, "wb") as w:
                w.write(b"x" * (1 << 20))
            fd = os.open(notes, os.O_RDONLY)
            took.append(os.read(fd, 10))
            os.close(fd)

        peer = threading.Thread(target=pipe_peer, daemon=True)
        peer.start()
        s.key(main, "ctrl+k")
        box = wait_until("the note's question", lambda: [w for w in s.windows(title) if w != main],
                         STEP_BOUND, s.alive)[0]
        s.typed(box, "Do roury", 20)
        s.xdotool("key", "Return")
        # The box bears the application's title, as the question did.
        error = wait_until("the save's error box", lambda: [w for w in s.windows(title) if w not in (main, box)],
                           STEP_BOUND, s.alive)[0]
        expect("Exception: Stream write error" in s.stderr(), "the write error reported", s.stderr()[-2000:])
        peer.join(STEP_BOUND)
        expect(took and len(took[0]) <= 10, "the reader took its bytes", took)
        s.key(error, "Return")
        wait_until("the error box to go", lambda: error not in s.windows(title), STEP_BOUND, s.alive)
        expect(s.windows(title) == [main], "the example's window still there", s.windows(".*"))
        s.key(main, "alt+F4")
        status = s.exit_status()
        expect(status == 0, "exit status 0", status)


def trace_lines(s, folder):
    """The lines of the trace files in folder (one file per start)."""
    lines = []
    if os.path.isdir(folder):
        for name in sorted(os.listdir(folder)):
            if name.endswith("-trace.txt"):
                lines += s.lines(os.path.join(folder, name))
    return lines


def trace_seconds(line):
    """The time of day of a trace line ("dd, hh:nn:ss.zzz:...") in seconds."""
    clock = line.split(", ", 1)[1].split(":", 3)
    return int(clock[0]) * 3600 + int(clock[1]) * 60 + float(clock[2])


def start_example_traced(s):
    """Starts docs/example with its trace (switch "X") in the session's
    folder "trace"; answers the example's folder, the trace folder and the
    example's window once it shows."""
    app = s.copy_fixture("example", "docs/example")
    traces = os.path.join(s.root, "trace")
    os.makedirs(traces)
    keep_software_gl(s)
    s.start("-X" + traces, "-Dfile:" + app + "/desktop.xml")
    return app, traces, s.window("the example's window", "^Pozn.*mky$", START_BOUND)


def scenario_guide_views(program, source):
    """The views of docs/example, driven with keys: Ctrl+O opens the client
    card, Tab walks to the date field, and a date, a birth number and an
    amount typed as a user types them reach card/data.xml in their stored
    forms, and the card's script tells the desktop of each (a form has no
    module above it); Ctrl+T opens the product tree, where the arrow keys reach a
    product and Return takes it; Ctrl+G opens the graph view. The example's
    trace (switch "X") says what happened; neither an error box on the card
    nor an error window shows; the window closes with status 0.

    Every key is pressed once, when a user would press it: after the field
    it goes to shows as the selected one (the form script traces each field
    the page activates). Keys go where the keyboard focus is: the window is
    given the focus at the start, the tree dialog when it shows and the
    window again after it, never before each key, so a window that loses
    the focus fails the scenario."""
    with Session(program, source) as s:
        app, traces, main = start_example_traced(s)

        def traced(text):
            return [l for l in trace_lines(s, traces) if text in l]

        def no_error(when):
            boxes = traced("Error processing")
            expect(not boxes, "no error box " + when, boxes)
            expect(not s.windows("^Chyba$"), "no error window " + when, traced(""))

        # The card's page starts the browser engine: its processes start at
        # the pace of the machine (the program itself waits up to two
        # minutes for the page).
        s.key(main, "ctrl+o")
        wait_until("the card's opening in the trace", lambda: traced("karta: otev"), ENGINE_BOUND, s.alive)
        order = ["id", "name", "kind", "born", "rc", "income", "children"]

        def fields():
            """The fields the page activated, in turn."""
            return [l.split("karta: pole ", 1)[1].strip() for l in traced("karta: pole ")]

        # The program keeps the keyboard in the window, and the page selects
        # its first field without the user giving the window the focus
        # again. The window is found again once the field shows (the same
        # one: first-keys checks that).
        wait_until("the card's first field", fields, STEP_BOUND, s.alive)
        main = s.window("the example's window with the card", "^Pozn.*mky$")
        no_error("on the card")

        def press_to_next(keys, what):
            """Presses keys that leave the selected field (after what a user
            typed there) and waits until the next field shows selected."""
            before = fields()
            want = order[order.index(before[-1]) + 1]
            s.press(keys)
            wait_until("the field %s after %s" % (want, what), lambda: len(fields()) > len(before), STEP_BOUND,
                       s.alive)
            expect(fields()[len(before):] == [want], "the field %s after %s" % (want, what), fields())

        while fields()[-1] != "born":
            press_to_next("Tab", "Tab in " + fields()[-1])
        for field, typed, stored in (("born", "2.3.1990", "19900302"), ("rc", "855612/0001", "8556120001"),
                                     ("income", "1234,5", "1234.50")):
            expect(fields()[-1] == field, "the field " + field, fields())
            s.press("ctrl+a")
            s.typed_here(typed, 30)
            press_to_next("Tab", typed + " typed in " + field)
            wait_until("%s=%s in the trace" % (field, stored), lambda: traced("karta: %s=%s" % (field, stored)),
                       STEP_BOUND, s.alive)
            # The form has no module above it: its script tells the desktop.
            wait_until("the desktop told of %s" % field, lambda: traced("plocha: karta " + field), STEP_BOUND,
                       s.alive)
        with open(os.path.join(app, "card", "data.xml"), "rb") as h:
            saved = h.read().decode("cp1250")
        for element in ("<born>19900302</born>", "<rc>8556120001</rc>", "<income>1234.50</income>",
                        "<name>Jan Nov\u00e1k</name>"):
            expect(element in saved, element + " in card/data.xml", saved)
        no_error("after the card's fields")

        s.press("ctrl+t")
        title = "^V.*b.*r produktu$"
        tree = s.window("the product tree", title)
        # Home: the first branch; Down: its group of products, then the
        # first product (a selected branch opens); Return takes it and
        # closes the dialog. The dialog is focused once, as a user looks
        # at it, and keeps the keyboard.
        s.key(tree, "Home")
        for key in ("Down", "Down", "Return"):
            s.press(key)
        wait_until("the product in the trace", lambda: traced("produkt: "), STEP_BOUND, s.alive)
        expect(traced("produkt: ")[-1].rstrip().endswith(" BU B\u011b\u017en\u00fd \u00fa\u010det"),
               "the first product, BU", traced("produkt: "))
        wait_until("the product tree to close", lambda: not s.windows(title), STEP_BOUND, s.alive)

        s.key(main, "ctrl+g")
        wait_until("the graph in the trace", lambda: traced("graf: "), STEP_BOUND, s.alive)
        expect(traced("graf: ")[-1].rstrip().endswith(", \u0159ad 2"), "a chart of two series", traced("graf: "))
        no_error("after the tree and the graph")

        s.key(main, "alt+F4")
        # The ending of a program that ran the browser engine, and the leak
        # check of the sanitizers after it, take long on a loaded machine.
        status = s.exit_status(ENGINE_BOUND)
        expect(status == 0, "exit status 0", status)


def scenario_first_keys(program, source):
    """Keys pressed at once after the first form's or the first action's
    shortcut, in docs/example, as a quick user presses them: none is lost.

    A fresh start per case of the table. With no delay given, a note typed
    straight after the first Ctrl+K (no look at the box first) and Return
    reach notes.txt, and then the card (Ctrl+O) opens in the window the
    program showed at its start: the same X window, never made anew, also
    where pages compose through OpenGL (Qt Quick's backend "rhi" chosen: the
    private X server has no GPU, where they compose in software). With a
    delay, Alt+F4 pressed that many seconds after the first Ctrl+O ends the
    program (the example asks no question), whenever it comes while the
    browser engine starts and the card opens."""
    title = "^Pozn.*mky$"
    # The X display is there but the program draws off screen, where a
    # window cannot compose through OpenGL: the window readied for pages
    # must still paint. Two answers of the session bus after the window was
    # shown mean the program went round its loop, and painted, meanwhile.
    with Session(program, source) as s:
        app = s.copy_fixture("example", "docs/example")
        traces = os.path.join(s.root, "trace")
        os.makedirs(traces)
        keep_software_gl(s)
        s.env["QT_QPA_PLATFORM"] = "offscreen"
        s.start("-@E2E Keys", "-X" + traces, "-Dfile:" + app + "/desktop.xml")
        wait_until("the window shown", lambda: [l for l in trace_lines(s, traces) if "desktop initialized" in l],
                   START_BOUND, s.alive)

        def answers():
            return subprocess.run(["gdbus", "introspect", "--session", "--dest", "org.qnclient.dde.e2e_20keys",
                                   "--object-path", "/ClientCall"], env=s.env, capture_output=True,
                                  timeout=STEP_BOUND).returncode == 0

        for _ in range(2):
            try:
                wait_until("the program answering", answers, STEP_BOUND, s.alive)
            except Failure:
                break
        expect(s.alive(), "off screen with a display: the program runs on after its window shows",
               [l for l in trace_lines(s, traces) if "exception" in l])
    for delay, backend in ((None, None), (None, "rhi"), (0.1, None), (0.3, None), (1.0, None)):
        case = "Alt+F4 %.1f s after Ctrl+O" % delay if delay is not None else "the note and the card"
        if backend:
            case += " with Qt Quick on " + backend
        with Session(program, source) as s:
            if backend:
                s.env["QT_QUICK_BACKEND"] = backend
            app, traces, main = start_example_traced(s)
            s.focus(main)
            if delay is None:
                note = "Koupit mleko"
                s.press("ctrl+k")
                s.typed_here(note, 20)
                s.press("Return")
                notes = os.path.join(app, "notes.txt")
                try:
                    wait_until("the note in notes.txt", lambda: s.lines(notes), STEP_BOUND, s.alive)
                except Failure:
                    expect(False, case + ": the note typed at once saved", s.windows(title))
                expect(s.lines(notes) == [note], case + ": the note typed at once", s.lines(notes))
                # The box gone, the window takes the keyboard again (a window
                # manager's work, and there is none here).
                s.focus(main)
                s.press("ctrl+o")
                wait_until("the card's opening in the trace",
                           lambda: [l for l in trace_lines(s, traces) if "karta: otev" in l], ENGINE_BOUND, s.alive)
                expect(s.windows(title) == [main], case + ": the window of the start, alone", s.windows(title))
                s.press("alt+F4")
            else:
                s.press("ctrl+o")
                time.sleep(delay)
                s.press("alt+F4")
            try:
                status = s.exit_status(ENGINE_BOUND)
            except Failure:
                expect(False, case + ": the program ended", s.windows(title))
            expect(status == 0, case + ": exit status 0", status)


def scenario_no_gpu(program, source):
    """The private X server renders nothing on a GPU: the window of the
    guide's example, whose scripts use forms, shows without loading any
    OpenGL driver (its pages will be composed in software), and the program
    ends with status 0."""
    with Session(program, source) as s:
        app = s.copy_fixture("example", "docs/example")
        s.start("-Dfile:" + app + "/desktop.xml")
        main = s.window("the example's window", "^Pozn.*mky$", START_BOUND)
        drivers = [name for name in ("_dri.so", "libLLVM", "libGLX_mesa") if s.mapped(name)]
        expect(not drivers, "no OpenGL driver loaded by the window", drivers)
        s.key(main, "alt+F4")
        status = s.exit_status()
        expect(status == 0, "exit status 0", status)


def scenario_login(program, source):
    """A default login given by switch "F" before the desktop document: the
    window's title is the document's caption followed by the logged-in
    user's full name, login and server, not the caption from before the
    login; closing logs the user out and ends with status 0."""
    with Session(program, source) as s:
        peer = DatobotPeer(source, s.env)
        try:
            config = '{"jan": {"password": "heslo", "properties": {"fullname": "Jan Nov\u00e1k"}}}'
            expect(peer.ask("login-config " + config) == "configured", "the user configured", config)
            app = s.copy_fixture("window")
            log = os.path.join(app, "desktop.log")
            s.start("-F127.0.0.1:%d/jan/heslo" % peer.port, "-Dfile:" + app + "/desktop.xml")
            s.wait_line(log, "open", START_BOUND)
            main = s.window("the desktop window", "^qnClient E2E okno", START_BOUND)
            expected = "qnClient E2E okno - Jan Nov\u00e1k (jan@127.0.0.1)"
            seen = []

            def title_names_the_login():
                seen[:] = [s.xdotool("getwindowname", main).stdout.decode("utf-8", "replace").strip()]
                return seen[0] == expected

            try:
                wait_until("the title naming the login", title_names_the_login, STEP_BOUND, s.alive)
            except Failure:
                expect(False, "the title " + expected, seen)
            s.key(main, "alt+F4")
            status = s.exit_status()
            expect(status == 0, "exit status 0", status)
            state = wait_until("the logout", lambda: (lambda j: j["logouts"] and j)(
                json.loads(peer.ask("login-state"))), STEP_BOUND)
            expect(len(state["logouts"]) == 1, "one logout", state)
        finally:
            peer.close()


def scenario_no_display(program, source):
    """Without a display, or with one that nobody serves, the program says
    so in one line and ends with status 1."""
    cases = [("unset", None)]
    lock = None
    for number in range(Display.FIRST, Display.FIRST + Display.COUNT):
        lock = Display._lock(number)
        if lock is not None and not os.path.exists("/tmp/.X%d-lock" % number):
            cases.append(("refused", ":%d" % number))
            break
        if lock is not None:
            os.close(lock)
            lock = None
    try:
        for name, display in cases:
            with Session(program, source, display=False) as s:
                if display:
                    s.env["DISPLAY"] = display
                s.start()
                status = s.exit_status()
                err = s.stderr().strip().splitlines()
                expect(status == 1, name + ": exit status 1", status)
                expect(len(err) == 1 and "cannot open the display" in err[0], name + ": one line naming the display",
                       err)
    finally:
        if lock is not None:
            os.close(lock)


def scenario_sample(program, source):
    """The program without switches opens the sample application from its
    embedded archive; its greeting action (Ctrl+G) shows a message box;
    closing asks the sample's script, whose question (a message box titled
    like the application) Return answers Yes, and the program ends with
    status 0."""
    title = "aplikace qnClient$"
    with Session(program, source) as s:
        # The sample shows forms: its window composes through OpenGL.
        keep_software_gl(s)
        s.start()
        main = s.window("the sample's desktop window", title, START_BOUND)
        s.key(main, "ctrl+g")
        s.answer("the sample's greeting", "^Informace", "Return")
        s.key(main, "alt+F4")
        s.answer("the sample's question before closing", title, "Return", besides=(main,))
        status = s.exit_status()
        expect(status == 0, "exit status 0", status)


def scenario_packed(program, source):
    """The program file carries exactly one embedded archive, holding the
    sample application as it is in the sources, with its check value."""
    sys.path.insert(0, os.path.join(source, "tools"))
    import qnpack
    entries = qnpack.read_entries(program)
    names = [name for name, _ in entries]
    expect(names.count("$L$F$S$") == 1 and names.count("$L$F$S$S$") == 1, "one archive and one check value",
           names)
    expect(names[:2] == ["$L$F$S$S$", "$L$F$S$"], "the archive as the program file's last entries", names)
    text = zlib.decompress(entries[1][1])
    expected = qnpack.archive_text(os.path.join(source, "app", "sample"))
    expect(text == expected, "the archive holding app/sample as it is now", text[:200])
    expect(entries[0][1] == qnpack.check_value(text), "the archive's check value", entries[0][1])


# Start-up failures: (arguments, the caption of the error box, texts the
# error must hold), the arguments made from the session's folder. The error
# box runs as any modal dialog does; the program writes its levels to the
# standard error as well, where the driver reads them.
STARTUP_FAILURES = {
    # A program file without an archive ("-S" names an empty file as the
    # program) and no desktop.xml beside the program.
    "startup-no-desktop": (lambda s: ["-S" + s.empty_program()], "^qnClient$",
                           lambda s: ["No desktop file found"]),
    "startup-bad-switch": (lambda s: ["-Dfile:" + s.root + "/missing.xml"], "^qnClient$",
                           lambda s: ['Cannot process switch "-Dfile:%s/missing.xml"' % s.root,
                                      "Cannot open desktop file:%s/missing.xml" % s.root]),
    "startup-refused": (lambda s: ["-Dfile:" + s.copy_fixture("refuse") + "/desktop.xml"], "^qnClient E2E refuse$",
                        lambda s: ["Cannot open desktop"]),
    # A desktop document that does not parse: the parser's own message with
    # its line and column is a level of the error.
    "startup-malformed": (lambda s: ["-Dfile:" + malformed_desktop(s)], "^qnClient$",
                          lambda s: ["Cannot open desktop file:%s/malformed.xml" % s.root,
                                     "XML parse error at line 4, column 1: Premature end of data"]),
}


def malformed_desktop(s):
    path = os.path.join(s.root, "malformed.xml")
    with open(path, "wb") as h:
        h.write(b"<desktop>\n  <caption>Broken</caption>\n  <visible>true</visible>\n")
    return path


def scenario_startup_failure(name):
    def run(program, source):
        """The start-up fails: the critical error names the cause, its box
        is answered with a key, and the program ends with a non-zero
        status."""
        args, title, texts = STARTUP_FAILURES[name]
        with Session(program, source) as s:
            s.start(*args(s))
            s.answer("the error box", title, "Return", bound=START_BOUND)
            status = s.exit_status()
            expect(status != 0, "a non-zero exit status", status)
            err = s.stderr()
            for text in ["Chyba při spouštění - program bude ukončen!"] + texts(s):
                expect(text in err, "the error text " + text, err)
                # Each level once: a wrapped failure repeats no message.
                expect(err.count(text) == 1, "the error text once: " + text, err)
    return run


def scenario_database(program, source):
    """The desktop document's named connection reaches the test server's
    database (tools/firebird.sh, port QN_FIREBIRD_PORT): the desktop script
    checks it, loads a "db" URL over it, writes a row through a dataset and
    reads it back; the window closes with status 0."""
    port = os.environ.get("QN_FIREBIRD_PORT", "30533")
    folder = os.path.join(os.environ.get("QN_FIREBIRD_ROOT", "/var/tmp/qnclient-firebird"), port)
    password = os.environ.get("QN_FIREBIRD_PASSWORD", "qnTest")
    copy = os.path.join(folder, "data", "tests", "e2e-%d.fdb" % os.getpid())
    shutil.copyfile(os.path.join(folder, "data", "template.fdb"), copy)
    try:
        import pwd
        fb = pwd.getpwnam("firebird")
        os.chown(copy, fb.pw_uid, fb.pw_gid)
        with Session(program, source) as s:
            app = s.copy_fixture("database")
            with open(os.path.join(app, "desktop.xml"), "rb") as h:
                data = h.read()
            data = data.replace(b"@DB@", ("127.0.0.1/%s:%s" % (port, copy)).encode())
            with open(os.path.join(app, "desktop.xml"), "wb") as h:
                h.write(data.replace(b"@PASSWORD@", password.encode()))
            log = os.path.join(app, "desktop.log")
            s.start("-Dfile:" + app + "/desktop.xml")
            s.wait_line(log, "open", START_BOUND)
            lines = s.lines(log)
            expect(lines == ["check::", "url:1", "insert:1", "read:e2eone", "open"], "the script's lines", lines)
            main = s.window("the desktop window", "^qnClient SQL$")
            s.key(main, "alt+F4")
            status = s.exit_status()
            expect(status == 0, "exit status 0", status)
    finally:
        os.remove(copy)


def keep_software_gl(s):
    """The software GL driver that the X platform loads for a page's view
    (and, in a program that shows forms, for its window from the start) is
    unloaded at the end, which leaves the leak checker with addresses of a
    library that is gone: loaded first, it stays."""
    swrast = "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"
    if os.path.exists(swrast):
        s.env["LD_PRELOAD"] = swrast
        s.env["ASAN_OPTIONS"] += ":verify_asan_link_order=0"


def scenario_forms(program, source):
    """A desktop script opens an HTML form on an empty data document; a
    timer of the desktop writes the data, the form's page follows, and the
    script reads the page's fields back into its log; the window closes with
    status 0."""
    with Session(program, source) as s:
        app = s.copy_fixture("forms")
        log = os.path.join(app, "desktop.log")
        keep_software_gl(s)
        s.start("-Dfile:" + app + "/desktop.xml")
        s.wait_line(log, "open", START_BOUND)
        main = s.window("the desktop window", "^qnClient E2E forms$")
        s.wait_line(log, "fields:Hello forms")
        expect(s.mapped("libqn_webengine") and s.mapped("libQt6WebEngineCore"),
               "the browser engine loaded with the form's page", "it did not load")
        lines = s.lines(log)
        expect(lines[:2] == ["form:Notes:0", "open"], "the form opened without fields", lines)
        s.key(main, "alt+F4")
        status = s.exit_status()
        expect(status == 0, "exit status 0", status)


# The applications whose every form the suite opens: the sample in the
# program file and the guide's example.
FORM_APPLICATIONS = ("app/sample", "docs/example")


def form_definitions(folder):
    """The form definitions below folder (documents whose root is "form" or
    that hold "form-options"), as paths relative to it, sorted."""
    found = []
    for where, _, files in os.walk(folder):
        for f in files:
            if not f.lower().endswith(".xml"):
                continue
            path = os.path.join(where, f)
            with open(path, "rb") as h:
                text = h.read().decode("cp1250", "replace")
            body = re.sub(r"<\?.*?\?>|<!--.*?-->", "", text, flags=re.S)
            root = re.search(r"<([A-Za-z_][\w.-]*)", body)
            if (root and root.group(1) == "form") or "<form-options" in body:
                found.append(os.path.relpath(path, folder).replace(os.sep, "/"))
    return sorted(found)


def volume_folders(desktop_text):
    """The content-server volumes of a desktop document that lie in the
    application's own folder: (alias, folder relative to it)."""
    volumes = []
    for alias, path in re.findall(r"<volume>\s*<alias>(.*?)</alias>\s*<path>(.*?)</path>", desktop_text, re.S):
        path = path.strip()
        if path.startswith("file:self.exe!"):
            inner = path[len("file:self.exe!"):]
        elif ":" not in path and not path.startswith("/"):
            inner = path
        else:
            continue
        volumes.append((alias.strip().rstrip("/"), inner.strip("/")))
    return volumes


def form_urls(app, desktop_text):
    """Every URL by which the application can open each of its forms: the
    definition's own file, and its path in each volume that holds it."""
    urls = []
    for rel in form_definitions(app):
        urls.append("file:" + os.path.join(app, rel))
        for alias, inner in volume_folders(desktop_text):
            prefix = inner + "/" if inner else ""
            if rel.startswith(prefix):
                urls.append(alias + "/" + rel[len(prefix):])
    return urls


def scenario_all_forms(program, source):
    """Every form of the sample and of the guide's example opens inside its
    own application without the error box, whichever way the application
    reaches it (its file, a content-server volume): a module added to a copy
    of the application's desktop document opens each and reports its page."""
    for folder in FORM_APPLICATIONS:
        with Session(program, source) as s:
            name = os.path.basename(folder)
            app = s.copy_fixture(name, folder)
            check = s.copy_fixture("formcheck")
            desktop = os.path.join(app, "desktop.xml")
            with open(desktop, "rb") as h:
                text = h.read().decode("cp1250")
            urls = form_urls(app, text)
            with open(os.path.join(check, "forms.txt"), "w") as h:
                h.write("".join(u + "\n" for u in urls))
            module = '<module id="formcheck" path="file:%s/formcheck.xml"/>' % check
            if "<modules>" in text:
                text = text.replace("<modules>", "<modules>" + module, 1)
            else:
                text = text.replace("</desktop>", "<modules>" + module + "</modules></desktop>", 1)
            with open(desktop, "wb") as h:
                h.write(text.encode("cp1250"))
            log = os.path.join(check, "formcheck.log")
            keep_software_gl(s)
            # As on a desktop without a runtime folder: the user's terminal
            # shows nothing of the browser engine's start (for root neither
            # the sandbox the program turned off).
            del s.env["XDG_RUNTIME_DIR"]
            s.start("-Dfile:" + desktop)
            s.wait_line(log, "done", START_BOUND)
            lines = s.lines(log)
            expect(lines == ["ok:" + u for u in urls] + ["done"], "every form of %s opened" % folder, lines)
            err = s.stderr()
            for noise in ("XDG_RUNTIME_DIR", "GL Type", "Surface Type", "Sandboxing disabled"):
                expect(noise not in err, "no \"%s\" on standard error" % noise, err[-4000:])
            s.proc.terminate()
            s.proc.wait(timeout=STEP_BOUND)


def scenario_splash(program, source):
    """The splash screen shows while the start-up runs: the desktop script's
    message box is open and the window "O aplikaci ..." is on show; once
    Return answers the box, the start-up ends and the splash screen goes.
    Ctrl+B (a gadget's shortcut for the about action) opens the modal about
    box, which Return closes; the program then closes with status 0."""
    about = "^O aplikaci"
    with Session(program, source) as s:
        app = s.copy_fixture("splash")
        log = os.path.join(app, "desktop.log")
        s.start("-Dfile:" + app + "/desktop.xml")
        s.wait_line(log, "open:box", START_BOUND)
        s.window("the splash screen", about)
        s.answer("the start-up's message box", "^Informace", "Return")
        s.wait_line(log, "open:4")
        wait_until("the splash screen to go", lambda: not s.windows(about), STEP_BOUND, s.alive)
        main = s.window("the desktop window", "^qnClient E2E splash")
        s.key(main, "ctrl+b")
        s.answer("the about box", about, "Return")
        s.key(main, "alt+F4")
        status = s.exit_status()
        expect(status == 0, "exit status 0", status)


def scenario_views(program, source):
    """The desktop script opens a graph view from a definition whose rows
    stand in it ("inlinepath") and a text view: it logs the view's caption,
    the number of series, the chart's title and size and the text view's
    caption; the chart's GIF, read back with Pillow, has the size logged and
    its white background marked transparent and the lime series in it;
    the window closes with status 0."""
    with Session(program, source) as s:
        app = s.copy_fixture("views")
        log = os.path.join(app, "desktop.log")
        s.start("-Dfile:" + app + "/desktop.xml")
        s.wait_line(log, "open", START_BOUND)
        lines = s.lines(log)
        expect(len(lines) == 3 and lines[0].startswith("graph:Sales:2:Units:"), "the graph view's line", lines)
        expect(lines[1:] == ["text:Text:13", "open"], "the text view's lines", lines)
        width, height = (int(v) for v in lines[0].split(":")[4].split("x"))
        # The graph tests' oracle, on Debian's python3 with Pillow.
        oracle = os.path.join(source, "tests", "gui", "gif_oracle.py")
        report = subprocess.run(["/usr/bin/python3", oracle, os.path.join(app, "chart.gif"),
                                 "0,0,%d,%d" % (width, height)],
                                capture_output=True, text=True, timeout=60).stdout.splitlines()
        expect("size %d %d" % (width, height) in report and "transparent FFFFFF" in report,
               "a GIF of the chart's size, its white background transparent", report)
        expect(any(line.startswith("rect ") and "00FF00" in line.split() for line in report),
               "the lime series in the picture", report)
        main = s.window("the desktop window", "^qnClient Views$")
        s.key(main, "alt+F4")
        status = s.exit_status()
        expect(status == 0, "exit status 0", status)


def scenario_dde(program, source):
    """Started with "-@E2E Svc", the program serves DDE under that name on
    the session's bus (the desktop document's other name does not count):
    gdbus executes a macro of two lines, which the desktop script receives
    as one command, trimmed, at the next idle pass."""
    with Session(program, source) as s:
        app = s.copy_fixture("dde")
        log = os.path.join(app, "desktop.log")
        s.start("-@E2E Svc", "-Dfile:" + app + "/desktop.xml")
        s.wait_line(log, "open", START_BOUND)
        main = s.window("the desktop window", "^qnClient E2E DDE")
        dest = "org.qnclient.dde.e2e_20svc"
        done = subprocess.run(["gdbus", "call", "--session", "--timeout", "60", "--dest", dest, "--object-path",
                               "/ClientCall", "--method", "org.qnclient.Dde.Execute", "  first line\nsecond line  "],
                              env=s.env, capture_output=True, timeout=90)
        expect(done.returncode == 0, "gdbus reaching the program", done.stderr.decode(errors="replace"))
        s.wait_line(log, "dde:first line|second line")
        other = subprocess.run(["gdbus", "introspect", "--session", "--dest", "org.qnclient.dde.other_20svc",
                                "--object-path", "/ClientCall"], env=s.env, capture_output=True,
                               timeout=STEP_BOUND)
        expect(other.returncode != 0, "no server under the desktop document's name", other.stdout)
        s.key(main, "alt+F4")
        status = s.exit_status()
        expect(status == 0, "exit status 0", status)
        lines = s.lines(log)
        expect(lines == ["open", "dde:first line|second line"], "one command", lines)


def scenario_forms_edit(program, source):
    """A desktop script opens an HTML form on two notes; the user selects
    the first field's text, types a new one and leaves the field with Tab;
    the form's "On_Form_FieldChanged" saves the data document, which holds
    the typed text. Then the user types into the second field and, without
    leaving it, presses the form's save shortcut (Ctrl+S): the file saved
    holds that text too, byte for byte the first save with the second note
    replaced. The window closes with status 0."""
    with Session(program, source) as s:
        app = s.copy_fixture("forms-edit")
        desktop_log = os.path.join(app, "desktop.log")
        form_log = os.path.join(app, "form.log")
        keep_software_gl(s)
        s.start("-Dfile:" + app + "/desktop.xml")
        s.wait_line(desktop_log, "open:Hello", START_BOUND)
        main = s.window("the desktop window", "^qnClient E2E forms-edit$")
        # With the window focused, the first field is selected; the user
        # replaces its text and leaves it with Tab.
        s.focus(main)
        s.wait_line(desktop_log, "selected:note1")
        # Under heavy load the engine may still drop keys for a moment after
        # its page took the focus: every key reached the view, none the page
        # (traced: no key event there, Tab moved the focus natively). A user
        # sees the caret and types on; the driver presses a probe key until
        # the page reports one, then edits.
        def page_takes_keys():
            s.key(main, "x")
            return wait_for(lambda: [l for l in s.lines(form_log) if l.startswith("key:120:")], PROBE_BOUND)
        wait_until("the page taking keys", page_takes_keys, STEP_BOUND, s.alive)
        s.key(main, "ctrl+a")
        s.typed(main, "Edited", 30)
        s.key(main, "Tab")
        wait_until("the field change in form.log",
                   lambda: [l for l in s.lines(form_log) if l.startswith("changed:Edited:")], STEP_BOUND, s.alive)
        with open(os.path.join(app, "data.xml"), "rb") as h:
            first = h.read()
        saved = first.decode("cp1250")
        expect("<note>Edited</note><note>forms</note>" in saved, "the edited note saved", saved)
        # The second field is selected now; its text replaced and the save
        # shortcut pressed with the edit still in the field (Enter leaves no
        # field either).
        wait_until("the second field active",
                   lambda: [l for l in s.lines(form_log) if l.startswith("active:note2")], STEP_BOUND, s.alive)
        s.key(main, "ctrl+a")
        s.typed(main, "Pending", 30)
        s.key(main, "Return")
        s.key(main, "ctrl+s")
        wait_until("the save action in form.log", lambda: "saved" in s.lines(form_log), STEP_BOUND, s.alive)
        with open(os.path.join(app, "data.xml"), "rb") as h:
            second = h.read()
        want = first.replace(b"<note>forms</note>", b"<note>Pending</note>")
        expect(second == want, "the pending edit saved: %r" % want, second)
        s.key(main, "alt+F4")
        status = s.exit_status()
        expect(status == 0, "exit status 0", status)


def scenario_tabs(program, source):
    """A chart, a text view and an HTML form, opened with the keyboard
    (Ctrl+G, Ctrl+E, Ctrl+O), stand as tabs of the client site. Ctrl+K asks
    who takes the keys: the view in front answers through its own action
    ("who:<view>" in its log), the desktop when no view is open. Ctrl+Tab
    brings each tab to the front in turn, the chart's included, and the keys
    follow it. Then Ctrl+F4 closes the views one by one, always the one in
    front, and the Ctrl+K pressed at once after it reaches the view that
    came to the front, or the desktop after the last. A form opened again
    and closed with Tab, Ctrl+F4 and Alt+F4 pressed at once ends the
    program with status 0."""
    with Session(program, source) as s:
        app = s.copy_fixture("tabs")
        keep_software_gl(s)
        s.start("-Dfile:" + app + "/desktop.xml")
        desktop_log = os.path.join(app, "desktop.log")
        logs = {kind: os.path.join(app, kind + ".log") for kind in ("desktop", "form", "chart", "text")}
        title = "^qnClient E2E tabs$"
        main = s.window("the desktop window", title, START_BOUND)

        def whos():
            return {kind: s.lines(path).count("who:" + kind) for kind, path in logs.items()}

        def answers(kind, *keys):
            """Presses keys at once where the focus is; the Ctrl+K among them
            is answered by kind alone."""
            before = whos()
            s.xdotool("key", "--clearmodifiers", "--delay", "1", *keys)
            want = dict(before)
            want[kind] += 1
            wait_until("who:%s after %s" % (kind, " ".join(keys)), lambda: whos()[kind] == want[kind], STEP_BOUND,
                       s.alive)
            expect(whos() == want, "only %s answered %s" % (kind, " ".join(keys)), whos())

        s.key(main, "ctrl+g")
        s.wait_line(desktop_log, "open:chart")
        s.press("ctrl+e")
        s.wait_line(desktop_log, "open:text")
        s.press("ctrl+o")
        # The form's page starts the browser engine; its first field shows
        # selected once the page is there.
        wait_until("the form's first field", lambda: [l for l in s.lines(logs["form"]) if l.startswith("active:")],
                   ENGINE_BOUND, s.alive)
        main = s.window("the desktop window with the form", title)
        s.focus(main)
        answers("form", "ctrl+k")
        # Tabs: chart, text, form. Ctrl+Tab from each view to the next.
        for kind in ("chart", "text", "form"):
            answers(kind, "ctrl+Tab", "ctrl+k")
        # Ctrl+F4 closes the view in front; its left neighbour comes to the
        # front and takes the keys at once.
        for closed, front in (("form", "text"), ("text", "chart"), ("chart", "desktop")):
            answers(front, "ctrl+F4", "ctrl+k")
        expect(s.lines(logs["form"]).count("close") == 1, "the form closed once", s.lines(logs["form"]))
        # No view left: Ctrl+F4 closes nothing, the window's keys still act.
        answers("desktop", "ctrl+F4", "ctrl+k")
        # The form opened again starts its log anew.
        s.press("ctrl+o")
        wait_until("the new form's first field",
                   lambda: "close" not in s.lines(logs["form"]) and
                   [l for l in s.lines(logs["form"]) if l.startswith("active:")], STEP_BOUND, s.alive)
        s.xdotool("key", "--clearmodifiers", "--delay", "1", "Tab", "ctrl+F4", "alt+F4")
        status = s.exit_status(ENGINE_BOUND)
        expect(status == 0, "exit status 0", status)
        expect(s.lines(logs["form"]).count("close") == 1, "the new form closed", s.lines(logs["form"]))


def scenario_shortcuts(program, source):
    """Every Ctrl+letter shortcut of an application's actions that neither
    the desktop nor the views use runs its action wherever the keyboard is:
    in the desktop window, with the chart, the text view and a form's field
    in front (the window's shortcuts win over the editors' own keys); among
    them Ctrl+W, whose action no menu or tool bar shows. F6 to F9 open the
    views, also from the view in front. A floating text view opened by F9
    shows its caption in its window's title and takes the keys typed into
    its window at once; the window closes with status 0. Ctrl+A, pressed
    first each time, stays the desktop's "select all": the application's
    action of that key never runs; neither do a hidden action's and a
    disabled action's keys. In a modal dialog, its line's own edit keys
    (Ctrl+A, Ctrl+C, End, Ctrl+V, Home) edit it, and no key of the window
    behind runs. The desktop's edit keys (Ctrl+A, Ctrl+C, Ctrl+V, Ctrl+Z,
    Del, Ctrl+X) edit the floating view's text."""
    letters = "bdefghijlmnoqrstuwy"
    with Session(program, source) as s:
        app = s.copy_fixture("tabs")
        keep_software_gl(s)
        s.start("-Dfile:" + app + "/keys.xml")
        log = os.path.join(app, "keys.log")
        title = "^qnClient E2E keys$"
        main = s.window("the desktop window", title, START_BOUND)

        def letters_run(front):
            """Presses every letter's key at once where the focus is; each
            action runs once. Their order is not judged here: keys pressed a
            millisecond apart reach the program from the X server now and
            then with two of them exchanged."""
            before = len(s.lines(log))
            s.xdotool("key", "--clearmodifiers", "--delay", "1", "ctrl+shift+h", "ctrl+shift+d",
                      *["ctrl+" + l for l in "a" + letters])
            want = ["key:" + l for l in letters]
            wait_for(lambda: len(s.lines(log)) >= before + len(want), STEP_BOUND)
            expect(sorted(s.lines(log)[before:]) == want, "every Ctrl+letter's action with %s in front" % front,
                   s.lines(log)[before:])

        s.focus(main)
        letters_run("the desktop")
        # A modal dialog keeps its own edit keys, and no key of the window
        # behind it runs while it shows.
        before = len(s.lines(log))
        s.press("ctrl+shift+q")
        box = wait_until("the modal question", lambda: [w for w in s.windows(title) if w != main], STEP_BOUND,
                         s.alive)[0]
        s.typed(box, "abc", 20)
        s.xdotool("key", "--clearmodifiers", "--delay", "20", "ctrl+a", "ctrl+c", "End", "ctrl+v", "Home", "ctrl+b",
                  "ctrl+g", "ctrl+w", "ctrl+shift+q")
        s.typed(box, "x", 20)
        s.xdotool("key", "Return")
        s.wait_line(log, "ask:xabcabc")
        expect(s.lines(log)[before:] == ["ask:xabcabc"], "the dialog's keys edit its line and run nothing behind it",
               s.lines(log)[before:])
        # Without a window manager nothing activates the window again when
        # the dialog goes, as a user's click would.
        s.focus(main)
        for key, view in (("F6", "chart"), ("F7", "text")):
            s.press(key)
            s.wait_line(log, "open:" + view)
            letters_run("the " + view)
        s.press("F8")
        # The form's page starts the browser engine; its first field shows
        # selected once the page is there.
        form_log = os.path.join(app, "form.log")
        wait_until("the form's first field", lambda: [l for l in s.lines(form_log) if l.startswith("active:")],
                   ENGINE_BOUND, s.alive)
        main = s.window("the desktop window with the form", title)
        s.focus(main)
        letters_run("a form's field")
        s.press("F9")
        s.wait_line(log, "open:float")
        floating = s.window("the floating view's window, titled by its caption", "^Text$")
        s.typed(floating, "xy", 20)
        wait_until("the keys in the floating view",
                   lambda: [l for l in s.lines(log) if l.startswith("float:") and "x" in l and "y" in l],
                   STEP_BOUND, s.alive)
        # The desktop's edit keys edit the view's text there ("xyF:", the
        # caret after "xy"); each step waits for the text it makes.
        for keys, text in ((("ctrl+a", "ctrl+c", "End", "ctrl+v"), "xyF:xyF:"), (("ctrl+z",), "xyF:"),
                           (("Home", "Delete"), "yF:"), (("ctrl+a", "ctrl+x"), ""), (("ctrl+v",), "yF:")):
            seen = s.lines(log).count("float:" + text)
            s.xdotool("key", "--clearmodifiers", "--delay", "20", *keys)
            wait_until("%s in the floating view" % " ".join(keys),
                       lambda: s.lines(log).count("float:" + text) > seen, STEP_BOUND, s.alive)
        # The floating view's window is the desktop's: what its text leaves
        # runs the desktop's actions, as from the view docked.
        letters_run("the floating view")
        s.key(main, "alt+F4")
        status = s.exit_status(ENGINE_BOUND)
        expect(status == 0, "exit status 0", status)


class HeldServer:
    """A server on 127.0.0.1 that takes connections and never answers: a
    page that loads a script from it never becomes ready."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]

    def close(self):
        self.sock.close()


def scenario_waits(program, source):
    """A form whose page never becomes ready: the desktop script opens it,
    the user closes its view with Ctrl+F4 while it loads, and the opening
    ends quietly with no form; the script opens it again, and the user ends
    the program with Alt+F4 while that page loads: the program ends within
    two seconds of being asked (its "On_CloseQuery"), with status 0, nothing
    crashed and no error on its standard error."""
    held = HeldServer()
    try:
        with Session(program, source) as s:
            app = s.copy_fixture("waits")
            definition = os.path.join(app, "held.xml")
            with open(definition, "rb") as h:
                text = h.read()
            with open(definition, "wb") as h:
                h.write(text.replace(b"@HOLD@", str(held.port).encode()))
            log = os.path.join(app, "desktop.log")
            traces = os.path.join(s.root, "trace")
            os.makedirs(traces)
            keep_software_gl(s)
            s.start("-X" + traces, "-Dfile:" + app + "/desktop.xml")
            s.wait_line(log, "first:opening", START_BOUND)
            # The view stands, its page loading: a click puts the keyboard
            # there, and Ctrl+F4 closes it, as often as the view is there to
            # take the key (under load the first key may come before the
            # view took the focus). The window is found anew each time.
            def opening_ended():
                return "first:none" in s.lines(log) or "first:form" in s.lines(log)

            def close_view():
                if opening_ended():
                    return True
                try:
                    main = s.window("the desktop window", "^qnClient E2E waits$")
                    geometry = dict(line.split("=", 1) for line in
                                    s.xdotool("getwindowgeometry", "--shell", main).stdout.decode().split())
                    x = int(geometry["X"]) + int(geometry["WIDTH"]) // 2
                    y = int(geometry["Y"]) + int(geometry["HEIGHT"]) // 2
                    s.xdotool("mousemove", "--sync", str(x), str(y))
                    s.xdotool("click", "1")
                    s.key(main, "ctrl+F4")
                except Failure:
                    return False
                return wait_for(opening_ended, PROBE_BOUND)
            wait_until("the view closed while its page loads", close_view, STEP_BOUND, s.alive)
            lines = s.lines(log)
            expect("first:none" in lines, "the opening ended with no form", lines)
            expect(not s.windows("^Chyba|^Error"), "no error window", s.windows(".*"))
            # Opened again, and the program closed while that page loads.
            s.wait_line(log, "second:opening")
            expect(s.alive(), "the program still running", "it ended")
            s.key(s.window("the desktop window", "^qnClient E2E waits$"), "alt+F4")
            s.wait_line(log, "closing")
            asked = time.monotonic()
            status = s.exit_status()
            took = time.monotonic() - asked
            expect(status == 0, "exit status 0", status)
            # The program's own end, by its trace's clock: from its closing
            # question to the end of its event loop, which no wait can
            # outlast. The process's end after that (the engine's and the
            # sanitizers' teardown) takes what a loaded machine gives it.
            stamps = {}
            for line in trace_lines(s, traces):
                for mark in ("closing asked", "Event loop ended with status 0"):
                    if line.endswith(mark):
                        stamps[mark] = trace_seconds(line)
            expect(len(stamps) == 2, "the closing and the loop's end in the trace", stamps)
            ended = (stamps["Event loop ended with status 0"] - stamps["closing asked"]) % 86400
            print("event loop ended %.2f s after the closing was asked, the process %.2f s" % (ended, took))
            expect(0 <= ended <= 2.0, "the program ended within 2 s of its closing being asked", "%.2f s" % ended)
            err = s.stderr()
            for mark in ("Cannot initialize HTML document", "still not deleted", "did not answer"):
                expect(mark not in err, "no %r on standard error" % mark, err[-4000:])
    finally:
        held.close()


class SlowServer:
    """An HTTP server on 127.0.0.1 that answers every GET with "ok" after
    delay seconds; url is its address."""

    def __init__(self, delay):
        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                time.sleep(delay)
                self.send_response(200)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", "2")
                self.end_headers()
                self.wfile.write(b"ok")

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = "http://127.0.0.1:%d/slow" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Stutter:
    """While it stands (a with block), the program is stopped for 60 ms and
    let run for 15 ms in turn, as a busy machine treats it: keys pile up
    while it stands still and come in bursts."""

    def __init__(self, pid):
        self.pid = pid
        self.running = False

    def _run(self):
        while self.running:
            try:
                os.kill(self.pid, signal.SIGSTOP)
                time.sleep(0.06)
                os.kill(self.pid, signal.SIGCONT)
                time.sleep(0.015)
            except ProcessLookupError:
                return

    def __enter__(self):
        self.running = True
        self.thread = threading.Thread(target=self._run)
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.running = False
        self.thread.join()
        try:
            os.kill(self.pid, signal.SIGCONT)
        except ProcessLookupError:
            pass
        return False


def key_names(text):
    """xdotool's names of the keys that type text (letters, digits, space)."""
    return ["space" if c == " " else c for c in text]


def scenario_typeahead(program, source):
    """Keys typed at once, as a clerk types without waiting for the window
    they are meant for, in the typeahead fixture: each reaches that window,
    in the order typed, and nothing reaches a window it was not meant for.
    One start runs the cases in turn:

    - the form opened by its shortcut (Ctrl+L) and "q0w" typed 30 ms apart
      at once, at its first opening (the browser engine starts) and at a
      later one: the field the form selects when it opens holds "q0w";
    - a note (Ctrl+K, the text, Return) and the form's field typed while
      the program is stopped and let run in turn, at 40 and 120 ms per key:
      each saved as typed;
    - Ctrl+S and its two questions answered "n" "a" at once: "No", then
      "Yes", nothing in the form's fields; "Return Return": both defaults;
    - "Ctrl+Tab a Ctrl+Tab b" and "Ctrl+Tab Ctrl+F4 e" at 12 ms per key with
      the text view in front of the form: each letter in the view in front,
      nothing in the form left or closed;
    - a slow action (an HTTP reply after 3 s, then a question): the note
      and Return typed at once, letters one per 200 ms across the wait, a
      space 50 ms after the start, and Ctrl+K with a note 0.1 s into a wait
      with no question after it: every key reaches the window after the
      wait, the space presses no "Storno", and every request completes."""
    server = SlowServer(3.0)
    try:
        with Session(program, source) as s:
            app = s.copy_fixture("typeahead")
            with open(os.path.join(app, "url.txt"), "w") as h:
                h.write(server.url)
            logs = {kind: os.path.join(app, kind + ".log") for kind in ("desktop", "form", "text")}
            keep_software_gl(s)
            s.start("-Dfile:" + app + "/desktop.xml")
            main = s.window("the desktop window", "^qnClient E2E typeahead$", START_BOUND)
            started = time.monotonic()

            def keys(delay, *names):
                s.xdotool("key", "--clearmodifiers", "--delay", str(delay), *names)

            def last(kind, prefix, count=1, bound=STEP_BOUND):
                """The count-th line of the log starting with prefix, once there."""
                found = wait_until("%d x %r in %s.log" % (count, prefix, kind),
                                   lambda: (lambda got: len(got) >= count and got)(
                                       [l for l in s.lines(logs[kind]) if l.startswith(prefix)]), bound, s.alive)
                return found[count - 1]

            def dumps():
                return len([l for l in s.lines(logs["form"]) if l.startswith("fields:")])

            def dump(what):
                """The form's fields as its Ctrl+D writes them, after the keys
                typed before it."""
                before = dumps()
                keys(12, "ctrl+d")
                return last("form", "fields:", before + 1)[len("fields:"):]

            # A stopped and continued program: the notes as typed (no view
            # open: the desktop takes the keys).
            s.focus(main)
            loads = (40, 40, 120)
            for n, delay in enumerate(loads):
                text = "Pozn%d duy6vVBoNX48QWBHr60ei2Ve" % n
                with Stutter(s.proc.pid):
                    keys(delay, "ctrl+k", *key_names(text), "Return")
                    got = last("desktop", "note:", n + 1)
                expect(got == "note:" + text, "the note typed at %d ms under load" % delay, got)
                s.focus(main)

            # Keys typed ahead of a slow action.
            for n, (case, send) in enumerate((
                    ("the note and Return at once", lambda: keys(20, "ctrl+w", *key_names("ahead"), "Return")),
                    ("letters across the wait", lambda: (keys(20, "ctrl+w"),
                                                         [keys(1, c) or time.sleep(0.2) for c in "acrossthewait"],
                                                         keys(20, "Return"))),
                    ("a space before the wait shows", lambda: (keys(1, "ctrl+w"), time.sleep(0.05),
                                                               keys(1, "space"), time.sleep(4), keys(20, "Return"))))):
                s.focus(main)
                send()
                got = last("desktop", "slow:ok:", n + 1, STEP_BOUND)
                want = {0: "ahead", 1: "acrossthewait", 2: " "}[n]
                expect(got == "slow:ok:" + want, case, s.lines(logs["desktop"]))
                expect(not s.windows("^Chyba|^Error"), case + ": no error window", s.windows(".*"))
            s.focus(main)
            keys(20, "ctrl+r")
            time.sleep(0.1)
            keys(20, "ctrl+k", *key_names("later"), "Return")
            expect(last("desktop", "fetch:ok") == "fetch:ok", "the fetch done", s.lines(logs["desktop"]))
            expect(last("desktop", "note:", len(loads) + 1) == "note:later", "the note typed 0.1 s into the wait",
                   s.lines(logs["desktop"]))

            # The text view, then the form's shortcut and keys at once; the
            # engine starts with the first form.
            s.focus(main)
            keys(30, "ctrl+e")
            s.wait_line(logs["desktop"], "open:text")
            keys(30, "ctrl+l", "q", "0", "w")
            s.wait_line(logs["desktop"], "open:form", ENGINE_BOUND)
            expect(dump("after the first opening") == "x|q0w|z", "q0w in the field selected at the first opening",
                   s.lines(logs["form"]))
            keys(30, "ctrl+F4")
            wait_until("the form closed", lambda: "close" in s.lines(logs["form"]), STEP_BOUND, s.alive)
            keys(30, "ctrl+l", "q", "0", "w")
            wait_until("the form again", lambda: s.lines(logs["desktop"]).count("open:form") == 2, STEP_BOUND,
                       s.alive)
            expect(dump("after a later opening") == "x|q0w|z", "q0w in the field selected at a later opening",
                   s.lines(logs["form"]))

            # The form's field typed under load.
            for n, delay in enumerate(loads):
                text = "Pole%d duy6vVBoNX48QWBHr60ei2Ve" % n
                with Stutter(s.proc.pid):
                    keys(delay, "ctrl+a", *key_names(text))
                    got = dump("after typing under load")
                expect(got == "x|%s|z" % text, "the field typed at %d ms under load" % delay, got)

            # Two questions answered ahead.
            fields = dump("before the questions")
            for answer, want in ((("n", "a"), ["q1:no", "q2:yes"]), (("Return", "Return"), ["q1:yes", "q2:yes"])):
                before = dumps()
                # One key pressed twice within a millisecond, its release and
                # second press with one time stamp, is the keyboard's own
                # repeat to the X server, which no hand makes: the same key
                # twice goes 12 ms apart, a clerk's fastest.
                keys(12 if answer[0] == answer[1] else 1, "ctrl+s", *answer)
                got = last("form", "fields:", before + 1)
                lines = s.lines(logs["form"])
                asked = [l for l in lines if l.startswith("q")][-2:]
                expect(asked == want, "the answers %s to %s" % (want, " ".join(answer)), lines)
                expect(got == "fields:" + fields, "no answer in the form's fields", got)
                s.focus(main)

            # Letters after a tab change: Ctrl+Tab from the form's page (the
            # page holds the key) to the text view, and from the text view
            # back to the form; then Ctrl+F4 closes the form.
            keys(12, "ctrl+Tab", "a", "ctrl+Tab", "b", "ctrl+F4", "e", "ctrl+d")
            expect(last("text", "text:") == "text:ae", "a and e in the text view", s.lines(logs["text"]))
            # The form's fields as it closed: "b" in the field it had
            # selected, after its text or in its place.
            wait_until("the form closed", lambda: s.lines(logs["form"]).count("close") == 2, STEP_BOUND, s.alive)
            closed = [l for l in s.lines(logs["form"]) if l.startswith("fields:")][-1][len("fields:"):]
            a, b, c = fields.split("|")
            expect(closed in ("|".join((a, b + "b", c)), "|".join((a, "b", c))), "b alone added to the form",
                   closed)

            print("typeahead: the cases took %.1f s" % (time.monotonic() - started))
            s.focus(main)
            keys(20, "alt+F4")
            status = s.exit_status(ENGINE_BOUND)
            expect(status == 0, "exit status 0", status)
    finally:
        server.close()


def expect(condition, what, seen):
    if not condition:
        raise Failure("expected %s, saw %r" % (what, seen))


SCENARIOS = {
    "forms": scenario_forms,
    "forms-edit": scenario_forms_edit,
    "window": scenario_window,
    "guide": scenario_guide,
    "guide-views": scenario_guide_views,
    "login": scenario_login,
    "no-display": scenario_no_display,
    "session": scenario_session,
    "sample": scenario_sample,
    "packed": scenario_packed,
    "database": scenario_database,
    "views": scenario_views,
    "splash": scenario_splash,
    "all-forms": scenario_all_forms,
    "dde": scenario_dde,
    "waits": scenario_waits,
    "first-keys": scenario_first_keys,
    "tabs": scenario_tabs,
    "shortcuts": scenario_shortcuts,
    "no-gpu": scenario_no_gpu,
    "typeahead": scenario_typeahead,
}
SCENARIOS.update({name: scenario_startup_failure(name) for name in STARTUP_FAILURES})


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    args = parser.parse_args(argv[1:])
    try:
        SCENARIOS[args.scenario](os.path.abspath(args.program), os.path.abspath(args.source))
    except Failure as e:
        sys.stderr.write("FAILED %s: %s\n" % (args.scenario, e))
        return 1
    print("passed " + args.scenario)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
