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
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

BIN = os.path.abspath(sys.argv[1])
GROUP = sys.argv[2]
INNER = len(sys.argv) > 3 and sys.argv[3] == "--inner"
ZEB = os.path.join(BIN, "zeb")
SIM = os.path.join(BIN, "zeb-sim-run")
HOST = os.path.join(BIN, "zeb_cli_board_host")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from json_vocabulary import Vocabulary  # noqa: E402  (docs/json.md, the tools' one vocabulary)
WORK = tempfile.mkdtemp(prefix="zebcli.")
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)


def zeb(*args, timeout=60, env=None, cwd=None):
    return subprocess.run([ZEB, *map(str, args)], capture_output=True, text=True, timeout=timeout,
                          stdin=subprocess.DEVNULL, env=env, cwd=cwd)


def expect(args, status, out=None, err=None, env=None, cwd=None):
    """Runs zeb and checks its exit status and, when given, a fragment of stdout/stderr."""
    r = zeb(*args, env=env, cwd=cwd)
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


def path(name):
    return os.path.join(WORK, name)


def run_inner(*sim_args):
    """Runs this group again inside zeb-sim-run; returns its status."""
    return subprocess.run([SIM, *sim_args, "--", sys.executable, __file__, BIN, GROUP, "--inner"], timeout=600).returncode


def report_of(file):
    with open(file) as f:
        return dict(item.split("=", 1) for item in f.readline().split())


class Control:
    """The FIFO of a board_host."""

    def __init__(self):
        self.fifo = path("control")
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
        wait_until(lambda: os.path.exists(done) and len(open(done).read().splitlines()) >= self.sent,
                   "board_host carried out " + line)


class Host(Control):
    """board_host running `command` once the test says go; `host_args` such as
    ["--boards", "2", "--network-running"] go to board_host."""

    def __init__(self, *command, host_args=(), **popen_args):
        super().__init__()
        self.go_file = path("go")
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


def hosted(command, before=(), after=(), pause=0.3, host_args=()):
    """Runs zeb under board_host: `before` commands, start, a pause, `after` commands."""
    host = Host(ZEB, *command, host_args=host_args)
    for line in before:
        host.send(line)
    host.go()
    if after:
        time.sleep(pause)  # let zeb open the board and start polling
        for line in after:
            host.send(line)
    return host.finish()


