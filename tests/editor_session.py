"""The real editor beside an emulated board, for tests of what reaches the board through
the editor's local socket (zeb, the Python module, the socket itself).

    with EditorSession(work_folder, bin_dir) as s:        # bin_dir: the build's bin/
        s.request("get", address=0x100)                   # {"id":..,"ok":true,"result":..}
        s.sim_read(0x100)                                 # the chip itself: [word]
        subprocess.run(["zeb", "get", "100h"], env=s.env)

EditorSession starts zeb-sim-run in the background with one board, a private Xvfb, and
ZEBeditor610J in that environment with XDG_RUNTIME_DIR pointing to a private 0700
folder; it answers the editor's start-up question (initialise=True: Yes) and waits until
the socket answers `info`. `env` is the environment for clients (the emulator's, with
XDG_RUNTIME_DIR and DISPLAY). Nothing is left running: stop() (or leaving the `with`)
closes the editor, ends the emulator and the X server. The opening screen is clicked away
rather than waited out (editor.real_executable sees it close by its timer).

Needs Xvfb and xdotool (Debian xvfb, xdotool): without them the session is skipped under
pytest, else EditorSessionUnavailable is raised. No pytest import is needed to use it.
"""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

DEFAULT_BIN = os.path.abspath(os.environ.get(
    "ZEB_BIN_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "bin")))

# Window titles (Japanese: the session runs the editor with ZEB_EDITOR_LANG=ja).
OPENING_TITLE = "^Openning$"
QUESTION_TITLE = "^ 選択してください $"
MAIN_TITLE = "^ ZEBeditor610J for ZEB-U610$"
CONFIRM_TITLE = "^ ZEBeditor610J for ZEB-U610 $"
WATCH_TITLE = "ウォッチ＆トレンド"
# Where the message dialog's Yes and No buttons stand, in pixels from its top left: 75 px
# either side of its centre, 98 px down in a two-line dialog (the start-up question) and
# 77 px in a one-line one (the close confirmation).
BUTTON_OFFSET_X = 75
TWO_LINE_BUTTON_Y = 98
ONE_LINE_BUTTON_Y = 77

WAIT = 60.0  # generous: machines are shared


class EditorSessionUnavailable(Exception):
    """The session cannot run here (a tool or a program is missing)."""


def _unavailable(reason):
    if "pytest" in sys.modules:
        import pytest
        pytest.skip(reason)
    raise EditorSessionUnavailable(reason)


def wait_for(predicate, what, limit=WAIT, interval=0.05):
    """Waits until predicate() returns something true and returns it."""
    end = time.monotonic() + limit
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("never happened within %.0f s: %s" % (limit, what))
        time.sleep(interval)


def launch_in_background(launcher, env_file):
    """Starts `launcher` (zeb-sim-run and its options, without "--") in the background
    with a command that writes the environment it was given to `env_file` and then waits
    until the launcher's standard input closes. Returns the process and that
    environment, in which programs find the emulated boards."""
    script = 'env -0 > "$0.tmp" && mv "$0.tmp" "$0" && exec cat >/dev/null'
    process = subprocess.Popen([*launcher, "--", "sh", "-c", script, env_file], stdin=subprocess.PIPE)
    wait_for(lambda: os.path.exists(env_file) or process.poll() is not None, "zeb-sim-run started")
    if process.poll() is not None:
        raise AssertionError("%s ended with %s" % (" ".join(launcher), process.returncode))
    with open(env_file, "rb") as f:
        return process, dict(item.split("=", 1) for item in f.read().decode().split("\0") if "=" in item)


class EditorClient:
    """One connection to the editor's socket. Answers and events arrive as lines; events
    read while waiting for an answer are kept in `events`."""

    def __init__(self, path, timeout=WAIT):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(path)
        self.buffer = b""
        self.events = []
        self.next_id = 1

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def send_bytes(self, data):
        self.sock.sendall(data)

    def send(self, obj):
        self.sock.sendall(json.dumps(obj).encode() + b"\n")

    def line(self, timeout=WAIT):
        """The next line without its LF; None at end-of-file."""
        self.sock.settimeout(timeout)
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line

    def read(self, timeout=WAIT):
        """The next answer or event, parsed; None at end-of-file."""
        line = self.line(timeout)
        return None if line is None else json.loads(line)

    def answer(self, request_id, timeout=WAIT):
        """The answer with this id; events on the way are kept in `events`."""
        end = time.monotonic() + timeout
        while True:
            message = self.read(max(0.1, end - time.monotonic()))
            if message is None:
                raise ConnectionError("the editor closed the connection")
            if "event" in message and "id" not in message:
                self.events.append(message)
                continue
            if message.get("id") == request_id:
                return message
            raise AssertionError("answer to another request: %r" % message)

    def request(self, cmd, **args):
        request_id = self.next_id
        self.next_id += 1
        message = {"id": request_id, "cmd": cmd}
        if args:
            message["args"] = args
        self.send(message)
        return self.answer(request_id)

    def event(self, kind, timeout=WAIT):
        """The next event of this kind (kept ones first)."""
        for i, e in enumerate(self.events):
            if e.get("event") == kind:
                return self.events.pop(i)
        end = time.monotonic() + timeout
        while True:
            message = self.read(max(0.1, end - time.monotonic()))
            if message is None:
                raise ConnectionError("the editor closed the connection")
            if message.get("event") == kind:
                return message
            self.events.append(message)


class EditorSession:
    """The editor on a private X display beside one emulated board; see the module's text.

    initialise: answer the start-up question Yes (registers and memory cleared) or No.
    sim_args: more options of zeb-sim-run ("--network-running").
    """

    def __init__(self, work, bin_dir=None, initialise=False, sim_args=(), lang="ja", runtime_dir=None):
        self.work = os.path.abspath(str(work))
        self.bin = os.path.abspath(bin_dir or DEFAULT_BIN)
        self.initialise = initialise
        self.sim_args = list(sim_args)
        self.lang = lang
        self.sim = None
        self.xvfb = None
        self.editor = None
        # The editor's XDG_RUNTIME_DIR: a private folder made (and removed) here, unless given.
        self.runtime_dir = runtime_dir
        self._own_runtime_dir = runtime_dir is None
        self.env = None
        self.sim_env = None
        self.socket_path = None
        self.display = None
        self.log_path = os.path.join(self.work, "editor-session.log")
        self._log = None
        self._started = False

    # ---- start and stop

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        for tool in ("Xvfb", "xdotool"):
            if shutil.which(tool) is None:
                _unavailable("%s is not installed (Debian packages xvfb, xdotool)" % tool)
        for program in ("ZEBeditor610J", "zeb-sim-run"):
            if not os.access(os.path.join(self.bin, program), os.X_OK):
                _unavailable("%s is not built in %s" % (program, self.bin))
        os.makedirs(self.work, exist_ok=True)
        self._started = True
        try:
            self._start_sim()
            self._start_xvfb()
            self._start_editor()
        except BaseException:
            self.stop()
            raise
        return self

    def _start_sim(self):
        env_file = os.path.join(self.work, "editor-session-sim.env")
        if os.path.exists(env_file):
            os.unlink(env_file)
        self.sim, self.sim_env = launch_in_background(
            [os.path.join(self.bin, "zeb-sim-run"), "--boards", "1", *self.sim_args], env_file)

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        try:
            # -noreset: by default the server resets when its last client leaves, and an
            # xdotool that looks for a window while the editor connects would make the
            # editor's connection fail.
            self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1200x24",
                                          "-dpi", "96", "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_end)
            write_end = -1
            number = b""
            end = time.monotonic() + WAIT
            while not number.endswith(b"\n"):
                if time.monotonic() > end or self.xvfb.poll() is not None:
                    raise AssertionError("Xvfb did not start")
                chunk = os.read(read_end, 16)
                if not chunk:
                    raise AssertionError("Xvfb did not name its display")
                number += chunk
            self.display = ":" + number.decode().strip()
        finally:
            os.close(read_end)
            if write_end >= 0:
                os.close(write_end)

    def _start_editor(self):
        if self._own_runtime_dir:
            self.runtime_dir = tempfile.mkdtemp(prefix="zeb-runtime-", dir="/tmp")
            os.chmod(self.runtime_dir, 0o700)
        self.env = dict(self.sim_env, XDG_RUNTIME_DIR=self.runtime_dir, DISPLAY=self.display)
        self.env.pop("QT_QPA_PLATFORM", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        editor_env = dict(self.env, ZEB_EDITOR_LANG=self.lang)
        self._log = open(self.log_path, "wb")
        self.editor = subprocess.Popen([os.path.join(self.bin, "ZEBeditor610J")], env=editor_env,
                                       stdin=subprocess.DEVNULL, stdout=self._log, stderr=subprocess.STDOUT,
                                       start_new_session=True)
        question_title = QUESTION_TITLE if self.lang == "ja" else "^ Please choose $"
        self._dismiss_opening(question_title)
        question = self.window(question_title)
        self._press(question, "yes" if self.initialise else "no", TWO_LINE_BUTTON_Y)
        self.main_window = self.window(MAIN_TITLE)
        self.socket_path = self._socket_from_log()
        wait_for(lambda: os.path.exists(self.socket_path), "the editor's socket " + self.socket_path)
        info = self.request("info")
        if not info.get("ok"):
            raise AssertionError("info answered %r" % info)
        self.info = info["result"]

    def _socket_from_log(self):
        """The path the editor names on stderr when it starts serving."""
        def named():
            with open(self.log_path, "rb") as f:
                text = f.read().decode(errors="replace")
            m = re.search(r"serving scripts on (\S+\.sock)", text)
            if m:
                return m.group(1)
            if "cannot serve" in text:
                raise AssertionError("the editor does not serve its socket: " + text)
            self._check_running()
            return None
        return wait_for(named, "the editor named its socket on stderr")

    def _check_running(self):
        if self.editor is not None and self.editor.poll() is not None:
            raise AssertionError("the editor ended with %s:\n%s" % (self.editor.returncode, self.log()))

    def log(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    def close_editor(self, timeout=WAIT):
        """Closes the editor as a user does (the main window's close, confirmed Yes); kills
        it when that does not end it. Returns its exit status."""
        if self.editor is None or self.editor.poll() is not None:
            return None if self.editor is None else self.editor.returncode
        closer = os.path.join(self.bin, "zeb-x11-close-window")
        try:
            main = self.window(MAIN_TITLE, limit=10)
            if os.access(closer, os.X_OK) and subprocess.run([closer, main], env=self.env,
                                                             timeout=30).returncode == 0:
                confirm = self.window(CONFIRM_TITLE, limit=15)
                self._press(confirm, "yes", ONE_LINE_BUTTON_Y)
            self.editor.wait(timeout=timeout)
        except (AssertionError, subprocess.TimeoutExpired, OSError):
            self._kill_editor()
        return self.editor.returncode

    def _kill_editor(self):
        if self.editor is None or self.editor.poll() is not None:
            return
        for sig, grace in ((signal.SIGTERM, 10), (signal.SIGKILL, 30)):
            try:
                os.killpg(self.editor.pid, sig)
            except ProcessLookupError:
                pass
            try:
                self.editor.wait(timeout=grace)
                return
            except subprocess.TimeoutExpired:
                continue

    def stop(self):
        """Ends the editor, the emulator and the X server; safe to call more than once."""
        if not self._started:
            return
        try:
            if self.xvfb is not None:
                self.close_editor()
        finally:
            self._kill_editor()
            if self._log is not None:
                self._log.close()
                self._log = None
            if self.sim is not None and self.sim.poll() is None:
                self.sim.stdin.close()
                try:
                    self.sim.wait(timeout=WAIT)
                except subprocess.TimeoutExpired:
                    self.sim.kill()
                    self.sim.wait()
            if self.xvfb is not None and self.xvfb.poll() is None:
                self.xvfb.terminate()
                try:
                    self.xvfb.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    self.xvfb.kill()
                    self.xvfb.wait()
            if self._own_runtime_dir and self.runtime_dir is not None:
                shutil.rmtree(self.runtime_dir, ignore_errors=True)
                self.runtime_dir = None
            self._started = False

    # ---- the socket

    def connect(self, timeout=WAIT):
        """A connection of its own (EditorClient)."""
        return EditorClient(self.socket_path, timeout)

    def request(self, cmd, **args):
        """One request on a fresh connection; the parsed answer."""
        with self.connect() as client:
            return client.request(cmd, **args)

    def result(self, cmd, **args):
        """The result of a request that must succeed."""
        answer = self.request(cmd, **args)
        if not answer.get("ok"):
            raise AssertionError("%s %r: %r" % (cmd, args, answer))
        return answer["result"]

    # ---- the chip, past the editor: the emulator's control channel

    def sim_ctl(self, *request):
        r = subprocess.run([os.path.join(self.bin, "zeb-sim-run"), "ctl", *map(str, request)], env=self.sim_env,
                           capture_output=True, text=True, timeout=WAIT)
        if r.returncode != 0 or not r.stdout.startswith("ok"):
            raise AssertionError("zeb-sim-run ctl %s: %s %s" % (" ".join(map(str, request)), r.stdout, r.stderr))
        return r.stdout.split()[1:]

    def sim_read(self, address, count=1):
        """Words of board 0's chip, read by the emulator without a frame on the link."""
        return [int(w, 16) for w in self.sim_ctl("read", 0, hex(address), count)]

    def sim_write(self, address, *words):
        self.sim_ctl("write", 0, hex(address), *(hex(w) for w in words))

    # ---- the display

    def window(self, title, limit=WAIT):
        """The id of the first visible window whose title matches `title`."""
        def found():
            self._check_running()
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title], env=self.env,
                               capture_output=True, text=True)
            ids = r.stdout.split()
            return ids[0] if ids else None
        return wait_for(found, "a window titled %r" % title, limit, 0.1)

    def visible(self, title):
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title], env=self.env,
                           capture_output=True, text=True)
        return bool(r.stdout.split())

    def _geometry(self, window):
        r = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=self.env,
                           capture_output=True, text=True)
        return dict(line.split("=", 1) for line in r.stdout.split() if "=" in line)

    def _press(self, dialog, button, y):
        """Clicks Yes or No in a message dialog until it is gone (a click that came before
        the dialog took input is lost)."""
        title = subprocess.run(["xdotool", "getwindowname", dialog], env=self.env, capture_output=True,
                               text=True).stdout.rstrip("\n")
        pattern = "^" + re.escape(title) + "$"
        for _ in range(5):
            width = int(self._geometry(dialog).get("WIDTH", "0"))
            x = width // 2 + (-BUTTON_OFFSET_X if button == "yes" else BUTTON_OFFSET_X)
            subprocess.run(["xdotool", "mousemove", "--window", dialog, str(x), str(y), "click", "1"], env=self.env)
            end = time.monotonic() + 5
            while time.monotonic() < end:
                if not self.visible(pattern) or self.editor.poll() is not None:
                    return
                time.sleep(0.1)
        raise AssertionError("%s in the dialog %r did not close it" % (button, title))

    def _dismiss_opening(self, next_title):
        """Clicks the opening screen away, as a user may, rather than sitting out its 7 s
        (editor.real_executable sees it go by its timer). Returns once it is gone; a
        click that came before the screen took input is lost, so it clicks again."""
        def shown():
            self._check_running()
            if self.visible(next_title):
                return "gone"
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", OPENING_TITLE], env=self.env,
                               capture_output=True, text=True)
            ids = r.stdout.split()
            return ids[0] if ids else None
        opening = wait_for(shown, "the opening screen", WAIT, 0.05)
        if opening == "gone":
            return
        end = time.monotonic() + WAIT
        while time.monotonic() < end:
            geometry = self._geometry(opening)
            x, y = int(geometry.get("WIDTH", "2")) // 2, int(geometry.get("HEIGHT", "2")) // 2
            subprocess.run(["xdotool", "mousemove", "--window", opening, str(x), str(y), "click", "1"], env=self.env)
            pause = time.monotonic() + 0.5
            while time.monotonic() < pause:
                if not self.visible(OPENING_TITLE):
                    return
                self._check_running()
                time.sleep(0.05)
        raise AssertionError("never happened within %.0f s: the opening screen closed" % WAIT)

    def screenshot(self, file, window="root"):
        """A PNG of the screen (or of a window id)."""
        subprocess.run(["import", "-window", window, str(file)], env=self.env, check=True, timeout=WAIT,
                       capture_output=True)
        return file
