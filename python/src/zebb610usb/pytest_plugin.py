"""pytest plugin: bench tests that run unchanged on a real ZEB-U610 board and on the
emulated one.

Options (each also an ini key of the same name without the dashes, zeb_board etc.):
  --zeb-board BOARD    the board: an index, a USB serial number or a device node; give it
                       again for more boards (zeb_boards). Default: the first attached.
  --zeb-sim            test on the emulator. The default when no board is attached: the
                       session then runs again under zeb-sim-run.
  --zeb-timeout S      how long wait_for waits on the boards of the fixtures (default 1).
  --zeb-image FILE     the memory image zeb_clean restores (default: the boards' state when
                       the session first opens them). A memory dump of a failed test is one.
  --zeb-record S       seconds of control/di/drc kept for the report of a failed test (5; 0: off).
  --zeb-artefacts DIR  where failed tests leave their artefacts (zeb-artefacts under rootdir);
                       emptied when a session with bench tests starts.
  --zeb-artefacts-keep keep the artefacts of earlier sessions.

A bad --zeb-image or --zeb-board ends the session at once with a usage error. The
artefacts' records use the keys of docs/json.md, as zeb record does.

Fixtures: zeb_board, zeb_boards (with @pytest.mark.zeb_boards(n)), zeb_clean, zeb_sim.
"""
from __future__ import annotations

import collections
import datetime
import os
import re
import shutil
import sys
import threading
import time
from pathlib import Path

import pytest

from . import _ports
from .bench import (AREAS_END, REGISTERS, BenchBoard, describe_registers, format_image, open_bench_board,
                    parse_image, read_image, restore_image)
from .board import Sample
from .recording import jsonl_line
from .sim import ENV_VARIABLE as SIM_CONTROL_VARIABLE
from .sim import SimBoard, SimControl, SimError, frames_in

FIXTURES = frozenset({"zeb_board", "zeb_boards", "zeb_clean", "zeb_sim"})
RECORDED_AREAS = (("control", 0x000), ("di", 0x100), ("drc", 0x500))
# In a folder of artefacts the plugin made: only such a folder is emptied.
ARTEFACTS_MARK = ".zeb-artefacts"
AREA_WORDS = 64
SIM_RUN_VARIABLE = "ZEB_SIM_RUN"
RELAUNCHED_VARIABLE = "ZEB_PYTEST_UNDER_SIM_RUN"

_BENCH = pytest.StashKey["Bench"]()
_TEST = pytest.StashKey["TestRecord"]()


def pytest_addoption(parser):
    group = parser.getgroup("zeb", "ZEB-U610 bench tests")

    def add(option, ini_help, ini_type=None, ini_default=None, **kwargs):
        name = option[2:].replace("-", "_")
        group.addoption(option, dest=name, default=None, **kwargs)
        parser.addini(name, ini_help, type=ini_type, default=ini_default)

    add("--zeb-board", "boards to test: index, USB serial number or device node, one a line",
        "linelist", [], action="append", metavar="BOARD",
        help="the board to test: index, USB serial number or device node (again for more boards)")
    add("--zeb-sim", "test on the emulator (true/false)", "bool", False, action="store_true",
        help="test on the emulated board (the default when no board is attached)")
    add("--zeb-timeout", "seconds wait_for waits by default", None, "1.0", type=float,
        metavar="SECONDS", help="how long wait_for waits on the fixtures' boards (default 1)")
    add("--zeb-image", "memory image zeb_clean restores", None, "", metavar="FILE",
        help="memory image zeb_clean restores (default: the state at session start)")
    add("--zeb-record", "seconds of control/di/drc kept for a failed test's report", None, "5",
        type=float, metavar="SECONDS", help="seconds of control/di/drc kept for a failed test (0: off)")
    add("--zeb-artefacts", "folder of failed tests' artefacts", None, "zeb-artefacts",
        metavar="DIR", help="where failed tests leave their artefacts (default zeb-artefacts); "
        "emptied at the start of a session")
    add("--zeb-artefacts-keep", "keep earlier sessions' artefacts (true/false)", "bool", False,
        action="store_true", help="keep the artefacts of earlier sessions")


def _setting(config, name):
    value = config.getoption(name)
    return config.getini(name) if value is None else value


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "zeb_boards(n): the test gets n boards from the zeb_boards fixture")
    config.stash[_BENCH] = Bench(config)


