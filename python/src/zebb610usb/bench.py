"""A board that a bench keeps for a whole session: released when it is unplugged,
opened again when it comes back, and a memory image to put it back in a known state.

    board = BenchBoard("ZEB6100000")     # an index, a USB serial number or a device node
    image = read_image(board)            # the words a test may change
    ...
    restore_image(board, image)
"""
from __future__ import annotations

import array
import ctypes
import re
import threading
from typing import Iterable

import time

from . import _native, _ports, ports
from .board import AREAS, LAST_WORD_ADDRESS, REGISTERS, RETRIES, Board
from .editor import EditorBoard, instead_of
from .errors import BoardGoneError, NoAnswerError, NoBoardError, PortError, ZebError, error_for

SCR, SSR = REGISTERS["SCR"], REGISTERS["SSR"]
SCR_RUN, SSR_RUN = 0x0001, 0x0080
BOARD_ID = LAST_WORD_ADDRESS
# Registers the host sets up; SSR and CCR(1) to CCR(3) are the chip's to change.
WRITABLE_REGISTERS = ("BCR", "C1CR", "C2CR", "HPR", "INT0R", "INT1R")
AREAS_END = AREAS["regs"][0]  # Control, Do, Di, C1 to C7 and DRC: 000h up to here
REGISTERS_END = AREAS["regs"][0] + 2 * AREAS["regs"][1]


class BenchBoard(Board):
    """A Board that follows one physical board, found by ``selector``: an index, a USB serial
    number, or a device node (or a link to one, such as /dev/zeb610-SERIAL).

    When a call fails and the board is no longer attached as it was, the handle is
    released at once (the port is not held while the board is away); when the board is
    back, re-enumerated at whatever index and device node, the next call opens it again.
    A call that finds the board away raises BoardGoneError (a NoAnswerError, so
    ``wait_for`` and ``record`` ride over it until it is back). ``wait_for`` waits
    ``timeout`` seconds unless told otherwise.
    """

    def __init__(self, selector: str, timeout: float = 1.0):
        port = _ports.find(selector)
        if port is None:
            attached = _ports.list_ports()
            raise NoBoardError(f"no board {selector!r} among the {len(attached)} attached "
                               f"({', '.join(p.serial or p.node for p in attached) or 'none'})",
                               code=1, function="ZebOpenHandle")
        self.selector = selector
        self.timeout = timeout
        self.port = port
        self.reopened = 0            # how many times the board came back
        self._lock = threading.RLock()
        self._away = False
        super().__init__(port.index, self._open(port))

    def __repr__(self) -> str:
        state = "away" if self._away else "closed" if self._handle is None else "open"
        return f"<zebb610usb.BenchBoard {self.name} at {self.port.node} {state}>"

    @property
    def name(self) -> str:
        return self.port.serial or self.port.node

    def _open(self, port: _ports.Port) -> int:
        handle, code = _native.call("ZebOpenHandle", port.index)
        if handle in (-1, 0):
            raise error_for(code, "ZebOpenHandle", f"board {port.serial or port.node}")
        return handle

    def _locate(self) -> _ports.Port | None:
        ports = _ports.list_ports()
        if self.port.serial:
            return next((p for p in ports if p.serial == self.port.serial), None)
        return next((p for p in ports if p.node == self.port.node), None)

    def _attached_as_before(self) -> bool:
        return any(p.identity == self.port.identity for p in _ports.list_ports())

    def _still_listed(self) -> bool:
        return self._attached_as_before()

    def _release(self) -> None:
        handle, self._handle = self._handle, None
        self._away, self._transfer_running = True, False
        if handle is not None:
            with self._turn:  # not while a call of another thread is on the handle
                _native.call("ZebCloseHandle", handle, shared_code=4)  # closes without a word

    def _reopen(self) -> None:
        port = self._locate()
        if port is None:
            raise BoardGoneError(f"board {self.name}: unplugged and not back", code=6,
                                 function="ZebOpenHandle")
        self._handle = self._open(port)
        self.port, self.index, self._away = port, port.index, False
        self.reopened += 1

    def check(self) -> bool:
        """Releases the handle of a board that went away, opens the board again when it
        is back; True when it is open now."""
        with self._lock:
            if self._handle is not None and not self._attached_as_before():
                self._release()
            if self._away:
                try:
                    self._reopen()
                except NoAnswerError:
                    return False
            return self._handle is not None

    def _h(self) -> int:
        with self._lock:
            if self._away:
                self._reopen()
            return super()._h()

    def _call(self, function: str, *args, **kwargs) -> None:
        try:
            return super()._call(function, *args, **kwargs)
        except NoAnswerError:
            with self._lock:
                if self._away or self._handle is None or self._attached_as_before():
                    raise  # a board that did not answer, not one that went away
                self._release()
        # Away and perhaps already back: the call goes to the board as it is now.
        return super()._call(function, *args, **kwargs)

    def close(self) -> None:
        with self._lock:
            self._away = False
            super().close()

    def wait_for(self, address: int, value: int, mask: int = 0xFFFF, timeout: float | None = None,
                 interval: float = 0.01) -> int:
        return super().wait_for(address, value, mask, self.timeout if timeout is None else timeout,
                                interval)

    def peek_words(self, address: int, count: int) -> tuple[int, ...] | None:
        """A block read for a background observer: None instead of an error, and never
        a release or a reopen."""
        buffer = (ctypes.c_uint16 * count)()
        with self._turn:  # the library serves one call per handle at a time
            handle = self._handle
            if handle is None:
                return None
            ok, _ = _native.call("ZebReadData", handle, address, count, buffer, shared_code=6)
        return tuple(buffer) if ok else None


