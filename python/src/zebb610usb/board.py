"""Boards: open, word and block access, the automatic transfer, waiting and recording."""
from __future__ import annotations

import array
import ctypes
import datetime
import threading
import time
from dataclasses import dataclass
from typing import Callable, Iterable, Iterator, NamedTuple

from . import _native
from . import ports
from .errors import NoAnswerError, TimeoutError, ZebError, error_for

LAST_WORD_ADDRESS = 0xF02
BLOCK_LIMIT = 0x800
AREA_BYTES = 128
PERIOD_MIN, PERIOD_MAX = 8, 800
_INVALID_HANDLE = -1

# Areas by name: (first byte address, word count), as docs/json.md names them. control,
# di and drc are the areas the automatic transfer delivers; record() takes them from it.
AREAS = {
    "control": (0x000, 64),
    "do": (0x080, 64),
    "di": (0x100, 64),
    **{f"c{n}": (0x180 + 0x80 * (n - 1), 64) for n in range(1, 8)},
    "drc": (0x500, 64),
    "regs": (0x580, 11),
}
# Other names an area may be given by (any case, as zeb takes them).
AREA_ALIASES = {"ctl": "control"}
TRANSFER_AREAS = ("control", "di", "drc")


def area_name(name: str) -> str:
    """The area's name as outputs write it: "ctl" and "CTL" give "control". An unknown
    name comes back as given (lower case)."""
    key = str(name).lower()
    return AREA_ALIASES.get(key, key)


_call = _native.call


def _integer(name: str, value) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    return value


def _check_word_address(address) -> int:
    address = _integer("address", address)
    if address < 0 or address > LAST_WORD_ADDRESS or address % 2:
        raise ValueError(f"address {address:#x}: must be even and 0 to {LAST_WORD_ADDRESS:#x}")
    return address


def _check_block(address, word_count) -> tuple[int, int]:
    address = _integer("address", address)
    word_count = _integer("word count", word_count)
    if address < 0 or address % 2:
        raise ValueError(f"block address {address:#x}: must be even and not negative")
    if word_count < 1:
        raise ValueError(f"block of {word_count} words: must hold at least one word")
    if address + 2 * word_count > BLOCK_LIMIT:
        raise ValueError(f"block {address:#x} + {word_count} words ends past {BLOCK_LIMIT:#x}")
    return address, word_count


def _check_word(name: str, value) -> int:
    value = _integer(name, value)
    if not 0 <= value <= 0xFFFF:
        raise ValueError(f"{name} {value:#x}: must fit in 16 bits")
    return value


def version() -> int:
    """The library's version, 0x0200 for this one."""
    return int(_call("ZebGetVersion", shared_code=0)[0])


class BoardInfo(NamedTuple):
    index: int
    number: int | None  # 0 to 3; None when the board could not be opened or did not answer


def list_boards() -> list[BoardInfo]:
    """The attached boards with their board numbers. Boards open elsewhere show None."""
    count = ctypes.c_uint8(0)
    numbers = (ctypes.c_uint8 * 4)()
    # With both pointers given, the search always succeeds.
    _call("ZebSearchBoard", ctypes.byref(count), numbers, shared_code=0)
    if count.value == 0xFF:
        raise ZebError("5 or more boards are attached: the library tells boards apart only up to 4",
                       code=0, function="ZebSearchBoard")
    return [BoardInfo(i, numbers[i] if numbers[i] < 4 else None) for i in range(count.value)]


def open(index: int = 0, *, serial: str | None = None, path: str | None = None) -> "Board":  # noqa: A001
    """Opens board ``index`` (0 = first), or the board with USB serial number ``serial``,
    or the one at device ``path``. Use it in a ``with`` statement."""
    if serial is not None or path is not None:
        if serial is not None and path is not None:
            raise ValueError("give serial or path, not both")
        index = ports.index_of(serial=serial, path=path)
    index = _integer("index", index)
    if index < 0:
        raise ValueError(f"board index {index}: must not be negative")
    handle, code = _call("ZebOpenHandle", index)
    if handle in (_INVALID_HANDLE, 0):
        raise ports.open_error(index, "ZebOpenHandle") if code == 2 else error_for(code, "ZebOpenHandle", f"board {index}")
    return Board(index, handle)