def pytest_unconfigure(config):
    bench = config.stash.get(_BENCH, None)
    if bench is not None:
        bench.close()


def pytest_report_header(config):
    bench = config.stash[_BENCH]
    if bench.emulated:
        return f"zeb: emulated boards (zeb-sim-run, control channel {bench.control.path})"
    return None


# Choosing between the board and the emulator. The emulator's boards are only visible to
# a process started under zeb-sim-run, so when the session needs it and does not run
# there, it runs again under it, with the same arguments. That is decided once the tests
# are collected: a session without bench tests never starts the emulator.

def find_sim_run() -> str | None:
    """zeb-sim-run: $ZEB_SIM_RUN, else on PATH, else beside the library named by
    ZEBB610USB_LIBRARY, else in the build tree of the sources this module comes from."""
    explicit = os.environ.get(SIM_RUN_VARIABLE)
    if explicit:
        return explicit if os.access(explicit, os.X_OK) else None
    found = shutil.which("zeb-sim-run")
    if found:
        return found
    candidates = []
    library = os.environ.get("ZEBB610USB_LIBRARY")
    if library and os.path.isabs(library):
        candidates.append(Path(library).parent / "zeb-sim-run")
    parents = Path(__file__).resolve().parents  # python/src/zebb610usb in a source tree
    if len(parents) > 3 and (parents[3] / "sim" / "tools").is_dir():
        candidates.append(parents[3] / "build" / "bin" / "zeb-sim-run")
    return next((str(c) for c in candidates if os.access(c, os.X_OK)), None)


@pytest.hookimpl(trylast=True)
def pytest_collection_modifyitems(session, config, items):
    bench = config.stash[_BENCH]
    bench.active = any(FIXTURES & set(getattr(item, "fixturenames", ())) for item in items)
    if not bench.active or config.option.collectonly:
        return
    if bench.emulated or (not bench.want_sim and (bench.selectors or _ports.list_ports())):
        # The boards are known: the session runs here.
        bench.check_selectors()
        bench.empty_artefacts()
        return
    # Enough boards for every zeb_boards marker and every board named by index.
    wanted = max([1, len(bench.selectors)] + [int(s) + 1 for s in bench.selectors if s.isdigit()]
                 + [_marked_count(item) for item in items])
    _run_again_under_emulator(config, wanted)


def _run_again_under_emulator(config, boards: int) -> None:
    reason = "--zeb-sim" if config.stash[_BENCH].want_sim else "no board attached"
    if os.environ.get(RELAUNCHED_VARIABLE):
        # Run again already, and still no control channel: never loop.
        config.stash[_BENCH].unavailable = (
            f"{reason}, and zeb-sim-run gave no control channel ({SIM_CONTROL_VARIABLE})")
        return
    if tuple(sys.argv[1:]) != tuple(config.invocation_params.args):
        # pytest.main() from a program: its process cannot be replaced.
        config.stash[_BENCH].unavailable = (
            f"{reason}: run the session under zeb-sim-run (pytest was started from a program)")
        return
    sim_run = find_sim_run()
    if sim_run is None:
        config.stash[_BENCH].unavailable = (
            f"{reason}, and zeb-sim-run was not found (PATH, ${SIM_RUN_VARIABLE}, or beside "
            "$ZEBB610USB_LIBRARY)")
        return
    capture = config.pluginmanager.getplugin("capturemanager")
    if capture is not None:
        capture.stop_global_capturing()
    command = [sim_run, "--boards", str(boards), "--", sys.executable, "-m", "pytest",
               *config.invocation_params.args]
    sys.stdout.write(f"\nzeb: {reason}: the session runs again on emulated boards\n")
    sys.stdout.flush()
    sys.stderr.flush()
    os.chdir(config.invocation_params.dir)
    os.environ[RELAUNCHED_VARIABLE] = "1"
    os.execv(sim_run, command)


def _marked_count(item) -> int:
    marker = item.get_closest_marker("zeb_boards")
    if marker is None:
        return 0
    count = marker.args[0] if marker.args else marker.kwargs.get("n")
    if isinstance(count, bool) or not isinstance(count, int) or count < 1:
        raise pytest.UsageError(f"{item.nodeid}: zeb_boards takes a board count of 1 or more")
    return count