# ---------------------------------------------------------------------------------------
def group_help():
    """One table of exit statuses: the general help, the subcommands' help and the README agree."""
    general = zeb("--help").stdout
    # The program's name, not the path it was started by.
    check(re.search(r"^Usage: zeb \[OPTIONS\]", general, re.M) and BIN not in general,
          "the help names the program zeb, not its path: " + general[:200])
    # The man page, made from the help by help2man: a section per subject, the subcommands
    # in a section of their own (each a subsection) and not inside OPTIONS; no heading of
    # the plain help is left in running text.
    man = os.path.join(BIN, "..", "cli", "zeb.1")
    if os.path.exists(man):
        page = open(man).read()
        sections = re.findall(r"^\.SH \"?([^\"\n]+)", page, re.M)
        check(sections[:5] == ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "SUBCOMMANDS"]
              and {"NUMBERS", "EXIT STATUS", "JSON", "EXAMPLES"} <= set(sections), f"man page sections: {sections}")
        body = dict(re.findall(r"^\.SH \"?([^\"\n]+)\"?\n(.*?)(?=^\.SH |\Z)", page, re.M | re.S))
        subcommands = re.findall(r"^  (\w+) ", general[general.index("Subcommands:"):general.index("Numbers:")], re.M)
        check(len(subcommands) == 14 and all(f'.SS "zeb {name}' in body.get("SUBCOMMANDS", "") for name in subcommands),
              f"a subsection per subcommand {subcommands}")
        check(".SS" not in body.get("OPTIONS", "") and "record" not in body.get("OPTIONS", ""),
              "OPTIONS holds the tool's options only: " + body.get("OPTIONS", "")[:300])
        for heading in ("Positionals:", "Options:", "Subcommands:", "Exit status:", "Numbers:"):
            check(heading not in page, f"the man page has {heading!r} in running text")
        check(re.search(r'^\.TP\n\\fB\\-\\-period\\fR UINT\ntransfer and sampling period', page, re.M),
              "an option's description is a paragraph of its own, not run into its tag")
    check("Exit status:" in general, "the help has an exit status table: " + general)
    table = general[general.index("Exit status:"):].strip()
    rows = {}  # status: its words, continuation lines joined
    for line in table.splitlines()[1:]:
        if re.match(r"  \d", line):
            status = line.split()[0]
            rows[status] = line
        elif line.startswith("   ") and rows:
            rows[status] += " " + line.strip()
    check(list(rows) == ["0", "1", "2", "3", "4", "5", "6", "7", "128+N", "141"], f"the statuses of the table: {list(rows)}")
    check("a file that cannot be used" in rows.get("2", "") and "a file" not in rows.get("1", ""),
          "file errors are listed under 2: " + table)
    for status, words in (("3", "zeb assert found it false"), ("3", "zeb wait timed out"), ("128+N", "record"),
                          ("128+N", "watch"), ("128+N", "wait"), ("128+N", "snapshot"), ("4", "--board")):
        check(words in rows.get(status, ""), f"the table says {words!r} under {status}: {rows.get(status)!r}")
    # A subcommand's help gives the same numbers as the table.
    for args, words in ((["assert", "--help"], "exit 0 when the condition holds, 3 when not"),
                        (["wait", "--help"], "(exit 0), or time out (exit 3)")):
        expect(args, 0, out=words)
    # zeb's manual states the table word for word.
    readme = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cli", "README.md")).read()
    check(" ".join(table.split()) in " ".join(readme.replace("`", "").split()), "cli/README.md states the help's table")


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
    one_byte = path("one.bin")
    with open(one_byte, "wb") as f:
        f.write(b"\x01")
    twenty = path("twenty.bin")
    with open(twenty, "wb") as f:
        f.write(bytes(20))
    seventeen = ",".join(hex(0x100 + 2 * k) for k in range(17))
    with open(path("-"), "wb") as f:  # a stale file called "-": never taken for standard input
        f.write(bytes(4))
    no_gnuplot = dict(os.environ, PATH="/nonexistent")
    sock = socket.socket(socket.AF_UNIX)
    sock.bind(path("sock"))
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
        (["load", twenty, "0x7F0"], "more than the 16 bytes from 0x7F0 up to 0x800"),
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
        (["frobnicate"], 'unknown subcommand "frobnicate"'),
        (["lst"], 'unknown subcommand "lst" (did you mean list?)'),
        (["--board", "1", "lst"], 'unknown subcommand "lst"'),
        (["get", "ccr(4)"], 'unknown register "ccr(4)"'),
        (["get", "xyz"], "unknown register"),
        (["assert", "0x100"], "exactly one of --equals and --not-equals"),
        (["load", "/dev/zero", "0"], "not a regular file"),
        (["load", WORK, "0"], "is a directory"),
        (["load", "-", "0x100"], "empty"),  # standard input, empty here
        (["save", "/nonexistent/x.bin", "0x100", "1"], "does not exist"),
        (["save", WORK, "0x100", "1"], "is a directory"),
        (["save", "-", "0x100", "1", "--json"], "--json"),
        (["record", "di", "--plot", "/nonexistent/r.png"], "does not exist"),
        (["record", "di", "--plot", "-"], "needs a file name"),
        (["record", "di", "-o", "/nonexistent/r.csv"], "does not exist"),
        (["watch", "di", "--json"], "live view"),
        (["record", "di", "-o", path("sock")], "is a socket"),
        (["save", path("sock"), "0x100", "1"], "is a socket"),
        (["doctor", "--board", "300"], "above 255"),
        # The chip's real limit, however large the number; a negative index is no serial number.
        (["get", "0x10000"], 'address "0x10000" is above 0xF02, the last word of the chip'),
        (["set", "99999999999999999999", "1"], "is above 0xF02"),
        (["--board", "-1", "get", "0"], "board index -1 is negative"),
        (["get", "0", "--board=-7"], "board index -7 is negative"),
        (["save", path("x.bin"), "0x800", "1"], "a block of 1 word from 0x800"),
        (["load", one_byte, "0x100"], "holds 1 byte, an odd number"),
        (["dump", "0xF02", "2"], "2 words from 0xF02 would pass"),
        # --json writes JSON lines: a CSV asked for beside it is refused, not silently replaced.
        (["--json", "record", "di", "--format", "csv"], "cannot go with --format csv"),
        (["record", "di", "--format", "csv", "--json"], "cannot go with --format csv"),
    ]
    for args, reason in cases:
        expect(args, 2, err=reason, cwd=WORK)
    expect(["record", "di", "--plot", path("p.png")], 2, err="needs gnuplot", env=no_gnuplot)
    # Under --json every refusal is also a document on standard output.
    for args in (["get", "0x581", "--json"], ["--json", "lst"], ["--json", "get", "--board", "300", "0"]):
        r = zeb(*args)
        doc = json.loads(r.stdout)
        check(r.returncode == 2 and doc["error"]["exit_status"] == 2 and doc["error"]["kind"] == "usage"
              and doc["error"]["message"], f"zeb {' '.join(args)}: error document {r.stdout!r}")