def open_bench_board(selector: str, timeout: float = 1.0) -> "BenchBoard | EditorBenchBoard":
    """BenchBoard(selector); while the editor holds that board, the board through the
    editor instead (an EditorBenchBoard; a ThroughEditorWarning says so)."""
    try:
        return BenchBoard(selector, timeout=timeout)
    except PortError as error:
        port = _ports.find(selector)
        if error.code != 2 or port is None:
            raise
        busy = ports.open_error(port.index, "ZebOpenHandle")
        if not isinstance(busy, ports.PortBusyError):
            raise

        def make(editor, index, **kwargs):
            return EditorBenchBoard(selector, timeout, editor, index, **kwargs)
        return instead_of(busy, RETRIES, make)


class EditorBenchBoard(EditorBoard):
    """A bench board that the editor holds, reached through its socket, with BenchBoard's
    additions. A request that fails while the editor's link is down (the board unplugged
    or power-cycled) waits up to LINK_WAIT seconds for the editor to have the board
    again and is sent once more, so that a test rides over a power cycle as on a
    BenchBoard. When the editor closes, calls raise EditorClosedError."""

    LINK_WAIT = 15.0

    def __init__(self, selector: str, timeout: float, editor, index: int, **kwargs):
        super().__init__(editor, index, **kwargs)
        self.selector = selector
        self.timeout = timeout
        self.port = self._port
        self.reopened = 0

    @property
    def name(self) -> str:
        return self.port.serial or self.port.node

    def check(self) -> bool:
        """Whether the editor still serves the board; follows the board's port when it
        was plugged in again (re-enumerated, the editor opened it afresh)."""
        if self.closed:
            return False
        ports_now = _ports.list_ports()
        if not any(p.identity == self.port.identity for p in ports_now):
            found = next((p for p in ports_now if self.port.serial and p.serial == self.port.serial), None)
            if found is not None:
                self.port = self._port = found
                self.index = found.index
                self.reopened += 1
        return True

    def _request(self, cmd: str, retry: bool = True, **args):
        try:
            return super()._request(cmd, retry, **args)
        except NoAnswerError:
            if not self._wait_for_link():
                raise
        return super()._request(cmd, retry, **args)

    def _wait_for_link(self) -> bool:
        """Whether the link was down and is live again."""
        deadline = time.monotonic() + self.LINK_WAIT
        was_down = False
        while True:
            link = self.editor.info().get("link")
            if link == "live":
                return was_down
            was_down = True
            if time.monotonic() > deadline:
                return False
            time.sleep(0.1)

    def wait_for(self, address: int, value: int, mask: int = 0xFFFF, timeout: float | None = None,
                 interval: float = 0.01) -> int:
        return super().wait_for(address, value, mask, self.timeout if timeout is None else timeout,
                                interval)

    def peek_words(self, address: int, count: int) -> tuple[int, ...] | None:
        """A block read for a background observer: None instead of an error."""
        try:
            return self.read_words(address, count)
        except (ZebError, ValueError):
            return None