class BenchError(RuntimeError):
    """The session has no board to give a test, and why."""


class Bench:
    """The session's boards, their saved images and the emulator's control channel."""

    def __init__(self, config):
        self.config = config
        self.selectors = [str(s) for s in (_setting(config, "zeb_board") or [])]
        self.want_sim = bool(_setting(config, "zeb_sim"))
        self.timeout = float(_setting(config, "zeb_timeout"))
        self.record_seconds = float(_setting(config, "zeb_record"))
        self.image_path = _setting(config, "zeb_image") or None
        self.artefacts = Path(config.rootpath, _setting(config, "zeb_artefacts"))
        self.keep_artefacts = bool(_setting(config, "zeb_artefacts_keep"))
        self.control = SimControl() if os.environ.get(SIM_CONTROL_VARIABLE) else None
        self.active = False
        self.unavailable: str | None = None
        self.boards: dict[str, BenchBoard] = {}      # by serial number (or node)
        self.images: dict[str, dict[int, int]] = {}
        self._file_image: dict[int, int] | None = None
        for selector in self.selectors:
            if not selector or (selector.startswith("-") and selector[1:].isdigit()):
                raise pytest.UsageError(f"--zeb-board {selector!r}: give a board index (0 or more), "
                                        "a USB serial number or a device node")
        if self.image_path:
            self.image()  # a file that cannot be used ends the session now, not in every test

    def check_selectors(self) -> None:
        """Every --zeb-board names an attached board, or the session ends with a usage error."""
        if self.unavailable:
            return  # no boards at all: each bench test says why
        ports = _ports.list_ports()
        for selector in self.selectors:
            if _ports.find(selector, ports) is None:
                where = "emulated boards" if self.emulated else "attached boards"
                names = ", ".join(f"{k} {p.serial or p.node}" for k, p in enumerate(ports)) or "none"
                raise pytest.UsageError(f"--zeb-board {selector}: no such board among the {len(ports)} "
                                        f"{where} ({names})")

    def empty_artefacts(self) -> None:
        """Leaves the artefacts folder empty for this session's failures (unless kept). A
        folder the plugin did not make is left alone."""
        folder = self.artefacts
        if self.keep_artefacts or not folder.is_dir():
            return
        if not _artefacts_folder(folder):
            if any(folder.iterdir()):
                raise pytest.UsageError(f"--zeb-artefacts {folder}: the folder holds files the plugin "
                                        f"did not write; name another folder or empty it")
            return
        for entry in folder.iterdir():
            if entry.is_dir() and not entry.is_symlink():
                shutil.rmtree(entry)
            elif entry.name != ARTEFACTS_MARK:
                entry.unlink()

    @property
    def emulated(self) -> bool:
        return self.control is not None

    def close(self) -> None:
        for board in self.boards.values():
            try:
                board.close()
            except Exception:  # noqa: BLE001 - a board that went away at the end is no news
                pass
        self.boards.clear()
        if self.control is not None:
            self.control.close()

    def _open(self, selector: str) -> BenchBoard:
        port = _ports.find(selector)
        known = self.boards.get(port.serial or port.node) if port is not None else None
        if known is not None:
            return known
        board = open_bench_board(selector, timeout=self.timeout)
        self.boards[board.name] = board
        self.images[board.name] = self.image() or read_image(board)
        return board

    def image(self) -> dict[int, int] | None:
        if self.image_path and self._file_image is None:
            path = Path(self.config.rootpath, self.image_path)
            try:
                self._file_image = parse_image(path.read_text())
            except (OSError, UnicodeDecodeError, ValueError) as error:
                raise pytest.UsageError(f"--zeb-image {self.image_path}: {error}") from None
        return self._file_image

    def session_board(self) -> BenchBoard:
        __tracebackhide__ = True
        if self.unavailable:
            raise BenchError(f"zeb: {self.unavailable}")
        selector = self.selectors[0] if self.selectors else "0"
        existing = next(iter(self.boards.values()), None)
        if existing is not None:
            return existing
        try:
            return self._open(selector)
        except Exception as error:  # noqa: BLE001 - shown as the fixture's error
            where = "emulated boards" if self.emulated else "attached boards"
            raise BenchError(f"zeb: cannot open board {selector} ({where}): {error}") from error

    def several(self, count: int) -> list[BenchBoard]:
        first = self.session_board()
        if len(self.selectors) > 1:
            if len(self.selectors) < count:
                pytest.skip(f"needs {count} boards, --zeb-board names {len(self.selectors)}")
            return [first] + [self._open(s) for s in self.selectors[1:count]]
        boards = [first]
        while len(boards) < count:
            taken = {b.port.identity for b in boards}
            spare = [p for p in _ports.list_ports() if p.identity not in taken]
            if not spare:
                if not self.emulated:
                    pytest.skip(f"needs {count} boards, {len(boards)} attached")
                self.control.plug()
                continue
            boards.append(self._open(spare[0].serial or spare[0].node))
        return boards

    def sim(self, board: BenchBoard) -> SimBoard:
        return SimBoard(self.control, board.port.serial)