def group_failures():
    """The board or the library fails: exit 1 with the failure in words."""
    if not INNER:
        check(run_inner("--boards", "0") == 0, "no-board cases")
        status, _, err = hosted(["get", "0x80"], before=["noanswer 0 -1"])
        check(status == 1 and "board 0 did not confirm the request (no answer, or refused) (error 6)" in err
              and "unplugged" not in err and "powered" not in err, f"silent board: {status} {err!r}")
        # A board that refuses every request and one that never answers: the same error 6,
        # given up by the same rule (at least three attempts and 0.3 s, where a refusing
        # board used to be given up in a few ms), with what the attempts saw. A new
        # handle's first request is a resync, whose refusal the library cannot tell from
        # silence: neither zeb nor doctor may then claim more than "not confirmed".
        script = ('"$1" ctl fault 0 "$2" -1 >/dev/null || exit 9; "$0" get 0x80; echo "get=$?";'
                  ' "$0" doctor; echo "doctor=$?"')
        for fault in ("bad-status", "no-answer"):
            r = subprocess.run([SIM, "--", "sh", "-c", script, ZEB, SIM, fault], capture_output=True, text=True,
                               timeout=120)
            attempts = re.search(r"did not confirm the request \(no answer, or refused\) \(error 6\), (\d+) attempts in "
                                 r"([0-9.]+) s, none confirmed within 20 ms", r.stderr)
            check("get=1" in r.stdout and attempts and int(attempts[1]) >= 3 and float(attempts[2]) >= 0.3
                  and "powered" not in r.stderr and "unplugged" not in r.stderr,
                  f"get on a board with {fault}: {r.stdout!r} {r.stderr!r}")
            check("doctor=7" in r.stdout and re.search(r"zeb doctor: no usable board: board 0 \(/dev/ttyACM0\) confirmed "
                                                       r"none of \d+ requests for its board number \(no answer, or "
                                                       r"refused\)", r.stdout)
                  and "answer      board 0 did not confirm the request" in r.stdout,
                  f"doctor on a board with {fault}: {r.stdout!r}")
        # A board whose automatic transfer delivers nothing: record fails instead of
        # reporting an empty success, with --duration and with --count.
        for args in (["record", "di", "drc", "--duration", "30"], ["record", "di", "--count", "20"]):
            status, out, err = hosted(args, before=["nosnapshots 0"])
            check(status == 1 and "no di sample for" in err and "the board sent no snapshot" in err,
                  f"zeb {' '.join(args)} without snapshots: {status} {err!r}")
        # The port is there but this user may not open it (the emulated port is root's, mode 0600).
        if os.geteuid() == 0 and shutil.which("runuser"):
            script = ('chmod -R a+rwX "$UMOCKDEV_DIR"; runuser -u nobody -- "$0" get 0; echo "get=$?";'
                      ' runuser -u nobody -- "$0" doctor; echo "doctor=$?"')
            r = subprocess.run([SIM, "--", "sh", "-c", script, ZEB], capture_output=True, text=True, timeout=120)
            check("get=1" in r.stdout and "permission denied on board 0 (/dev/ttyACM0)" in r.stderr
                  and "run `zeb doctor`" in r.stderr, f"open without permission: {r.stdout!r} {r.stderr!r}")
            check("doctor=5" in r.stdout and "get=1\nzeb doctor: no usable board" in r.stdout
                  and "fix: " in r.stdout, "doctor without permission: " + r.stdout)
        # The library's notice for a device list it cannot read stays out of a JSON document
        # (an unreadable /sys in a private mount namespace: needs root).
        if os.geteuid() == 0 and shutil.which("unshare"):
            r = subprocess.run(["unshare", "-m", "sh", "-c",
                                'mount -t tmpfs none /sys && touch /sys/class /sys/bus && exec "$0" list --json', ZEB],
                               capture_output=True, text=True, timeout=60)
            check(r.returncode == 1 and "No HDEVINFO available for USB" in r.stderr
                  and json.loads(r.stdout)["error"]["message"] == "the system's device list is unavailable",
                  f"list --json without a device list: {r.returncode} {r.stdout!r} {r.stderr!r}")
        return
    expect(["list"], 1, out="no board")
    r = expect(["list", "--json"], 1)
    check(json.loads(r.stdout) == {"boards": []}, "list --json without boards: " + r.stdout)
    expect(["get", "0x100"], 1, err="board 0 is not attached (error 1)")
    doc = json.loads(expect(["--json", "get", "0x100"], 1).stdout)
    check(doc["error"] == {"kind": "failure", "message": "board 0 is not attached (error 1)", "exit_status": 1},
          f"error document of a board failure: {doc}")
    expect(["get", "0", "--board", "ZEB6109999"], 1, err="no board with the USB serial number ZEB6109999 is attached")
    r = expect(["doctor"], 4, out="zeb doctor: no board is attached")
    check("lsusb -d 5e1a:a610" in r.stdout, "doctor without a board says what to check: " + r.stdout)


