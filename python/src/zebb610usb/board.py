"""Boards: open, word and block access, the automatic transfer, waiting and recording."""
from __future__ import annotations

import array
import ctypes
import datetime
import json
import os
import threading
import time
from dataclasses import dataclass
from importlib import resources
from typing import Callable, Iterable, Iterator, NamedTuple

from . import _native, _ports
from . import ports
from .errors import RETRY, Attempts, BoardGoneError, answer_wait_of, NoAnswerError, NoBoardError, TimeoutError, ZebError, error_for

AREA_BYTES = 128
PERIOD_MIN, PERIOD_MAX = 8, 800
_INVALID_HANDLE = -1

# The chip's areas and registers by the names every tool writes (chip_map.json).
# AREAS: name -> (first byte address, word count), in address order; AREA_ALIASES:
# other names an area is taken by ("ctl" is control); REGISTERS: name -> address, in the
# editor's order. Register names are taken in any case, with or without the
# parentheses ("ccr1" is CCR(1)). control, di and drc are the three areas the automatic
# transfer delivers.
def _load_chip_map(document: dict) -> tuple[dict[str, tuple[int, int]], dict[str, str], dict[str, int], dict[str, str]]:
    areas = {a["name"]: (int(a["address"], 16), a["words"]) for a in document["areas"]}
    aliases = {alias: a["name"] for a in document["areas"] for alias in a.get("aliases", ())}
    registers = {r["name"]: int(r["address"], 16) for r in document["registers"]}
    labels = {a["name"]: a["label"] for a in document["areas"]}  # "Di" in a word's label "Di 05h"
    return areas, aliases, registers, labels


# The same file gives zeb and the editor their names (a header made at build time).
_CHIP_MAP = json.loads(resources.files(__package__).joinpath("chip_map.json").read_text(encoding="utf-8"))
AREAS, AREA_ALIASES, REGISTERS, AREA_LABELS = _load_chip_map(_CHIP_MAP)
LAST_WORD_ADDRESS = int(_CHIP_MAP["last_word_address"], 16)  # the chip's last word
BLOCK_LIMIT = int(_CHIP_MAP["block_end"], 16)                # blocks end at or below it
TRANSFER_AREAS = ("control", "di", "drc")


def _folded(name: str) -> str:
    return name.lower().replace("(", "").replace(")", "")


_REGISTER_KEYS = {_folded(name): name for name in REGISTERS}


def area_name(name: str) -> str | None:
    """The area ``name`` names, as zeb spells it ("CTL" -> "control"); None for none."""
    key = _folded(name)
    key = AREA_ALIASES.get(key, key)
    return key if key in AREAS else None


def register_name(name: str) -> str | None:
    """The register ``name`` names, as zeb spells it ("ccr1" -> "CCR(1)"); None for none."""
    return _REGISTER_KEYS.get(_folded(name))


def _names_text() -> str:
    aliases = {area: alias for alias, area in AREA_ALIASES.items()}
    areas = ", ".join(f"{name} (or {aliases[name]})" if name in aliases else name for name in AREAS)
    return f"choose an area: {areas}; or a register: {', '.join(REGISTERS)}"


_call = _native.call


def _integer(name: str, value) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    return value


def _address(address) -> int:
    """An address given as a number or as a register name. A text that names no register
    is the wrong type: an address in text ("0x100") is not taken."""
    if isinstance(address, str):
        name = register_name(address)
        if name is None:
            raise TypeError(f"address must be an int or a register name ({', '.join(REGISTERS)}), "
                            f"not {address!r}")
        return REGISTERS[name]
    return _integer("address", address)


def _check_word_address(address) -> int:
    address = _address(address)
    if address < 0 or address > LAST_WORD_ADDRESS or address % 2:
        raise ValueError(f"address {address:#x}: must be even and 0 to {LAST_WORD_ADDRESS:#x}")
    return address


def _check_block(address, word_count) -> tuple[int, int]:
    address = _address(address)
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
    serial: str | None = None  # USB serial number; None when the device has none or is not listed
    device: str | None = None  # device node, /dev/ttyACM0; None when not listed