# Images: {byte address: word}. As text, one line per eight words: "ADDR: W W W ...",
# hex; blank lines and "#" comments are skipped. A memory dump is a valid image.

def read_image(board: Board) -> dict[int, int]:
    """The areas (000h to 57Fh), the eleven registers and F02h."""
    words = board.read_words(0x000, AREAS_END // 2) + board.read_words(AREAS_END, AREAS["regs"][1])
    image = {2 * k: w for k, w in enumerate(words)}
    image[BOARD_ID] = board.read_word(BOARD_ID)
    return image


def restore_image(board: Board, image: dict[int, int]) -> None:
    """Writes the image back: the network stopped first so that Di and DRC keep what is
    written, then the areas, the registers the host sets up, and SCR last (starting the
    network again when the image has it running). Words the chip keeps for itself (SSR,
    CCR(1) to CCR(3), F02h) are left alone."""
    if getattr(board, "_transfer_running", False):
        board.auto_transfer(8).stop()
    scr = image.get(SCR)
    board.write_word(SCR, (board.read_word(SCR) if scr is None else scr) & ~SCR_RUN & 0xFFFF)
    # Di and C1 to C7 take writes once the network has stopped (the editor refuses them
    # while it runs).
    board.wait_for(SSR, 0, mask=SSR_RUN, timeout=getattr(board, "timeout", 1.0))
    for start, words in _runs(a for a in sorted(image) if a < AREAS_END):
        board.write_block(start, _pack(image[a] for a in words))
    for name in WRITABLE_REGISTERS:
        address = REGISTERS[name]
        if address in image:
            board.write_word(address, image[address])
    if scr is not None:
        board.write_word(SCR, scr)
        if scr & SCR_RUN:
            board.wait_for(SSR, SSR_RUN, mask=SSR_RUN, timeout=getattr(board, "timeout", 1.0))


def _runs(addresses: Iterable[int]):
    run: list[int] = []
    for a in addresses:
        if run and a != run[-1] + 2:
            yield run[0], run
            run = []
        run.append(a)
    if run:
        yield run[0], run


def _pack(words: Iterable[int]) -> bytes:
    return array.array("H", words).tobytes()


def format_image(image: dict[int, int]) -> str:
    lines = []
    for start, run in _runs(sorted(image)):
        for k in range(0, len(run), 8):
            chunk = run[k:k + 8]
            lines.append(f"{chunk[0]:03X}: " + " ".join(f"{image[a]:04X}" for a in chunk))
    return "\n".join(lines) + "\n"


_LINE = re.compile(r"^\s*([0-9A-Fa-f]+)h?\s*:\s*((?:[0-9A-Fa-f]{1,4}\s*)+)$")


def parse_image(text: str) -> dict[int, int]:
    image: dict[int, int] = {}
    for number, line in enumerate(text.splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        match = _LINE.match(line)
        address = int(match.group(1), 16) if match else -1
        if not match or address % 2 or address > BOARD_ID:
            raise ValueError(f"image line {number}: expected 'ADDR: WORD ...' with an even "
                             f"address up to F02, not {line!r}")
        for k, word in enumerate(match.group(2).split()):
            if address + 2 * k > BOARD_ID:
                raise ValueError(f"image line {number}: runs past F02")
            image[address + 2 * k] = int(word, 16)
    return image


def describe_registers(image: dict[int, int]) -> str:
    return "  ".join(f"{name}={image[a]:04X}" for name, a in REGISTERS.items() if a in image)

