"""A script beside the editor: one word read in a loop through the editor's local socket,
against the same loop run directly against the board with the editor closed, in the
same run; and the editor's poll period while the script runs.

usage: bench_editor_socket.py BIN_DIR [--seconds S]
       bench_editor_socket.py --loop ADDRESS SECONDS   (the script itself, as a child)

The script is the plain one a user writes: `board = zebb610usb.open()` and
`board.read_word(address)` in a loop. Beside the editor, open() goes through its socket
by itself; with the editor closed it opens the board. Two words: 100h (below 800h the
editor answers from its last poll) and 900h (from 800h on every read goes to the board
between two polls).

Targets: through the editor at least 0.5 of the direct loop's reads per second; the
editor's polls (the times of its watch events) keep their 50 ms period, p99 at most
75 ms while the script runs (figures over a target are reported, as by the other
benchmarks; only a run that could not measure fails); with no client the socket costs the editor nothing
measurable (its CPU while idle is printed beside the same with one client connected).
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import warnings

from bench_figures import cpu_seconds, percentile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
WORDS = (0x100, 0x900)
POLL_MS = 50


def loop(address, seconds):
    import zebb610usb
    warnings.simplefilter("ignore")
    with zebb610usb.open() as board:
        board.read_word(address)
        reads = 0
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            board.read_word(address)
            reads += 1
    print(reads / seconds, "editor" if getattr(board, "via_editor", False) else "direct")


def run_loop(env, address, seconds):
    out = subprocess.run([sys.executable, __file__, "--loop", str(address), str(seconds)], env=env,
                         capture_output=True, text=True, timeout=seconds + 120)
    if out.returncode != 0:
        raise SystemExit("bench_editor_socket: the loop failed:\n" + out.stderr)
    rate, way = out.stdout.split()
    return float(rate), way


class PollTimes:
    """The times of the editor's answered polls, from its watch events."""

    def __init__(self, session):
        self.client = session.connect()
        self.client.request("watch.add", address=0x100)
        self.client.request("subscribe", events=["watch"])
        self.times = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stop.is_set():
            event = self.client.read(timeout=5)
            if event.get("event") == "watch":
                self.times.append(event["mono_s"])

    def take(self):
        taken, self.times = self.times, []
        return [1000 * (b - a) for a, b in zip(taken, taken[1:])]

    def close(self):
        self.stop.set()
        self.thread.join(10)
        self.client.close()


def editor_cpu(session, seconds):
    pid = session.editor.pid
    start = cpu_seconds(pid)
    time.sleep(seconds)
    return 100 * (cpu_seconds(pid) - start) / seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin_dir")
    parser.add_argument("--seconds", type=float, default=3.0)
    args = parser.parse_args()
    try:
        from editor_session import EditorSession, EditorSessionUnavailable
    except ImportError as error:
        print(f"bench_editor_socket: skipped, {error}")
        return 0
    work = tempfile.mkdtemp(prefix="bench-editor-socket-")
    failed = []
    try:
        with EditorSession(work, args.bin_dir, sim_args=["--network-running"]) as session:
            idle = editor_cpu(session, args.seconds)
            polls = PollTimes(session)
            time.sleep(args.seconds)
            quiet = polls.take()
            with_client = editor_cpu(session, args.seconds)
            polls.take()
            through = {}
            busy = []
            for address in WORDS:
                through[address], way = run_loop(session.env, address, args.seconds)
                if way != "editor":
                    raise SystemExit(f"bench_editor_socket: open() beside the editor went {way}")
                busy += polls.take()
            polls.close()
            session.close_editor()
            direct = {}
            for address in WORDS:
                direct[address], way = run_loop(session.sim_env, address, args.seconds)
                if way != "direct":
                    raise SystemExit(f"bench_editor_socket: open() without the editor went {way}")
    except EditorSessionUnavailable as error:
        print(f"bench_editor_socket: skipped, {error}")
        return 0
    print(f"editor CPU, idle with its socket and no client: {idle:.1f} % of a core; "
          f"with one subscribed client: {with_client:.1f} %")
    for address in WORDS:
        ratio = through[address] / direct[address]
        verdict = "ok" if ratio >= 0.5 else "BELOW TARGET 0.5"
        print(f"read_word({address:X}h) in a loop: through the editor {through[address]:.0f}/s, "
              f"direct {direct[address]:.0f}/s, ratio {ratio:.2f} ({verdict})")
    for name, gaps in (("no script", quiet), ("script running", busy)):
        if len(gaps) < 5:
            print(f"editor polls, {name}: too few watch events ({len(gaps)})")
            failed.append(name)
            continue
        p50, p99 = statistics.median(gaps), percentile(gaps, 99)
        verdict = "ok" if p99 <= 1.5 * POLL_MS else "FALLS BEHIND"
        print(f"editor polls, {name}: {len(gaps)} intervals, median {p50:.1f} ms, p99 {p99:.1f} ms, "
              f"ratio p50/{POLL_MS} ms {p50 / POLL_MS:.2f} ({verdict})")
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--loop":
        loop(int(sys.argv[2]), float(sys.argv[3]))
    else:
        sys.exit(main())
