"""Fixtures and helpers of the zeb tests: zeb run against emulated boards, either boards
attached for a whole module (zeb-sim-run in the background) or under board_host, which
changes the board while zeb runs (writes, lost answers, unplug, a new board).

ZEB_BIN_DIR names the folder of zeb, zeb-sim-run and zeb_cli_board_host."""
import os
import signal
import subprocess
import sys
import time

import pytest

BIN = os.path.abspath(os.environ.get("ZEB_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin")))
ZEB = os.path.join(BIN, "zeb")
SIM = os.path.join(BIN, "zeb-sim-run")
HOST = os.path.join(BIN, "zeb_cli_board_host")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from editor_session import launch_in_background  # noqa: E402


def zeb(*args, timeout=60, env=None, cwd=None):
    return subprocess.run([ZEB, *map(str, args)], capture_output=True, text=True, timeout=timeout,
                          stdin=subprocess.DEVNULL, env=env, cwd=cwd)


def expect(args, status, out=None, err=None, env=None, cwd=None):
    """Runs zeb and checks its exit status and, when given, a fragment of stdout/stderr."""
    r = zeb(*args, env=env, cwd=cwd)
    label = "zeb " + " ".join(map(str, args))
    assert r.returncode == status, f"{label}: exit {r.returncode}, expected {status} ({r.stderr.strip()})"
    if out is not None:
        assert out in r.stdout, f"{label}: stdout {r.stdout!r} lacks {out!r}"
    if err is not None:
        assert err in r.stderr, f"{label}: stderr {r.stderr!r} lacks {err!r}"
    return r


def wait_until(predicate, what, limit=30.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError("never happened: " + what)


def zeb_child(host):
    """The pid of the zeb that `host` runs, once it catches SIGINT, SIGTERM and SIGHUP (its
    signal handling is in place), else None."""
    r = subprocess.run(["pgrep", "-x", "-P", str(host.proc.pid), "zeb"], capture_output=True, text=True)
    if r.returncode != 0:
        return None
    pid = int(r.stdout.split()[0])
    try:
        with open(f"/proc/{pid}/status") as f:
            caught = int(next(line for line in f if line.startswith("SigCgt:")).split()[1], 16)
    except (OSError, StopIteration):
        return None
    wanted = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]
    return pid if all(caught & (1 << (int(s) - 1)) for s in wanted) else None


def read_csv(file):
    """A recording's header and rows; every line complete and as wide as the header."""
    with open(file) as f:
        lines = f.read().split("\n")
    assert lines[-1] == "", "the file ends with a complete line"
    header = lines[0].split(",")
    rows = [line.split(",") for line in lines[1:-1]]
    assert all(len(row) == len(header) for row in rows), "every row has a column per header field"
    return header, rows


def report_of(file):
    with open(file) as f:
        return dict(item.split("=", 1) for item in f.readline().split())


class Sim:
    """zeb-sim-run (or another launcher, board_host) in the background with `args`; `env`
    is the environment its command sees, in which zeb finds the emulated boards."""

    def __init__(self, folder, *args, launcher=(SIM,)):
        self.env_file = os.path.join(folder, "sim.env")
        self.proc, self.env = launch_in_background([*launcher, *args], self.env_file)

    def zeb(self, *args, **kwargs):
        return zeb(*args, env=kwargs.pop("env", self.env), **kwargs)

    def expect(self, args, status, **kwargs):
        return expect(args, status, env=kwargs.pop("env", self.env), **kwargs)

    def stop(self):
        """Ends zeb-sim-run; returns its status."""
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode


@pytest.fixture(scope="module")
def module_dir(tmp_path_factory):
    return str(tmp_path_factory.mktemp("zebcli"))


@pytest.fixture
def work(tmp_path):
    return str(tmp_path)


class Control:
    """The FIFO of a board_host."""

    def __init__(self, folder):
        self.fifo = os.path.join(folder, "control")
        for stale in (self.fifo + ".done", self.fifo + ".final"):
            if os.path.exists(stale):
                os.unlink(stale)
        self.sent = 0

    def wait_ready(self):
        wait_until(lambda: os.path.exists(self.fifo), "board_host made its FIFO")

    def send(self, line):
        """Sends a command and returns once the host has carried it out."""
        with open(self.fifo, "w") as f:
            f.write(line + "\n")
        self.sent += 1
        done = self.fifo + ".done"

        def carried_out():
            if not os.path.exists(done):
                return False
            with open(done) as f:
                return len(f.read().splitlines()) >= self.sent
        wait_until(carried_out, "board_host carried out " + line)

    def final(self):
        with open(self.fifo + ".final") as f:
            return f.read().split()


class Host(Control):
    """board_host running `command` once the test says go; `host_args` such as
    ["--boards", "2", "--network-running"] go to board_host."""

    def __init__(self, folder, *command, host_args=(), **popen_args):
        super().__init__(folder)
        self.go_file = os.path.join(folder, "go")
        if os.path.exists(self.go_file):
            os.unlink(self.go_file)
        # Gives up after 60 s, so that a test that failed early leaves nothing behind.
        gate = 'i=0; while [ ! -e "$0" ]; do i=$((i+1)); [ $i -lt 3000 ] || exit 1; sleep 0.02; done; exec "$@"'
        popen_args = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE, **popen_args}
        self.proc = subprocess.Popen([HOST, self.fifo, *host_args, "--", "sh", "-c", gate, self.go_file,
                                      *map(str, command)], text=True, **popen_args)
        self.wait_ready()

    def go(self):
        open(self.go_file, "w").close()

    def finish(self, timeout=60):
        out, err = self.proc.communicate(timeout=timeout)
        return self.proc.returncode, out, err

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


@pytest.fixture
def host(work):
    """Starts board_host: host(*command, host_args=..., **popen_args); killed after the test."""
    started = []

    def start(*command, **kwargs):
        h = Host(work, *command, **kwargs)
        started.append(h)
        return h
    yield start
    for h in started:
        h.kill()


@pytest.fixture
def hosted(host):
    """Runs zeb under board_host: `before` commands, start, a pause, `after` commands;
    returns (status, stdout, stderr)."""
    def run(command, before=(), after=(), pause=0.3, host_args=()):
        h = host(ZEB, *command, host_args=host_args)
        for line in before:
            h.send(line)
        h.go()
        if after:
            time.sleep(pause)  # let zeb open the board and start polling
            for line in after:
                h.send(line)
        return h.finish()
    return run


@pytest.fixture
def tmux():
    """tmux on a server of this test's own, killed afterwards."""
    server = f"zebcli{os.getpid()}"

    def run(*args):
        return subprocess.run(["tmux", "-L", server, *args], capture_output=True, text=True).stdout
    yield run
    run("kill-server")