def group_commands():
    """Each subcommand's main path, its JSON shape, and --board."""
    if not INNER:
        fifo = path("control")
        status = subprocess.run([HOST, fifo, "--boards", "2", "--network-running", "--",
                                 sys.executable, __file__, BIN, GROUP, "--inner"], timeout=600).returncode
        check(status == 0, "command cases")
        final = open(fifo + ".final").read().split()
        check(final[0::3] == ["board=0", "board=1"] and final[2::3] == ["transfer=stopped"] * 2
              and final[1] != "starts=0", f"snapshot stopped the automatic transfer: {final}")
        # doctor --board reports the silent board it names, not the usable board 0.
        status, out, err = hosted(["--board", "ZEB6100001", "doctor"], before=["noanswer 1 -1"],
                                  host_args=["--boards", "2"])
        check(status == 7 and out.startswith("zeb doctor: no usable board: board 1 (/dev/ttyACM1) confirmed none of")
              and "\nboard 0:" not in out, f"doctor --board on a silent board: {status} {out!r} {err!r}")
        # A board unplugged and another plugged in between zeb's listing and the open shift
        # the indices: the write still goes to the board the serial number names, not to the
        # board that took its index.
        zeb_path = shlex.quote(ZEB)
        host = Host("sh", "-c", f"ZEB_TEST_OPEN_PAUSE_MS=1500 {zeb_path} --board ZEB6100001 set 0x80 0x1234 && "
                                f"{zeb_path} --board ZEB6100001 get 0x80 && {zeb_path} --board ZEB6100002 get 0x80",
                    host_args=["--boards", "2"])
        host.go()
        time.sleep(0.5)  # zeb has listed the boards and waits before it opens
        host.send("unplug 0")
        host.send("add")
        status, out, err = host.finish()
        check(status == 0 and out.split() == ["0x1234", "0x0000"],
              f"boards changed between the listing and the open: {status} {out!r} {err!r}")
        return
    r = expect(["list"], 0, out="ZEB6100001")
    check(re.search(r"^0\s+/dev/ttyACM0\s+ZEB6100000\s+0$", r.stdout, re.M), "list row of board 0: " + r.stdout)
    boards = json.loads(expect(["list", "--json"], 0).stdout)["boards"]
    check([(b["index"], b["serial"], b["board_number"]) for b in boards] == [(0, "ZEB6100000", 0), (1, "ZEB6100001", 1)],
          f"list --json: {boards}")
    expect(["get", "--board", "2", "0"], 1, err="board 2 is not attached (error 1)")
    # --board by index, serial number or device path, before or after the subcommand.
    for args in (["--board", "1", "get", "0xF02"], ["get", "0xF02", "--board", "ZEB6100001"],
                 ["--board", "/dev/ttyACM1", "get", "0xF02"], ["--json", "--board", "ZEB6100001", "get", "0xF02"]):
        r = expect(args, 0)
        check(r.stdout.strip() in ("0x0001", json.dumps({"board": 1, "address": 0xF02, "value": 1}, indent=2)),
              f"zeb {' '.join(args)}: {r.stdout!r}")
    r = expect(["doctor"], 0)
    check(r.stdout.startswith("zeb doctor: board 0 (/dev/ttyACM0) is usable") and "serial ZEB6100000" in r.stdout,
          "doctor on a usable board: " + r.stdout)
    # --board: that board alone, named as every command names it; one not attached is exit 4.
    for args, status, first_line in (
            (["--board", "ZEB6100001", "doctor"], 0, "zeb doctor: board 1 (/dev/ttyACM1) is usable"),
            (["doctor", "--board", "/dev/ttyACM1"], 0, "zeb doctor: board 1 (/dev/ttyACM1) is usable"),
            (["doctor", "--board", "0"], 0, "zeb doctor: board 0 (/dev/ttyACM0) is usable"),
            (["--board", "7", "doctor"], 4, "zeb doctor: no usable board: board 7 is not attached"),
            (["doctor", "--board", "ZEB6109999"], 4,
             "zeb doctor: no usable board: no board with the USB serial number ZEB6109999 is attached")):
        r = expect(args, status)
        shown = re.findall(r"^board (\d+): ", r.stdout, re.M)
        check(r.stdout.startswith(first_line) and shown == ([] if status else [first_line.split()[3]]),
              f"zeb {' '.join(args)}: {r.stdout!r}")
    doc = json.loads(expect(["--json", "doctor", "--board", "ZEB6100001"], 0).stdout)
    check([b["index"] for b in doc["boards"]] == [1] and doc["exit_status"] == 0, f"doctor --board --json: {doc}")
    doc = json.loads(expect(["doctor", "--json"], 0).stdout)
    check(doc["exit_status"] == 0 and [b["answered"] for b in doc["boards"]] == [True, True], f"doctor --json: {doc}")
    # Another process holds board 1: zeb names it, doctor too.
    holder = subprocess.Popen([sys.executable, "-c", "import fcntl, os, sys, time\n"
                               "fd = os.open('/dev/ttyACM1', os.O_RDWR | os.O_NONBLOCK)\n"
                               "fcntl.flock(fd, fcntl.LOCK_EX)\nprint('held', flush=True)\ntime.sleep(60)"],
                              stdout=subprocess.PIPE, text=True)
    try:
        holder.stdout.readline()
        expect(["get", "0", "--board", "1"], 1, err=f"board 1 (/dev/ttyACM1) is held by process {holder.pid} (python3")
        # doctor --board looks at that board alone: held, exit 6, whatever board 0 is.
        r = zeb("doctor", "--board", "1")
        check(r.returncode == 6 and f"held by     {holder.pid} python3" in r.stdout
              and f"fix: kill {holder.pid}" in r.stdout, "doctor names the holder: " + r.stdout)
    finally:
        holder.kill()
        holder.wait()

    # One word, in every number form; board 1 is a board of its own.
    expect(["set", "0x80", "0x1234"], 0)
    expect(["set", "82h", "4660"], 0)
    expect(["set", "--board", "1", "0x80", "0xBEEF"], 0)
    expect(["get", "128"], 0, out="0x1234")
    check(json.loads(expect(["get", "0x82", "--json"], 0).stdout) == {"board": 0, "address": 0x82, "value": 0x1234},
          "get --json shape")
    expect(["get", "--board", "1", "0x80"], 0, out="0xBEEF")
    expect(["get", "0xF02", "--board", "1"], 0, out="0x0001")

    # Dumps: an area, a range across 800h (block, then words), everything.
    doc = json.loads(expect(["dump", "do", "--json"], 0).stdout)
    check(doc["board"] == 0 and doc["blocks"][0]["area"] == "do" and doc["blocks"][0]["address"] == 0x80
          and doc["blocks"][0]["words"][:2] == [0x1234, 0x1234] and len(doc["blocks"][0]["words"]) == 64,
          "dump do --json")
    r = expect(["dump", "do"], 0, out="080: 1234 1234 0000")
    check(len(r.stdout.splitlines()) == 8, "dump do: 8 lines of 8 words")
    expect(["set", "0x800", "0x4321"], 0)
    doc = json.loads(expect(["dump", "0x7FC", "3", "--json"], 0).stdout)
    check(doc["blocks"] == [{"area": None, "address": 0x7FC, "words": [0, 0, 0x4321]}], f"dump across 800h: {doc}")
    doc = json.loads(expect(["dump", "--json"], 0).stdout)
    check([b["area"] for b in doc["blocks"]] == ["control", "do", "di"] + [f"c{i}" for i in range(1, 8)] + ["drc", "regs"]
          and [len(b["words"]) for b in doc["blocks"]][-1] == 11, "dump all --json")

    # A block to and from a file: the bytes travel unchanged, each word low byte first.
    data = bytes((7 * i + 3) & 0xFF for i in range(64))
    with open(path("in.bin"), "wb") as f:
        f.write(data)
    expect(["load", path("in.bin"), "0x180"], 0)
    expect(["save", path("out.bin"), "0x180", "32"], 0)
    with open(path("out.bin"), "rb") as f:
        check(f.read() == data, "save gives back what load wrote")
    expect(["get", "0x182"], 0, out="0x%04X" % (data[2] | data[3] << 8))

    # Registers decoded.
    expect(["set", "bcr", "0x0713"], 0)
    r = expect(["regs"], 0, out="BPS: 12Mbps  duplex: FULL  LF: 7")
    check(re.search(r"^SSR\s+582h\s+0080\s+RUN$", r.stdout, re.M), "regs shows SSR RUN: " + r.stdout)
    expect(["set", "scr", "0"], 0)
    expect(["set", "bcr", "0x0002"], 0)
    doc = json.loads(expect(["regs", "--json"], 0).stdout)
    check((doc["network"], doc["speed"], doc["duplex"], doc["lf"]) == ("STOP", "6Mbps", "HALF", 0), f"regs --json: {doc}")
    check([r["name"] for r in doc["registers"]] == ["SCR", "SSR", "HPR", "INT0R", "INT1R", "C1CR", "C2CR", "BCR",
                                                    "CCR(1)", "CCR(2)", "CCR(3)"], "regs --json names")

    # A snapshot of the running network: Di word k is the cycle count plus k.
    expect(["set", "scr", "1"], 0)
    expect(["set", "0x002", "0x0ABC"], 0)
    doc = json.loads(expect(["snapshot", "--period", "20", "--json"], 0).stdout)
    check([(b["area"], b["address"], len(b["words"])) for b in doc["blocks"]]
          == [("control", 0, 64), ("di", 0x100, 64), ("drc", 0x500, 64)], f"snapshot --json blocks: {doc}")
    di = doc["blocks"][1]["words"]
    check(all(di[k] == (di[0] + k) & 0xFFFF for k in range(64)), f"snapshot di ramp: {di[:4]}")
    check(doc["blocks"][0]["words"][1] == 0x0ABC, "snapshot ctl holds Control")
    expect(["snapshot"], 0, out="\ndrc\n500: ")

    # assert
    expect(["assert", "0x80", "--equals", "0x1234"], 0)
    expect(["assert", "0x80", "--equals", "0x34", "--mask", "0xFF"], 0)
    # A condition not met is exit 3, apart from a board failure's 1.
    expect(["assert", "0x80", "--not-equals", "0x1234"], 3, err="expected not 0x1234")
    r = expect(["assert", "0x80", "--equals", "0x1200", "--mask", "0x0FFF", "--json"], 3)
    check(json.loads(r.stdout) == {"board": 0, "address": 0x80, "condition": "equals", "mask": 0x0FFF,
                                   "expected": 0x1200, "value": 0x1234, "met": False}, "assert --json: " + r.stdout)
    expect(["assert", "ssr", "--equals", "0"], 3, err="at address 0x582: expected 0x0000, actual 0x0080 (mask 0xFFFF")
    # Set, load and save: a document under --json too; "-" is standard input and output.
    check(json.loads(expect(["set", "0x84", "7", "--json"], 0).stdout) == {"board": 0, "address": 0x84, "value": 7},
          "set --json")
    r = subprocess.run([ZEB, "load", "-", "0x190", "--json"], input=b"\x01\x02\x03\x04", capture_output=True)
    check(r.returncode == 0 and json.loads(r.stdout) == {"board": 0, "address": 0x190, "count": 2, "file": "-"},
          f"load - --json: {r.returncode} {r.stdout!r}")
    r = subprocess.run([ZEB, "save", "-", "0x190", "2"], capture_output=True)
    check(r.returncode == 0 and r.stdout == b"\x01\x02\x03\x04", f"save - : {r.stdout!r}")