# Fixtures.

@pytest.fixture(scope="session")
def zeb_board(request) -> BenchBoard:
    """The board under test for the whole session, real or emulated: a zebb610usb.Board
    that is opened again when the board re-enumerates and released when it is unplugged."""
    __tracebackhide__ = True
    return request.config.stash[_BENCH].session_board()


@pytest.fixture
def zeb_boards(request) -> list[BenchBoard]:
    """n boards, n from @pytest.mark.zeb_boards(n); the first is zeb_board. On the
    emulator missing boards are plugged in; on hardware the test is skipped without them."""
    count = _marked_count(request.node)
    if count == 0:
        raise pytest.UsageError("zeb_boards needs @pytest.mark.zeb_boards(n)")
    return request.config.stash[_BENCH].several(count)


@pytest.fixture
def zeb_clean(request, zeb_board) -> BenchBoard:
    """The board put back in its known state before the test: the memory image and the
    registers saved when the session opened it (or the --zeb-image file), faults of the
    emulator cleared. With zeb_boards every board of the test gets the same."""
    bench = request.config.stash[_BENCH]
    boards = request.getfixturevalue("zeb_boards") if "zeb_boards" in request.fixturenames \
        else [zeb_board]
    for board in boards:
        if bench.emulated:
            bench.sim(board).clear_faults()
        restore_image(board, bench.images[board.name])
    return zeb_board


@pytest.fixture
def zeb_sim(request, zeb_board) -> SimBoard:
    """The emulated board behind zeb_board, driven behind the library's back: chip words,
    the network, faults, the cable and the frames on the link. Skipped on real hardware.
    Afterwards its faults are cleared and a board left unplugged is plugged in again."""
    bench = request.config.stash[_BENCH]
    if not bench.emulated:
        pytest.skip(f"zeb_sim needs the emulator; this session tests the real board "
                    f"{zeb_board.name} (run with --zeb-sim for the emulator)")
    sim = bench.sim(zeb_board)
    yield sim
    try:
        sim.clear_faults()
        if not sim.plugged:
            sim.replug()
    except SimError:
        pass


# Per test: releasing or reopening boards that went away, the rolling record for the
# report, and the artefacts of a failure.

class Recorder:
    """control, di and drc sampled in the background; the last ``seconds`` are kept."""

    def __init__(self, name: str, sample, seconds: float, period: float):
        self.name = name
        self._sample = sample
        self._seconds = seconds
        self._period = period
        self._samples: collections.deque = collections.deque()
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, name=f"zeb-record-{name}", daemon=True)
        self._thread.start()

    def _run(self) -> None:
        while True:
            self.take()
            if self._stop.wait(self._period):
                return

    def take(self) -> None:
        """One sample now (also taken when a test has failed: its state at the end)."""
        now = time.monotonic()
        utc = datetime.datetime.now(datetime.timezone.utc)
        try:
            areas = self._sample()
        except Exception:  # noqa: BLE001 - a board away loses its samples, nothing more
            return
        with self._lock:
            for area, address, words in areas:
                if words is not None:
                    self._samples.append((now, utc, area, address, words))
            while self._samples and self._samples[0][0] < now - self._seconds:
                self._samples.popleft()

    def stop(self) -> None:
        self._stop.set()
        self._thread.join()

    def jsonl(self) -> str:
        """The samples as JSON lines, as zeb record --format jsonl writes them."""
        with self._lock:
            samples = list(self._samples)
        return "".join(jsonl_line(Sample(t, utc, area, address, tuple(words)))
                       for t, utc, area, address, words in samples)


