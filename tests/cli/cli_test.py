#!/usr/bin/env python3
"""End-to-end tests of the zeb tool against emulated boards.

usage: cli_test.py BIN_DIR GROUP

Groups run zeb under zeb-sim-run (boards attached for a whole group: the script
re-runs itself inside it) or under board_host, which changes the board while zeb
runs (writes, lost answers, unplug, a new board). watch and Ctrl-C run in tmux.
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import time

BIN = os.path.abspath(sys.argv[1])
GROUP = sys.argv[2]
INNER = len(sys.argv) > 3 and sys.argv[3] == "--inner"
ZEB = os.path.join(BIN, "zeb")
SIM = os.path.join(BIN, "zeb-sim-run")
HOST = os.path.join(BIN, "zeb_cli_board_host")
WORK = tempfile.mkdtemp(prefix="zebcli.")
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)


def zeb(*args, timeout=60):
    return subprocess.run([ZEB, *map(str, args)], capture_output=True, text=True, timeout=timeout)


def expect(args, status, out=None, err=None):
    """Runs zeb and checks its exit status and, when given, a fragment of stdout/stderr."""
    r = zeb(*args)
    label = "zeb " + " ".join(map(str, args))
    check(r.returncode == status, f"{label}: exit {r.returncode}, expected {status} ({r.stderr.strip()})")
    if out is not None:
        check(out in r.stdout, f"{label}: stdout {r.stdout!r} lacks {out!r}")
    if err is not None:
        check(err in r.stderr, f"{label}: stderr {r.stderr!r} lacks {err!r}")
    return r


def wait_until(predicate, what, limit=30.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.05)
    check(False, "never happened: " + what)
    return False


def path(name):
    return os.path.join(WORK, name)


def run_inner(*sim_args):
    """Runs this group again inside zeb-sim-run; returns its status."""
    return subprocess.run([SIM, *sim_args, "--", sys.executable, __file__, BIN, GROUP, "--inner"], timeout=600).returncode


def report_of(file):
    with open(file) as f:
        return dict(item.split("=", 1) for item in f.readline().split())


class Host:
    """board_host running `command` once the test says go, controlled through its FIFO."""

    def __init__(self, *command):
        self.fifo = path("control")
        self.go_file = path("go")
        for stale in (self.fifo + ".done", self.go_file):
            if os.path.exists(stale):
                os.unlink(stale)
        gate = 'while [ ! -e "$0" ]; do sleep 0.02; done; exec "$@"'
        self.proc = subprocess.Popen([HOST, self.fifo, "--", "sh", "-c", gate, self.go_file, *map(str, command)],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        wait_until(lambda: os.path.exists(self.fifo), "board_host made its FIFO")
        self.sent = 0

    def send(self, line):
        """Sends a command and returns once the host has carried it out."""
        with open(self.fifo, "w") as f:
            f.write(line + "\n")
        self.sent += 1
        done = self.fifo + ".done"
        wait_until(lambda: os.path.exists(done) and len(open(done).read().splitlines()) >= self.sent,
                   "board_host carried out " + line)

    def go(self):
        open(self.go_file, "w").close()

    def finish(self, timeout=60):
        out, err = self.proc.communicate(timeout=timeout)
        return self.proc.returncode, out, err


def hosted(command, before=(), after=(), pause=0.3):
    """Runs zeb under board_host: `before` commands, start, a pause, `after` commands."""
    host = Host(ZEB, *command)
    for line in before:
        host.send(line)
    host.go()
    if after:
        time.sleep(pause)  # let zeb open the board and start polling
        for line in after:
            host.send(line)
    return host.finish()


# ---------------------------------------------------------------------------------------
def group_refusals():
    """Bad arguments: exit 2 with the reason, and nothing reaches the board."""
    if not INNER:
        report = path("report")
        status = subprocess.run([SIM, "--report", report, "--", sys.executable, __file__, BIN, GROUP, "--inner"]).returncode
        check(status == 0, "refusal cases")
        check(report_of(report)["requests"] == "0", "refused commands sent nothing: " + open(report).read())
        return
    odd = path("odd.bin")
    with open(odd, "wb") as f:
        f.write(b"\x01\x02\x03")
    twenty = path("twenty.bin")
    with open(twenty, "wb") as f:
        f.write(bytes(20))
    seventeen = ",".join(hex(0x100 + 2 * k) for k in range(17))
    cases = [
        (["get", "0x581"], "odd"),
        (["get", "1F1h"], "odd"),
        (["get", "0xF04"], "above 0xF02"),
        (["set", "0xF04", "1"], "above 0xF02"),
        (["get", "12z"], "not a number"),
        (["set", "0x80", "0x10000"], "too large"),
        (["dump", "0xF00", "3"], "would pass 0xF02"),
        (["dump", "nosuch"], "unknown area"),
        (["save", path("x.bin"), "0x7F0", "9"], "past 0x800"),
        (["save", path("x.bin"), "0x100", "0"], "empty"),
        (["load", odd, "0x100"], "odd number"),
        (["load", twenty, "0x7F0"], "past 0x800"),
        (["load", path("missing.bin"), "0x100"], "cannot read"),
        (["snapshot", "--period", "7"], "outside 8 to 800"),
        (["wait", "0x100"], "exactly one of"),
        (["wait", "0x100", "--equals", "1", "--changes"], "exactly one of"),
        (["wait", "0x100", "--changes", "--interval", "0"], "at least 1 ms"),
        (["assert", "0x100", "--changes"], "--changes"),
        (["record", "di", "--period", "801"], "outside 8 to 800"),
        (["record", "regs", "ssr"], "overlaps"),
        (["record", "di", "--plot", path("p.png"), "--words", "0x200"], "not in the recorded"),
        (["record", "di", "--plot", path("p.png"), "--words", seventeen], "at most 16"),
        (["record", "di", "--plot", path("new\nline.png")], "control characters"),
        (["record", "di", "--format", "xml"], "xml"),
        (["watch", "nosuch"], "unknown area"),
        (["get", "--board", "300", "0"], "300"),
        (["frobnicate"], "subcommand"),
    ]
    for args, reason in cases:
        expect(args, 2, err=reason)


def group_failures():
    """The board or the library fails: exit 1 with the failure in words."""
    if not INNER:
        check(run_inner("--boards", "0") == 0, "no-board cases")
        status, _, err = hosted(["get", "0x80"], before=["noanswer 0 -1"])
        check(status == 1 and "board 0 did not answer (error 6)" in err, f"silent board: {status} {err!r}")
        return
    expect(["list"], 1, out="no board")
    r = expect(["list", "--json"], 1)
    check(json.loads(r.stdout) == {"boards": []}, "list --json without boards: " + r.stdout)
    expect(["get", "0x100"], 1, err="no board at index 0 (error 1)")


# ---------------------------------------------------------------------------------------
def main():
    groups = {name[6:]: f for name, f in globals().items() if name.startswith("group_")}
    groups[GROUP]()
    if failures:
        print(f"{len(failures)} failure(s) in {GROUP}", flush=True)
        sys.exit(1)


if __name__ == "__main__":
    main()