def list_boards() -> list[BoardInfo]:
    """The attached boards with their board numbers, USB serial numbers and device nodes,
    as ``zeb list`` gives them. Boards open elsewhere show the number None."""
    count = ctypes.c_uint8(0)
    numbers = (ctypes.c_uint8 * 4)()
    # With both pointers given, the search always succeeds.
    _call("ZebSearchBoard", ctypes.byref(count), numbers, shared_code=0)
    if count.value == 0xFF:
        raise ZebError("5 or more boards are attached: the library tells boards apart only up to 4",
                       code=0, function="ZebSearchBoard")
    listed = _ports.list_ports()  # the library's order: position k is index k
    boards = []
    for i in range(count.value):
        port = listed[i] if i < len(listed) else None
        boards.append(BoardInfo(i, numbers[i] if numbers[i] < 4 else None,
                                (port.serial or None) if port else None, port.node if port else None))
    return boards


# How many times at least a request the board did not confirm is sent again, by default.
RETRIES = RETRY["attempts"] - 1


def _open_local(index: int | None, serial: str | None, path: str | None, retries: int) -> "Board":
    if serial is not None or path is not None:
        if serial is not None and path is not None:
            raise ValueError("give serial or path, not both")
        # The library opens by index: a board plugged in or out between the listing and
        # the open shifts the indices and the handle holds another board. It is closed
        # again and the board looked up anew.
        for _ in range(3):
            named = ports.find(serial=serial, path=path)
            if index is not None and index != named.index:
                what = f"USB serial number {serial}" if serial is not None else f"device {path}"
                raise ValueError(f"board {index} is not the board with the {what}, which is board "
                                 f"{named.index}: give one of them")
            handle = _open_handle(named.index)
            if _ports.opened_is(named.index, named.node):
                return Board(named.index, handle, retries=retries, port=named)
            _call("ZebCloseHandle", handle, shared_code=4)
        raise NoBoardError(f"the attached boards kept changing while the board with the "
                           f"{'USB serial number ' + serial if serial is not None else 'device ' + path} "
                           "was opened: try again", code=1, function="ZebOpenHandle")
    index = 0 if index is None else index
    handle = _open_handle(index)
    listed = _ports.list_ports()
    return Board(index, handle, retries=retries, port=listed[index] if index < len(listed) else None)


def _open_handle(index: int) -> int:
    handle, code = _call("ZebOpenHandle", index)
    if handle in (_INVALID_HANDLE, 0):
        raise ports.open_error(index, "ZebOpenHandle") if code == 2 else error_for(code, "ZebOpenHandle", f"board {index}")
    return handle