def group_wait():
    """zeb wait: conditions met, time-outs, lost answers, unplug."""
    # SSR bit 7 once SCR has been written (by the board's other side while zeb waits).
    status, out, err = hosted(["wait", "ssr", "--mask", "0x80", "--equals", "0x80"], after=["write 0 0x580 1"])
    check(status == 0 and "0x582 = 0x0080 after" in out, f"wait for RUN: {status} {out!r} {err!r}")
    # Any change of a Di word while the network runs.
    status, out, err = hosted(["wait", "0x100", "--changes", "--json"], before=["write 0 0x580 1"])
    check(status == 0 and json.loads(out)["met"] is True, f"wait --changes: {status} {out!r} {err!r}")
    # Time-out: exit 3 with the last value.
    status, out, err = hosted(["wait", "0x80", "--equals", "0x55", "--timeout", "0.3"], before=["write 0 0x80 0x54"])
    check(status == 3 and "0x080 = 0x0054 (last value seen)" in out, f"wait time-out: {status} {out!r} {err!r}")
    # The first answers are lost: the wait goes on and succeeds.
    status, out, err = hosted(["wait", "0x80", "--equals", "0x55", "--timeout", "30"], before=["noanswer 0 5"],
                              after=["write 0 0x80 0x55"])
    check(status == 0 and "= 0x0055" in out, f"wait through lost answers: {status} {out!r} {err!r}")
    # A board that fails calls at random: Di word 0 passes 0x40 while many reads fail.
    r = subprocess.run([SIM, "--network-running", "--random-faults", "0.3,11", "--", ZEB, "wait", "0x100", "--mask",
                        "0xFFC0", "--not-equals", "0", "--interval", "2", "--timeout", "60"],
                       capture_output=True, text=True, timeout=120)
    check(r.returncode == 0, f"wait on a flaky board: {r.returncode} {r.stdout!r} {r.stderr!r}")
    # A board that never answers during the whole time-out.
    status, out, err = hosted(["wait", "0x80", "--equals", "1", "--timeout", "0.3"], before=["noanswer 0 -1"])
    check(status == 1 and "did not confirm the request (no answer, or refused) (error 6) during the whole time-out" in err,
          f"silent wait: {status} {err!r}")
    # Unplugged while waiting.
    status, out, err = hosted(["wait", "0x80", "--equals", "1", "--timeout", "30"], after=["unplug 0"])
    check(status == 1 and "board 0 (/dev/ttyACM0) was unplugged" in err, f"wait and unplug: {status} {err!r}")


def read_csv(file):
    with open(file) as f:
        lines = f.read().split("\n")
    check(lines[-1] == "", "the file ends with a complete line")
    header = lines[0].split(",")
    rows = [line.split(",") for line in lines[1:-1]]
    check(all(len(row) == len(header) for row in rows), "every row has a column per header field")
    return header, rows