@dataclass(frozen=True)
class Sample:
    """One recorded area: when it was taken, the area's name and its words. The fields
    and as_dict() use the keys of docs/json.md, as ``zeb record --format jsonl`` does."""
    mono_s: float                    # time.monotonic() seconds
    utc: datetime.datetime           # wall-clock time, UTC
    area: str                        # an area of AREAS: "control", not "ctl"
    address: int                     # first byte address
    words: tuple[int, ...]
    register: str | None = None      # a register recorded alone ("SSR"), in area "regs"

    @property
    def monotonic(self) -> float:
        """The earlier name of mono_s."""
        return self.mono_s

    def as_dict(self) -> dict:
        """The sample as a JSON line of ``zeb record`` holds it: numbers as numbers, utc
        in ISO-8601 with Z."""
        return {"mono_s": round(self.mono_s, 6), "utc": utc_text(self.utc), "area": self.area,
                "register": self.register, "address": self.address, "words": list(self.words)}


def utc_text(when: datetime.datetime) -> str:
    """ISO-8601 in UTC with microseconds and Z, as every output writes times."""
    when = when.astimezone(datetime.timezone.utc)
    return when.strftime("%Y-%m-%dT%H:%M:%S.%fZ")


class Board:
    """An open board. Close it with ``close()`` or by leaving a ``with`` block.

    Threads may share a board: its calls take turns (the library serves one call per
    handle at a time), while calls on other boards go on at the same time."""

    def __init__(self, index: int, handle: int):
        self.index = index
        self._handle: int | None = handle
        self._transfer_running = False
        self._turn = threading.Lock()

    def __repr__(self) -> str:
        state = "closed" if self._handle is None else "open"
        return f"<zebb610usb.Board {self.index} {state}>"

    def __enter__(self) -> "Board":
        return self

    def __exit__(self, *exc_info) -> None:
        self.close()

    @property
    def closed(self) -> bool:
        return self._handle is None

    def _h(self) -> int:
        if self._handle is None:
            raise ValueError(f"board {self.index} is closed")
        return self._handle

    def _failed(self, function: str, code: int) -> ZebError:
        return error_for(code, function, f"board {self.index}")

    def _call_on_handle(self, function: str, *args, shared_code: int | Callable[[], int]) -> tuple:
        """Calls ``function`` with this board's handle, in this board's turn.

        The handle is taken before the turn (taking it may reopen a bench board, which
        takes other locks); a turn holds no other lock. ``shared_code`` is what the
        call's failure means when calls on other boards ran meanwhile: with checked
        arguments and a handle of this board, a board operation fails only because the
        board did not confirm it (6). A callable is asked in the turn, for codes that
        depend on the board's transfer.
        """
        while True:
            handle = self._h()
            with self._turn:
                if self._handle == handle:  # not closed or released while waiting
                    code = shared_code() if callable(shared_code) else shared_code
                    return _call(function, handle, *args, shared_code=code)

    def _call(self, function: str, *args, shared_code: int | Callable[[], int] = 6) -> None:
        """Calls a function that returns 1 on success, raising its error otherwise."""
        ok, code = self._call_on_handle(function, *args, shared_code=shared_code)
        if not ok:
            raise self._failed(function, code)

    def close(self) -> None:
        """Stops a running transfer and frees the handle. Closing twice does nothing.

        When the board does not confirm the stop of a running transfer, the board stays
        open and usable, with the transfer running: this raises NoAnswerError. An
        unplugged board closes without the stop.
        """
        with self._turn:
            if self._handle is None:
                return
            if self._transfer_running:
                # The library's close returns 1 whether it stopped the transfer and
                # closed (code 0), kept the handle because the board refused the stop
                # (6), or closed an unplugged board without a stop (code left as it
                # was): only the code tells, so it runs alone from a cleared code.
                closed, code = _call("ZebCloseHandle", self._handle, cleared=True)
                if closed and code == NoAnswerError.code:
                    raise self._failed("ZebCloseHandle", code)
            else:
                # Only a handle the library does not know (4) fails to close.
                closed, code = _call("ZebCloseHandle", self._handle, shared_code=4)
            self._handle, self._transfer_running = None, False
        if not closed:
            raise self._failed("ZebCloseHandle", code)

    def board_number(self) -> int:
        """The board number, 0 to 3, from the board's switch."""
        number, code = self._call_on_handle("ZebBoardID", shared_code=6)
        if number == 0xFFFF:
            raise self._failed("ZebBoardID", code)
        return number

    def read_word(self, address: int) -> int:
        address = _check_word_address(address)
        value = ctypes.c_uint16(0)
        self._call("ZebReadWord", address, ctypes.byref(value))
        return value.value

    def write_word(self, address: int, value: int) -> None:
        address = _check_word_address(address)
        value = _check_word("value", value)
        self._call("ZebWriteWord", address, value)

    def read_block(self, address: int, word_count: int) -> bytes:
        """``word_count`` words from ``address`` as 2 * word_count bytes, in host byte order."""
        address, word_count = _check_block(address, word_count)
        buffer = (ctypes.c_uint16 * word_count)()
        self._call("ZebReadData", address, word_count, buffer)
        return bytes(buffer)

    def write_block(self, address: int, data) -> None:
        """Writes a bytes-like object of whole words (host byte order) at ``address``."""
        raw = memoryview(data).cast("B")
        if len(raw) % 2:
            raise ValueError(f"block of {len(raw)} bytes: must be whole 16-bit words")
        address, word_count = _check_block(address, len(raw) // 2)
        buffer = (ctypes.c_uint16 * word_count).from_buffer_copy(raw)
        self._call("ZebWriteData", address, word_count, buffer)

    def read_words(self, address: int, word_count: int) -> tuple[int, ...]:
        """A block as a tuple of words."""
        return tuple(array.array("H", self.read_block(address, word_count)))

    def auto_transfer(self, period: int) -> "AutoTransfer":
        """The board's automatic transfer every ``period`` ms (8 to 800), as a context manager."""
        return AutoTransfer(self, period)

    def wait_for(self, address: int, value: int, mask: int = 0xFFFF, timeout: float = 1.0,
                 interval: float = 0.01) -> int:
        """Polls the word until ``word & mask == value``; returns the word.

        A failed read is retried at the next interval. When the time runs out this raises
        TimeoutError carrying the last word read, or, when the board failed every read
        since the last success up to the end, that board error.
        """
        address = _check_word_address(address)
        mask = _check_word("mask", mask)
        value = _check_word("value", value)
        if value & ~mask:
            raise ValueError(f"value {value:#06x} has bits outside mask {mask:#06x}: it can never match")
        if timeout < 0 or interval <= 0:
            raise ValueError("timeout must not be negative and interval must be positive")
        deadline = time.monotonic() + timeout
        last_value: int | None = None
        failure: ZebError | None = None
        while True:
            try:
                word = self.read_word(address)
            except NoAnswerError as error:
                failure = error
            else:
                failure = None
                last_value = word
                if word & mask == value:
                    return word
            now = time.monotonic()
            if now >= deadline:
                break
            time.sleep(min(interval, deadline - now))
        if failure is not None:
            raise failure
        shown = "nothing" if last_value is None else f"{last_value:#06x}"
        raise TimeoutError(f"board {self.index}: word {address:#05x} & {mask:#06x} did not become "
                           f"{value:#06x} within {timeout} s (last read {shown})", last_value)

    def record(self, areas: Iterable[str], period: int) -> Iterator[Sample]:
        """Samples the named areas every ``period`` ms, for as long as the caller iterates.

        ``ctl``, ``di`` and ``drc`` come from the automatic transfer (the latest snapshot
        at each tick); every other area of AREAS is read by block. A failed read loses
        that sample only (the timestamps show the gap); an area that fails for a second
        (or ten periods) raises the error. The transfer, when one is needed, starts with
        the first sample and stops when the generator is closed.
        """
        names = [area_name(n) if isinstance(n, str) else n for n in areas]
        if not names:
            raise ValueError("record needs at least one area")
        unknown = [n for n in names if n not in AREAS]
        if unknown:
            raise ValueError(f"unknown area {unknown[0]!r}: choose from {', '.join(AREAS)} "
                             f"(ctl is control)")
        period = _check_period(period)
        self._h()
        return self._record(names, period)

    def _record(self, names: list[str], period: int) -> Iterator[Sample]:
        transfer = AutoTransfer(self, period) if any(n in TRANSFER_AREAS for n in names) else None
        step = period / 1000.0
        # A read that fails (or a snapshot that has not arrived yet) costs that sample
        # only; an area that keeps failing this long ends the recording with the error.
        grace = max(1.0, 10 * step)
        if transfer is not None:
            transfer.start()
        try:
            next_tick = time.monotonic()
            failing_since: dict[str, float] = {}
            while True:
                for name in names:
                    try:
                        if name in TRANSFER_AREAS:
                            address = _SNAPSHOT_ADDRESSES[name]
                            raw = transfer._snapshot(_SNAPSHOT_FUNCTIONS[name])
                            words = tuple(array.array("H", raw))
                        else:
                            address, count = AREAS[name]
                            words = self.read_words(address, count)
                    except NoAnswerError:
                        since = failing_since.setdefault(name, time.monotonic())
                        if time.monotonic() - since > grace:
                            raise
                        continue
                    failing_since.pop(name, None)
                    yield Sample(time.monotonic(), datetime.datetime.now(datetime.timezone.utc),
                                 name, address, words)
                next_tick += step
                delay = next_tick - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
                else:
                    next_tick = time.monotonic()  # fell behind: do not try to catch up
        finally:
            if transfer is not None and transfer.running and not self.closed:
                transfer.stop()


_SNAPSHOT_FUNCTIONS = {"control": "ZebReadCTL", "di": "ZebReadDI", "drc": "ZebReadDRC"}
_SNAPSHOT_ADDRESSES = {"control": 0x000, "di": 0x100, "drc": 0x500}


def _check_period(period) -> int:
    period = _integer("period", period)
    if not PERIOD_MIN <= period <= PERIOD_MAX:
        raise ValueError(f"period {period} ms: must be {PERIOD_MIN} to {PERIOD_MAX}")
    return period


class AutoTransfer:
    """The board's automatic transfer: started on entering a ``with`` block, stopped on
    leaving it. ``ctl()``, ``di()`` and ``drc()`` give the latest snapshot's 128 bytes.

    Right after the start no snapshot has arrived yet: until the first one has, the
    readers wait for it, for up to a second (or ten periods)."""

    def __init__(self, board: Board, period: int):
        self.board = board
        self.period = _check_period(period)
        self.running = False
        self._first_snapshot_by: float | None = None

    def __enter__(self) -> "AutoTransfer":
        self.start()
        return self

    def __exit__(self, *exc_info) -> None:
        if self.running and not self.board.closed:
            self.stop()

    def start(self) -> None:
        board = self.board
        board._call("ZebStartAutoTrans", self.period,
                    shared_code=lambda: 7 if board._transfer_running else 6)
        self.running = self.board._transfer_running = True
        self._first_snapshot_by = time.monotonic() + max(1.0, 10 * self.period / 1000.0)

    def stop(self) -> None:
        board = self.board
        board._call("ZebStopAutoTrans", shared_code=lambda: 6 if board._transfer_running else 8)
        self.running = self.board._transfer_running = False

    def _snapshot(self, function: str) -> bytes:
        buffer = (ctypes.c_uint8 * AREA_BYTES)()
        while True:
            try:
                # No snapshot yet (6), or no transfer running on the board (8).
                self.board._call(function, buffer,
                                 shared_code=lambda: 6 if self.board._transfer_running else 8)
            except NoAnswerError:
                if self._first_snapshot_by is None or time.monotonic() > self._first_snapshot_by:
                    raise
                time.sleep(0.001)
                continue
            self._first_snapshot_by = None
            return bytes(buffer)

    def ctl(self) -> bytes:
        return self._snapshot("ZebReadCTL")

    def di(self) -> bytes:
        return self._snapshot("ZebReadDI")

    def drc(self) -> bytes:
        return self._snapshot("ZebReadDRC")