def _open_url(url: str, retries: int) -> "Board":
    if "://" not in url:
        raise ValueError(f"{url!r} is not a board URL: expected rfc2217://HOST:PORT or tcp://HOST:PORT")
    # The library lists only this board from now on, so no index can shift under it.
    os.environ["ZEB_LOCAL_BOARDS"] = "0"
    os.environ["ZEB_BOARDS"] = url
    handle, code = _call("ZebOpenHandle", 0)
    if handle in (_INVALID_HANDLE, 0):
        raise ports.open_error(0, "ZebOpenHandle") if code == 2 else error_for(code, "ZebOpenHandle", f"board {url}")
    listed = _ports.list_ports()
    return Board(0, handle, retries=retries, port=listed[0] if listed else None)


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

    via_editor = False  # True for a board reached through the editor that holds it

    def __init__(self, index: int, handle: int, *, retries: int = RETRIES, port: _ports.Port | None = None):
        self.index = index
        self.retries = retries  # 0: each request is sent once
        self._handle: int | None = handle
        self._transfer_running = False
        self._turn = threading.Lock()
        self._port = port  # the board as listed when it was opened; None: unknown

    @property
    def device(self) -> str | None:
        """The board's device node, /dev/ttyACM0, as listed when it was opened."""
        return self._port.node if self._port else None

    @property
    def serial(self) -> str | None:
        """The board's USB serial number, as listed when it was opened."""
        return (self._port.serial or None) if self._port else None

    def _still_listed(self) -> bool:
        """False once the board is no longer listed as it was when opened (unplugged);
        True when that cannot be told."""
        return self._port is None or any(p.identity == self._port.identity for p in _ports.list_ports())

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

    def _call(self, function: str, *args, shared_code: int | Callable[[], int] = 6, retry: bool = True) -> None:
        """Calls a function that returns 1 on success, raising its error otherwise.

        With ``retry``, a request the board did not confirm (6) is sent again by the
        retry rule (errors.RETRY, zeb's too), and a final failure of a board no longer
        listed raises BoardGoneError."""
        def attempt() -> tuple[bool, int]:
            ok, code = self._call_on_handle(function, *args, shared_code=shared_code)
            return bool(ok), code
        self._retrying(function, attempt, retry)

    def _retrying(self, function: str, attempt: Callable[[], tuple[bool, int]], retry: bool = True) -> None:
        """Runs ``attempt`` (success, code) under the retry rule; raises the final error."""
        if not retry or self.retries <= 0:
            ok, code = attempt()
            if not ok:
                raise self._failed(function, code)
            return
        seen = Attempts(*answer_wait_of(self.device))
        patience, spacing = RETRY["patience_ms"] / 1000, RETRY["spacing_ms"] / 1000
        # Back before the board's shortest wait: it cannot have waited in vain.
        answer_wait = seen.wait_ms / 1000
        start = time.monotonic()
        while True:
            sent = time.monotonic()
            ok, code = attempt()
            back = time.monotonic()
            seen.sent += 1
            seen.elapsed = back - start
            if ok:
                return
            if code != NoAnswerError.code:
                raise self._failed(function, code)
            if back - sent < answer_wait:
                seen.refused += 1
            if seen.sent > self.retries and seen.elapsed >= patience:
                break
            time.sleep(max(0.0, sent + spacing - time.monotonic()))
        raise self._unconfirmed(function, seen)

    def _unconfirmed(self, function: str, seen: Attempts) -> NoAnswerError:
        """The error of a request the board did not confirm after ``seen``: BoardGoneError
        when the board is no longer listed."""
        if not self._still_listed():
            where = f" ({self.device})" if self.device else ""
            error: NoAnswerError = BoardGoneError(
                f"{function}: board {self.index}{where} was unplugged (error 6)", code=6, function=function)
        else:
            error = self._failed(function, NoAnswerError.code)
            error.args = (f"{error.args[0]}, {seen.words()}",)
        error.attempts = seen
        return error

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
        number = 0xFFFF

        def attempt() -> tuple[bool, int]:
            nonlocal number
            number, code = self._call_on_handle("ZebBoardID", shared_code=6)
            return number != 0xFFFF, code
        self._retrying("ZebBoardID", attempt)
        return number

    def read_word(self, address: int | str) -> int:
        """The word at ``address``: a number or a register name ("ssr", "CCR(1)")."""
        return self._read_word(_check_word_address(address))

    def _read_word(self, address: int, retry: bool = True) -> int:
        value = ctypes.c_uint16(0)
        self._call("ZebReadWord", address, ctypes.byref(value), retry=retry)
        return value.value

    def write_word(self, address: int | str, value: int) -> None:
        address = _check_word_address(address)
        value = _check_word("value", value)
        self._call("ZebWriteWord", address, value)

    def read_block(self, address: int | str, word_count: int) -> bytes:
        """``word_count`` words from ``address`` as 2 * word_count bytes, in host byte order."""
        address, word_count = _check_block(address, word_count)
        buffer = (ctypes.c_uint16 * word_count)()
        self._call("ZebReadData", address, word_count, buffer)
        return bytes(buffer)

    def write_block(self, address: int | str, data) -> None:
        """Writes a bytes-like object of whole words (host byte order) at ``address``."""
        raw = memoryview(data).cast("B")
        if len(raw) % 2:
            raise ValueError(f"block of {len(raw)} bytes: must be whole 16-bit words")
        address, word_count = _check_block(address, len(raw) // 2)
        buffer = (ctypes.c_uint16 * word_count).from_buffer_copy(raw)
        self._call("ZebWriteData", address, word_count, buffer)

    def read_words(self, address: int | str, word_count: int) -> tuple[int, ...]:
        """A block as a tuple of words."""
        return tuple(array.array("H", self.read_block(address, word_count)))

    def auto_transfer(self, period: int) -> "AutoTransfer":
        """The board's automatic transfer every ``period`` ms (8 to 800), as a context manager."""
        return AutoTransfer(self, period)

    def wait_for(self, address: int | str, value: int, mask: int = 0xFFFF, timeout: float = 1.0,
                 interval: float = 0.01) -> int:
        """Polls the word (an address or a register name) until ``word & mask == value``;
        returns the word.

        A failed read is tried again at the next interval. When the time runs out this
        raises TimeoutError carrying the last word read, or, when the board failed every
        read since the last success up to the end, that board error (BoardGoneError once
        the board is no longer listed).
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
                word = self._read_word(address, retry=False)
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
            if not isinstance(failure, BoardGoneError) and not self._still_listed():
                where = f" ({self.device})" if self.device else ""
                raise BoardGoneError(f"ZebReadWord: board {self.index}{where} was unplugged (error 6)",
                                     code=6, function="ZebReadWord") from failure
            raise failure
        shown = "nothing" if last_value is None else f"{last_value:#06x}"
        raise TimeoutError(f"board {self.index}: word {address:#05x} & {mask:#06x} did not become "
                           f"{value:#06x} within {timeout} s (last read {shown})", last_value)

    def record(self, areas: Iterable[str], period: int) -> Iterator[Sample]:
        """Samples the named areas and registers, as ``zeb record`` does, for as long as
        the caller iterates. Names are zeb's, in any case: areas (``ctl`` is control) and
        registers ("ssr", "CCR(1)"); each Sample carries zeb's spelling.

        control, di and drc come from the automatic transfer: a sample as each new
        snapshot is seen (the library keeps only the latest, so a new one is seen by its
        changed content), and an unchanged one again after a period and a half. Other
        areas and registers are block reads every ``period`` ms. A failed read loses that
        sample only (the timestamps show the gap); an area that fails for a second (or ten
        periods) raises the error, and no snapshot for 2 s (or twenty periods) raises
        NoAnswerError. The transfer, when one is needed, starts with the first sample and
        stops when the generator is closed.
        """
        names = list(areas)
        if not names:
            raise ValueError("record needs at least one area")
        sources: list[tuple[str, int, int]] = []  # (name, first byte address, words)
        for given in names:
            name = area_name(given) if isinstance(given, str) else None
            if name is not None:
                source = (name, *AREAS[name])
            elif isinstance(given, str) and register_name(given) is not None:
                source = (register_name(given), REGISTERS[register_name(given)], 1)
            else:
                raise ValueError(f"unknown area {given!r}: {_names_text()}")
            for other in sources:
                if source[1] < other[1] + 2 * other[2] and other[1] < source[1] + 2 * source[2]:
                    raise ValueError(f"{source[0]} overlaps {other[0]}: record each word once")
            sources.append(source)
        period = _check_period(period)
        self._h()
        return self._record(sources, period)

    def _record(self, sources: list[tuple[str, int, int]], period: int) -> Iterator[Sample]:
        snapshot_sources = [s for s in sources if s[0] in TRANSFER_AREAS]
        block_sources = [s for s in sources if s[0] not in TRANSFER_AREAS]
        transfer = self.auto_transfer(period) if snapshot_sources else None
        step = period / 1000.0
        # A read that fails costs that sample only; an area that keeps failing this long
        # ends the recording with the error.
        grace = max(1.0, 10 * step)
        first_snapshot_limit = max(2.0, 20 * step)
        silence = max(2.0, 50 * step)
        if transfer is not None:
            transfer.start()
        try:
            start = next_block = time.monotonic()
            previous: tuple[bytes, ...] | None = None
            previous_written = last_change = next_presence_check = start
            failing_since: dict[str, float] = {}
            while True:
                now = time.monotonic()
                if transfer is not None:
                    snapshot = transfer._latest()
                    now = time.monotonic()  # when the snapshot was seen
                    if snapshot is None:
                        if previous is None and now - start > first_snapshot_limit:
                            raise NoAnswerError(f"board {self.index}: no snapshot within {first_snapshot_limit:g} s "
                                                "of the start: the board sent none (error 6)",
                                                code=6, function="ZebReadDI")
                    else:
                        fresh = snapshot != previous
                        # An unchanged snapshot a period and a half on is the board sending
                        # the same data again.
                        if fresh or now - previous_written >= 1.5 * step:
                            utc = datetime.datetime.now(datetime.timezone.utc)
                            for name, address, count in snapshot_sources:
                                raw = snapshot[TRANSFER_AREAS.index(name)]
                                yield Sample(now, utc, name, address, tuple(array.array("H", raw))[:count])
                            previous_written = now
                            if fresh:
                                last_change = now
                            previous = snapshot
                    if now - last_change > silence and now >= next_presence_check:
                        next_presence_check = now + 1.0
                        if not self._still_listed():
                            raise self._unconfirmed("ZebReadDI", Attempts())
                if block_sources and now >= next_block:
                    for name, address, count in block_sources:
                        try:
                            words = self.read_words(address, count)
                        except NoAnswerError:
                            since = failing_since.setdefault(name, time.monotonic())
                            if time.monotonic() - since > grace:
                                raise
                            continue
                        failing_since.pop(name, None)
                        # A register recorded alone is a sample of the regs area that names it.
                        area, register = ("regs", name) if name in REGISTERS else (name, None)
                        yield Sample(time.monotonic(), datetime.datetime.now(datetime.timezone.utc),
                                     area, address, words, register)
                    next_block += step
                    if next_block < now:
                        next_block = now + step  # fell behind: no burst of catch-up reads
                wake = now + transfer.poll_wait(step) if transfer is not None else next_block
                if block_sources:
                    wake = min(wake, next_block)
                time.sleep(max(0.0, wake - time.monotonic()))
        finally:
            if transfer is not None and transfer.running and not self.closed:
                transfer.stop()


_SNAPSHOT_FUNCTIONS = ("ZebReadCTL", "ZebReadDI", "ZebReadDRC")  # in TRANSFER_AREAS' order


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
                self._read_area(function, buffer)
            except NoAnswerError:
                if self._first_snapshot_by is None or time.monotonic() > self._first_snapshot_by:
                    raise
                time.sleep(0.001)
                continue
            self._first_snapshot_by = None
            return bytes(buffer)

    def poll_wait(self, step: float) -> float:
        """How long record() waits before looking for the next snapshot: several times a
        period, so that each is stamped close to its arrival."""
        return min(max(step / 8, 0.001), 0.02)

    def _read_area(self, function: str, buffer) -> None:
        # No snapshot yet (6), or no transfer running on the board (8): never sent again.
        self.board._call(function, buffer, shared_code=lambda: 6 if self.board._transfer_running else 8,
                         retry=False)

    def _latest(self) -> tuple[bytes, bytes, bytes] | None:
        """The three areas of the latest snapshot, all from the same one; None until the
        first has arrived. The areas are copied one after the other, and a snapshot
        arriving in between would mix two: two equal copies in a row come from one."""
        buffer = (ctypes.c_uint8 * AREA_BYTES)()

        def read() -> tuple[bytes, bytes, bytes] | None:
            areas = []
            for function in _SNAPSHOT_FUNCTIONS:
                try:
                    self._read_area(function, buffer)
                except NoAnswerError:
                    return None
                areas.append(bytes(buffer))
            return tuple(areas)
        previous = read()
        for _ in range(8):
            if previous is None:
                return None
            again = read()
            if again == previous:
                return again
            previous = again
        return previous

    def ctl(self) -> bytes:
        return self._snapshot("ZebReadCTL")

    def di(self) -> bytes:
        return self._snapshot("ZebReadDI")

    def drc(self) -> bytes:
        return self._snapshot("ZebReadDRC")