def group_record():
    """zeb record: snapshots and block reads, CSV and JSON lines, summary, plot."""
    if not INNER:
        check(run_inner("--network-running") == 0, "record cases")
        r = subprocess.run([SIM, "--counter-snapshots", "--", ZEB, "record", "ctl", "--count", "20", "-o", path("c.csv")],
                           capture_output=True, text=True, timeout=60)
        check(r.returncode == 0 and re.search(r"snapshots: 20 written, \d+ missed, \d+ repeated", r.stderr),
              "counter snapshots tell missed and repeated ones: " + r.stderr)
        return
    png = path("di.png")
    r = expect(["record", "di", "drc", "--duration", "1", "--period", "10", "-o", path("r.csv"), "--plot", png,
                "--words", "0x100,0x102,0x500,0x506"], 0, err="largest gap between samples")
    check("missed or repeated ones cannot be told" in r.stderr, "summary without sequence numbers: " + r.stderr)
    header, rows = read_csv(path("r.csv"))
    check(header[:4] == ["mono_s", "utc", "area", "0x100"] and header[-1] == "0x57E" and len(header) == 3 + 128,
          "CSV header names the addresses")
    di = [row for row in rows if row[2] == "di"]
    drc = [row for row in rows if row[2] == "drc"]
    # A snapshot every 10 ms for 1 s: about 100; fewer when the machine is busy, a few more
    # when an unchanged snapshot is written again.
    check(20 <= len(di) <= 150 and len(drc) == len(di), f"sample count: di {len(di)}, drc {len(drc)}")
    times = [float(row[0]) for row in di]
    check(all(a < b for a, b in zip(times, times[1:])), "timestamps increase")
    check(all(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z", row[1]) for row in rows), "UTC stamps")
    words = [[int(w, 16) for w in row[3:67]] for row in di]
    check(all(w[k] == (w[0] + k) & 0xFFFF for w in words for k in range(64)), "each Di row is the ramp")
    check(all(a[0] <= b[0] for a, b in zip(words, words[1:])) and words[-1][0] > words[0][0], "the Di ramp rises")
    check(all(row[3 + 64:] == [""] * 64 for row in di), "a Di row leaves the DRC columns empty")
    with open(png, "rb") as f:
        check(f.read(8) == b"\x89PNG\r\n\x1a\n" and os.path.getsize(png) > 10000, "the plot is a PNG")

    # Block reads and JSON lines, to standard output.
    r = expect(["record", "regs", "do", "--count", "6", "--period", "20", "--format", "jsonl"], 0)
    lines = [json.loads(line) for line in r.stdout.splitlines()]
    check(len(lines) == 6 and [line["area"] for line in lines[:2]] == ["regs", "do"], "jsonl lines and areas")
    check(len(lines[0]["words"]) == 11 and lines[0]["words"][0] == 1 and lines[1]["address"] == 0x80,
          f"jsonl regs line: {lines[0]}")
    check(set(lines[0]) == {"mono_s", "utc", "area", "register", "address", "words"}, "jsonl keys")
    # --json keeps standard output for the data: the recording lands there, not on stderr.
    for out_args in ([], ["-o", "-"]):
        r = expect(["--json", "record", "di", "--count", "3", *out_args], 0)
        lines = [json.loads(line) for line in r.stdout.splitlines()]
        check(len(lines) == 3 and all(line["area"] == "di" for line in lines),
              f"--json record {out_args} writes its lines to stdout: {r.stdout!r}")
        check('"area"' not in r.stderr, f"--json record {out_args} keeps the data off stderr: {r.stderr!r}")

    # A character device and a FIFO are outputs like a file.
    expect(["record", "di", "--count", "3", "-o", "/dev/null"], 0)
    fifo = path("r.fifo")
    os.mkfifo(fifo)
    reader = subprocess.Popen(["cat", fifo], stdout=subprocess.PIPE, text=True)
    try:
        expect(["record", "di", "--count", "3", "-o", fifo], 0)
        lines = reader.communicate(timeout=60)[0].splitlines()
        check(len(lines) == 4 and lines[0].startswith("mono_s,utc,area"), f"record -o FIFO: {lines}")
    except subprocess.TimeoutExpired:
        check(False, "record -o FIFO wrote nothing to the FIFO")
    finally:
        reader.kill()
        reader.wait()
    # The reader goes away (| head -2): exit 141, no error, and a summary of the lines the
    # pipe took; with -o FIFO the same.
    err = path("head.err")
    for reader, script in (("| head -2", f"'{ZEB}' record di 2>'{err}' | head -2; echo status=${{PIPESTATUS[0]}}"),
                           ("-o FIFO", f"head -2 '{fifo}' & '{ZEB}' record di -o '{fifo}' 2>'{err}'; echo status=$?; wait")):
        r = subprocess.run(["bash", "-c", script], capture_output=True, text=True, timeout=60)
        text = open(err).read()
        m = re.search(r"^zeb record: (\d+) samples? written in [\d.]+ s \(di (\d+)\); "
                      r"the reader of the output went away$", text, re.M)
        check(r.stdout.splitlines()[-1:] == ["status=141"] and len(r.stdout.splitlines()) == 3,
              f"record {reader}: {r.stdout!r} {text!r}")
        check(m and m[1] == m[2] and int(m[1]) >= 1 and "zeb: " not in text, f"record {reader} summary: {text!r}")


def group_vocabulary():
    """Every JSON document and recording of zeb keeps to docs/json.md: its names, keys,
    numbers as numbers, null for none, the time keys."""
    if not INNER:
        check(run_inner("--boards", "2", "--network-running") == 0, "vocabulary cases")
        return
    vocabulary = Vocabulary()
    documents = []  # (command, parsed document)

    def doc(*args, status=0):
        r = expect(args, status)
        for line in r.stdout.splitlines() if "record" in args else [r.stdout]:
            try:
                documents.append((" ".join(map(str, args)), json.loads(line)))
            except ValueError:
                check(False, f"zeb {' '.join(map(str, args))}: not JSON: {line!r}")
        return documents[-1][1]

    # The areas and registers zeb knows are the document's, by the same names and addresses.
    dumped = doc("dump", "--json")
    check({b["area"]: (b["address"], len(b["words"])) for b in dumped["blocks"]} == vocabulary.areas,
          f"zeb's areas are the document's: {[b['area'] for b in dumped['blocks']]}")
    regs = doc("regs", "--json")
    check({r["name"]: r["address"] for r in regs["registers"]} == vocabulary.registers,
          f"zeb's registers are the document's: {regs['registers']}")
    # Every alias is taken, and the output writes the name.
    for alias, name in vocabulary.area_aliases.items():
        check(doc("dump", alias.upper(), "--json")["blocks"][0]["area"] == name, f"zeb dump {alias}")
    for name, address in vocabulary.registers.items():
        for typed in {name, name.lower(), name.replace("(", "").replace(")", "")}:
            check(doc("get", typed, "--json")["address"] == address, f"zeb get {typed}")

    doc("list", "--json")
    doc("set", "0x80", "0x1234", "--json")
    doc("dump", "0x7FC", "3", "--json")
    doc("snapshot", "--json")
    doc("assert", "0x80", "--equals", "0x1234", "--json")
    doc("wait", "0x80", "--equals", "1", "--timeout", "0.1", "--json", status=3)
    doc("wait", "0x100", "--changes", "--json")
    doc("save", path("v.bin"), "0x80", "2", "--json")
    doc("load", path("v.bin"), "0x80", "--json")
    doc("doctor", "--json")
    doc("get", "0x581", "--json", status=2)
    doc("get", "0", "--board", "ZEB6109999", "--json", status=1)
    # A register recorded alone is in area regs, named under "register"; ctl is control.
    doc("record", "ctl", "ssr", "c1", "--count", "6", "--json")
    lines = [d for command, d in documents if command.startswith("record")]
    check({(line["area"], line["register"]) for line in lines} == {("control", None), ("regs", "SSR"), ("c1", None)},
          f"record's areas and registers: {[(line['area'], line['register']) for line in lines]}")
    check(all(len(line["words"]) == 1 for line in lines if line["register"]), "a register's line holds one word")
    for command, document in documents:
        for problem in vocabulary.problems(document):
            check(False, f"zeb {command}: {problem}")
    # doctor: none is null, never "" (a board without a serial number, an answer not tried).
    doctor = next(d for c, d in documents if c.startswith("doctor"))
    check("" not in [v for b in doctor["boards"] for v in b.values()], f"doctor --json has no \"\": {doctor}")

    # The same recording as CSV.
    expect(["record", "ctl", "ssr", "--count", "4", "-o", path("v.csv")], 0)
    header, rows = read_csv(path("v.csv"))
    for problem in vocabulary.csv_problems(header, rows):
        check(False, f"zeb record CSV: {problem}")
    check({row[2] for row in rows} == {"control", "regs"}, f"CSV areas: {[row[2] for row in rows]}")


def tmux(*args):
    return subprocess.run(["tmux", "-L", "zebcli%d" % os.getpid(), *args], capture_output=True, text=True).stdout


def group_interrupt():
    """Ctrl-C ends record (in a terminal) with a complete file, and snapshot, with the transfer stopped."""
    csv, fifo, done = path("i.csv"), path("control"), path("i.status")
    command = (f"trap : INT; '{HOST}' '{fifo}' --network-running -- '{ZEB}' record di drc -o '{csv}' 2>'{path('i.err')}';"
               f" echo $? > '{done}'.tmp; mv '{done}'.tmp '{done}'")
    tmux("new-session", "-d", "-s", "rec", "-x", "120", "-y", "30", "sh", "-c", command)
    try:
        wait_until(lambda: os.path.exists(csv) and len(open(csv).read().splitlines()) > 20, "record wrote lines")
        tmux("send-keys", "-t", "rec", "C-c")
        wait_until(lambda: os.path.exists(done), "record ended")
    finally:
        tmux("kill-server")
    check(open(done).read().strip() == "130", "record ends with status 130 on Ctrl-C")
    read_csv(csv)
    final = open(fifo + ".final").read().split()
    check(final[2] == "transfer=stopped" and final[1] != "starts=0", f"no transfer left running: {final}")

    # Ctrl-C while snapshot waits for its first snapshot (one comes after 800 ms).
    host = Host(ZEB, "snapshot", "--period", "800")
    host.go()
    wait_until(lambda: subprocess.run(["pgrep", "-x", "-P", str(host.proc.pid), "zeb"],
                                      capture_output=True).returncode == 0, "snapshot runs")
    time.sleep(0.5)  # into its wait for the first snapshot
    host.proc.send_signal(signal.SIGINT)  # board_host passes it on
    status, out, err = host.finish()
    final = open(host.fifo + ".final").read().split()
    check(status == 130 and out == "", f"snapshot ends on Ctrl-C with 130: {status} {out!r} {err!r}")
    check(final[1] == "starts=1" and final[2] == "transfer=stopped", f"snapshot stopped the transfer on Ctrl-C: {final}")
    check("samples" in open(path("i.err")).read(), "summary on stderr")

    # Every long-running command ends with 128+N on SIGINT, SIGTERM and SIGHUP; record's
    # file and watch's lines are complete, the automatic transfer stopped.
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        csv = path(f"s{int(sig)}.csv")
        host = Host(ZEB, "record", "di", "-o", csv, host_args=["--network-running"])
        host.go()
        wait_until(lambda: os.path.exists(csv) and len(open(csv).read().splitlines()) > 5, "record wrote lines")
        host.proc.send_signal(sig)
        status, out, err = host.finish()
        final = open(host.fifo + ".final").read().split()
        check(status == 128 + sig and f"ended by signal {int(sig)}" in err and final[2] == "transfer=stopped",
              f"record ended by {sig.name}: {status} {err!r} {final}")
        read_csv(csv)

        host = Host(ZEB, "watch", "do", host_args=["--network-running"], stdin=subprocess.PIPE)
        host.go()
        first = host.proc.stdout.readline()
        wait_until(lambda: zeb_child(host), "watch catches signals")
        host.proc.send_signal(sig)
        host.proc.wait(timeout=60)  # with its input still open
        status, out, err = host.finish()
        check(status == 128 + sig and first.startswith("zeb watch do") and "\x1b" not in first + out,
              f"watch ended by {sig.name}: {status} {first!r} {out!r} {err!r}")

    # wait --json prints its document when a signal ends it; snapshot --json an error document.
    for command, shape in ((["--json", "wait", "0x80", "--equals", "0x55", "--timeout", "60"], "condition"),
                           (["--json", "snapshot", "--period", "800"], "error")):
        host = Host(ZEB, *command)
        host.go()
        wait_until(lambda: zeb_child(host), "zeb catches signals")
        host.proc.send_signal(signal.SIGINT)
        status, out, err = host.finish()
        try:
            doc = json.loads(out)
        except ValueError:
            doc = None
        if shape == "condition":
            good = doc is not None and doc.get("met") is False and doc.get("signal") == 2 and doc.get("address") == 0x80
        else:
            good = doc is not None and doc.get("error", {}).get("exit_status") == 130
        check(status == 130 and good, f"{' '.join(command)} ended by SIGINT: {status} {out!r} {err!r}")


def group_watch():
    """zeb watch in tmux: a change is highlighted, an unplug is survived, q ends it cleanly."""
    control = Control()
    done = path("w.status")
    command = (f"'{HOST}' '{control.fifo}' -- '{ZEB}' watch do --interval 50; echo status=$? > '{done}.tmp';"
               f" stty -a | grep -o -- '-*icanon' >> '{done}.tmp'; mv '{done}.tmp' '{done}'; sleep 60")
    tmux("new-session", "-d", "-s", "w", "-x", "100", "-y", "20", "sh", "-c", command)
    screen = lambda: tmux("capture-pane", "-p", "-e", "-t", "w")
    try:
        control.wait_ready()
        wait_until(lambda: "zeb watch do" in screen() and "080: 0000 0000 0000 0000" in screen(), "the view shows Do")
        control.send("write 0 0x86 0xBEEF")
        wait_until(lambda: "080: 0000 0000 0000 \x1b[7mBEEF" in screen(), "the changed word is highlighted")
        control.send("unplug 0")
        wait_until(lambda: "board 0 was unplugged: waiting for it to come back" in screen(), "the view tells the unplug")
        control.send("add")
        wait_until(lambda: "board 0 is back" in screen(), "the view finds the board again")
        tmux("send-keys", "-t", "w", "q")
        wait_until(lambda: os.path.exists(done), "watch ended")
    finally:
        tmux("kill-server")
    result = open(done).read().split()
    check(result == ["status=0", "icanon"], f"watch ends with 0 and the terminal restored: {result}")

    # Not a terminal: plain lines, no escapes. Input that has ended ends the view after one look.
    try:
        r = subprocess.run([SIM, "--", ZEB, "watch", "do"], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           timeout=60)
        check(r.returncode == 0 and r.stdout.startswith("zeb watch do  board 0") and "080: 0000 0000" in r.stdout
              and "\x1b" not in r.stdout, f"watch </dev/null | cat: {r.returncode} {r.stdout!r} {r.stderr!r}")
    except subprocess.TimeoutExpired:
        check(False, "watch </dev/null | cat ends at the end of its input")
    # Input from a pipe: the view goes on while it is open, a change comes as a new block,
    # and the pipe's end ends the view.
    host = Host(ZEB, "watch", "do", "--interval", "20", stdin=subprocess.PIPE)
    host.go()
    seen = []
    reader = threading.Thread(target=lambda: seen.extend(iter(host.proc.stdout.readline, "")))
    reader.start()
    wait_until(lambda: zeb_child(host) and any(line.startswith("080: ") for line in seen), "watch shows Do")
    pid = zeb_child(host)
    host.send("write 0 0x86 0xBEEF")
    wait_until(lambda: any("080: 0000 0000 0000 BEEF" in line for line in seen), "watch shows the change")
    host.proc.stdin.close()
    try:
        status = host.proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        if pid:
            os.kill(pid, signal.SIGKILL)  # it holds the pipe the reader waits on
        host.proc.kill()
        status = host.proc.wait()
    reader.join()
    check(status == 0 and "\x1b" not in "".join(seen), f"watch ends at the end of its input: {status} {seen[-3:]!r}")
    # The reader of its output goes away: exit 141, quietly.
    host = Host(ZEB, "watch", "di", "--interval", "20", host_args=["--network-running"], stdin=subprocess.PIPE)
    host.go()
    host.proc.stdout.readline()
    host.proc.stdout.close()
    host.proc.wait(timeout=60)
    err = host.proc.stderr.read()
    host.proc.stdin.close()
    check(host.proc.returncode == 141 and err == "", f"watch whose reader went away: {host.proc.returncode} {err!r}")


# ---------------------------------------------------------------------------------------
def main():
    groups = {name[6:]: f for name, f in globals().items() if name.startswith("group_")}
    try:
        groups[GROUP]()
    finally:
        shutil.rmtree(WORK, ignore_errors=True)
    if failures:
        print(f"{len(failures)} failure(s) in {GROUP}", flush=True)
        sys.exit(1)


if __name__ == "__main__":
    main()