class TestRecord:
    __test__ = False

    def __init__(self):
        self.boards: list[BenchBoard] = []
        self.recorders: list[Recorder] = []
        self.marks: dict[str, dict[int, int]] = {}
        self.started = time.monotonic()


def _boards_of(item) -> list[BenchBoard]:
    funcargs = getattr(item, "funcargs", {})
    boards = list(funcargs.get("zeb_boards") or [])
    if "zeb_board" in funcargs and funcargs["zeb_board"] not in boards:
        boards.insert(0, funcargs["zeb_board"])
    return boards


def _sampler(bench: Bench, board: BenchBoard):
    if bench.emulated:
        sim = bench.sim(board)

        def sample():  # one read of 000h-57Fh through the control channel: no traffic
            words = sim.read_words(0x000, AREAS_END // 2)
            return [(area, address, words[address // 2:address // 2 + AREA_WORDS])
                    for area, address in RECORDED_AREAS]
        return sample

    def sample():
        return [(area, address, board.peek_words(address, AREA_WORDS)) for area, address in RECORDED_AREAS]
    return sample


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_setup(item):
    bench = item.config.stash[_BENCH]
    for board in bench.boards.values():
        board.check()
    yield
    if not (FIXTURES & set(getattr(item, "fixturenames", ()))):
        return
    record = item.stash[_TEST] = TestRecord()
    record.boards = _boards_of(item)
    for board in record.boards:
        if bench.emulated:
            record.marks[board.name] = bench.sim(board).mark()
        if bench.record_seconds > 0:
            record.recorders.append(Recorder(board.name, _sampler(bench, board), bench.record_seconds,
                                             0.05 if bench.emulated else 0.1))
    sim = getattr(item, "funcargs", {}).get("zeb_sim")
    if isinstance(sim, SimBoard):
        sim.origin = record.marks.get(sim.serial)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_teardown(item):
    record = item.stash.get(_TEST, None)
    if record is not None:
        for recorder in record.recorders:
            recorder.stop()
    yield


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    record = item.stash.get(_TEST, None)
    if report.when != "call" or not report.failed or record is None or not record.boards:
        return
    try:
        summary = _write_artefacts(item.config.stash[_BENCH], item, record)
    except Exception as error:  # noqa: BLE001 - the test's own failure must still be reported
        summary = f"the artefacts could not be collected: {error!r}"
    report.sections.append(("zeb artefacts", summary))


ARTEFACT_SUFFIXES = (".memory.txt", ".record.jsonl", ".frames.txt", ".link.txt")


def _artefacts_folder(folder: Path) -> bool:
    """Whether the plugin made this folder: its mark, or (from before the mark) only
    folders of artefact files."""
    if (folder / ARTEFACTS_MARK).exists():
        return True
    return all(entry.is_dir() and not entry.is_symlink()
               and all(f.name.endswith(ARTEFACT_SUFFIXES) for f in entry.iterdir())
               for entry in folder.iterdir())


def _safe_name(nodeid: str) -> str:
    return re.sub(r"[^A-Za-z0-9._-]+", "_", nodeid).strip("_")[:150]


def _write_artefacts(bench: Bench, item, record: TestRecord) -> str:
    folder = bench.artefacts / _safe_name(item.nodeid)
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    (bench.artefacts / ARTEFACTS_MARK).write_text(
        "Failed bench tests' artefacts, written by the zebb610usb pytest plugin; emptied when a "
        "session starts (unless --zeb-artefacts-keep).\n")
    lines = [f"in {folder}"]
    recorders = {r.name: r for r in record.recorders}
    for board in record.boards:
        stem = _safe_name(board.name)
        sim = bench.sim(board) if bench.emulated else None
        try:
            image = _dump(sim, board)
        except Exception as error:  # noqa: BLE001
            lines.append(f"{board.name}: no memory dump ({error})")
        else:
            (folder / f"{stem}.memory.txt").write_text(
                f"# {board.name}: memory and registers after {item.nodeid}\n" + format_image(image))
            lines.append(f"{board.name}: {describe_registers(image)}")
            lines.append(f"  memory and registers: {stem}.memory.txt")
        if board.name in recorders:
            recorders[board.name].take()
            text = recorders[board.name].jsonl()
            (folder / f"{stem}.record.jsonl").write_text(text)
            lines.append(f"  last {bench.record_seconds:g} s of control, di, drc: {stem}.record.jsonl "
                         f"({text.count(chr(10))} samples)")
        if sim is not None:
            chunks = sim.chunks(record.marks.get(board.name))
            (folder / f"{stem}.link.txt").write_text(
                "# seconds since the test started, rx (board received) or tx (board sent), the bytes "
                "as they crossed\n"
                + "".join(f"{c.monotonic - record.started:+.6f} {'tx' if c.to_host else 'rx'} "
                          f"{c.data.hex(' ')}\n" for c in chunks))
            frames = _decoded_frames(chunks, record.started)
            (folder / f"{stem}.frames.txt").write_text(
                "# seconds since the test started, rx (board received) or tx (board sent), the frame, "
                "what it says\n" + "".join(line + "\n" for line in frames))
            received = [line for line in frames if " rx " in line]
            lines.append(f"  frames sent and received: {stem}.frames.txt "
                         f"({len(received)} received, {len(frames) - len(received)} sent; "
                         f"the bytes as they crossed: {stem}.link.txt)")
            lines += [f"    received {line.split(' rx ', 1)[1]}" for line in received[-5:]]
    return "\n".join(lines)


def _decoded_frames(chunks, started: float) -> list[str]:
    """The link's frames, oldest first, each with what it says: "+0.012345 rx 02 01 00 02
    00 80 03  read word 0x080". Each plugging of the board is a stream of its own."""
    names = {address: name for name, address in REGISTERS.items()}
    frames = []
    for index in sorted({c.board for c in chunks}):
        for to_host in (False, True):
            for f in frames_in(c for c in chunks if c.board == index and c.to_host == to_host):
                frames.append((f.monotonic, to_host, f))
    frames.sort(key=lambda entry: entry[0])
    return [f"{when - started:+.6f} {'tx' if to_host else 'rx'} {f.hex()}  {f.describe(to_host, names)}"
            for when, to_host, f in frames]


def _dump(sim: SimBoard | None, board: BenchBoard) -> dict[int, int]:
    if sim is None:
        return read_image(board)
    words = sim.read_words(0x000, 0x596 // 2)
    image = {2 * k: w for k, w in enumerate(words)}
    image[0xF02] = sim.read_word(0xF02)
    return image


# Assertion messages for 16-bit words: the hex and the bits that differ.

def _is_word(value) -> bool:
    return isinstance(value, int) and not isinstance(value, bool) and 0 <= value <= 0xFFFF


def _bits(value: int) -> str:
    text = f"{value:016b}"
    return " ".join(text[k:k + 4] for k in range(0, 16, 4))


def _differing(left: int, right: int) -> str:
    bits = [b for b in range(15, -1, -1) if (left ^ right) >> b & 1]
    return "bit " + str(bits[0]) if len(bits) == 1 else "bits " + ", ".join(map(str, bits))


def pytest_assertrepr_compare(config, op, left, right):
    bench = config.stash.get(_BENCH, None)
    if bench is None or not bench.active or op != "==":
        return None
    if _is_word(left) and _is_word(right):
        carets = "".join("^" if (left ^ right) >> b & 1 else " " for b in range(15, -1, -1))
        carets = " ".join(carets[k:k + 4] for k in range(0, 16, 4))
        return [f"word 0x{left:04X} == 0x{right:04X}: {_differing(left, right)} differ",
                f"left:  0x{left:04X}  {_bits(left)}",
                f"right: 0x{right:04X}  {_bits(right)}",
                f"               {carets}"]
    if (isinstance(left, (list, tuple)) and isinstance(right, (list, tuple)) and len(left) == len(right)
            and 0 < len(left) <= 0x800 and all(map(_is_word, left)) and all(map(_is_word, right))):
        wrong = [k for k in range(len(left)) if left[k] != right[k]]
        lines = [f"{len(left)} words: {len(wrong)} differ"]
        lines += [f"[{k}] 0x{left[k]:04X} != 0x{right[k]:04X}: {_differing(left[k], right[k])}"
                  for k in wrong[:16]]
        if len(wrong) > 16:
            lines.append(f"... and {len(wrong) - 16} more")
        return lines
    return None
