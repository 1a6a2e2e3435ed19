"""Driving a running emulator (zeb-sim-run) through its control channel.

zeb-sim-run puts the path of its control socket in ZEB_SIM_CONTROL for the command it
runs. ``SimControl`` speaks the line protocol on it (described in sim/README.md);
``SimBoard`` is one emulated board, found by its USB serial number so that it stays the
same board across an unplug and replug (which give it a new index).
"""
from __future__ import annotations

import contextlib
import os
import socket
import threading
from dataclasses import dataclass
from typing import Iterable, Iterator

ENV_VARIABLE = "ZEB_SIM_CONTROL"

# The emulator's faults by name (the emulator has the last word on which it knows).
FAULTS = ("no-answer", "late-answer", "bad-status", "extra-data-byte", "split-answer",
          "leading-garbage", "bad-end-byte", "unknown-frame-first", "short-snapshot",
          "stray-snapshot")

SCR = 0x580

# The link's commands by code, as a trace names them.
COMMANDS = {0x01: "read word", 0x11: "write word", 0x21: "read block", 0x22: "write block",
            0xA0: "snapshot", 0xB0: "start transfer", 0xC0: "stop transfer"}
STATUS_DONE = 0x01


class SimError(RuntimeError):
    """The emulator refused a request, or its control channel cannot be reached."""


@dataclass(frozen=True)
class Chunk:
    """Bytes that crossed a board's link in one piece, as the emulator saw them."""
    board: int         # the emulator's board index
    sequence: int
    monotonic: float   # CLOCK_MONOTONIC seconds, the clock of time.monotonic()
    to_host: bool      # False: the board received it; True: the board sent it
    data: bytes


@dataclass(frozen=True)
class Frame:
    """A frame found in a byte stream: 02h, command, length (2 bytes), payload, 03h."""
    monotonic: float   # when its last byte crossed
    command: int
    payload: bytes

    @property
    def address(self) -> int | None:
        """The word address of a word or block request."""
        if self.command in (0x01, 0x11, 0x21, 0x22) and len(self.payload) >= 2:
            return int.from_bytes(self.payload[:2], "big")
        return None

    @property
    def value(self) -> int | None:
        """The word a word write carries."""
        if self.command == 0x11 and len(self.payload) == 4:
            return int.from_bytes(self.payload[2:4], "big")
        return None

    def describe(self, answer: bool, names: dict[int, str] | None = None) -> str:
        """The frame in words: a request ("write word 0x080 = 0x1234") or, with
        ``answer``, the board's answer to one ("write word: done"). ``names`` maps
        addresses to register names shown beside them."""
        name = COMMANDS.get(self.command, f"command {self.command:02X}h")
        p = self.payload
        if self.command == 0xA0:
            return f"snapshot, {len(p)} bytes"
        if answer:
            if not p:
                return f"{name}: answer without a status"
            if p[0] != STATUS_DONE:
                return f"{name}: refused (status {p[0]})"
            if self.command == 0x01 and len(p) == 3:
                return f"{name}: done, 0x{int.from_bytes(p[1:3], 'big'):04X}"
            if self.command == 0x21:
                return f"{name}: done, {len(p) - 1} bytes"
            return f"{name}: done"
        where = ""
        if self.address is not None:
            where = f" 0x{self.address:03X}"
            if names and self.address in names:
                where += f" ({names[self.address]})"
        count = int.from_bytes(p[2:4], "big") if len(p) >= 4 else None
        if self.command == 0x01 and len(p) == 2:
            return f"{name}{where}"
        if self.command == 0x11 and len(p) == 4:
            return f"{name}{where} = 0x{self.value:04X}"
        if self.command in (0x21, 0x22) and count is not None:
            return f"{name}{where}, {count} bytes"
        if self.command == 0xB0 and len(p) == 2:
            return f"{name}, period {int.from_bytes(p, 'big')} ms"
        if self.command == 0xC0 and not p:
            return name
        return f"{name}, {len(p)} bytes (not a request the board takes)"

    def hex(self) -> str:
        length = len(self.payload).to_bytes(2, "big")
        return bytes([0x02, self.command]).hex(" ") + " " + length.hex(" ") + \
            (" " + self.payload.hex(" ") if self.payload else "") + " 03"


def frames_in(chunks: Iterable[Chunk]) -> list[Frame]:
    """The complete frames in a run of chunks of one direction. Bytes outside a frame
    (and a frame whose end byte is wrong) are skipped, as the receivers do."""
    stream = bytearray()
    times: list[float] = []
    frames: list[Frame] = []
    for chunk in chunks:
        stream += chunk.data
        times += [chunk.monotonic] * len(chunk.data)
    at = 0
    while True:
        at = stream.find(0x02, at)
        if at < 0 or len(stream) - at < 4:
            break
        length = int.from_bytes(stream[at + 2:at + 4], "big")
        end = at + 4 + length
        if end >= len(stream):
            break
        if stream[end] != 0x03:
            at += 1
            continue
        frames.append(Frame(times[end], stream[at + 1], bytes(stream[at + 4:end])))
        at = end + 1
    return frames


class SimControl:
    """A connection to the emulator's control channel. Thread-safe."""

    def __init__(self, path: str | None = None):
        path = path or os.environ.get(ENV_VARIABLE)
        if not path:
            raise SimError(f"no emulator control channel: {ENV_VARIABLE} is not set "
                           "(run under zeb-sim-run)")
        self.path = path
        self._lock = threading.Lock()
        self._socket: socket.socket | None = None
        self._reader = None

    def close(self) -> None:
        with self._lock:
            self._drop()

    def _drop(self) -> None:
        if self._socket is not None:
            self._reader.close()
            self._socket.close()
        self._socket = self._reader = None

    def request(self, *words) -> list[str]:
        """Sends one request; returns the words after "ok", raises SimError on "error"."""
        line = " ".join(str(w) for w in words)
        if "\n" in line:
            raise ValueError("a request is one line")
        with self._lock:
            try:
                if self._socket is None:
                    self._socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    self._socket.connect(self.path)
                    self._reader = self._socket.makefile("rb")
                self._socket.sendall(line.encode() + b"\n")
                reply = self._reader.readline().decode().rstrip("\n")
            except OSError as error:
                self._drop()
                raise SimError(f"emulator control channel {self.path}: {error}") from error
            if not reply:
                self._drop()
                raise SimError(f"emulator control channel {self.path}: closed")
        status, _, rest = reply.partition(" ")
        if status != "ok":
            raise SimError(f"emulator: {rest or reply} (request: {line})")
        return rest.split()

    def board_count(self) -> int:
        return int(self.request("boards")[0])

    def info(self, index: int) -> dict[str, str]:
        return dict(word.split("=", 1) for word in self.request("info", index))

    def plug(self) -> int:
        """Plugs in a new board; returns its index."""
        return int(self.request("plug")[0])

    def boards(self, serial: str) -> list[int]:
        """Indices that ever had this serial number, oldest first (the last one is the
        current board when it is plugged)."""
        return [i for i in range(self.board_count()) if self.info(i)["serial"] == serial]


class SimBoard:
    """One emulated board, by its serial number, behind the library's back."""

    def __init__(self, control: SimControl, serial: str):
        self.control = control
        self.serial = serial
        # Where chunks() and the frame lists start when not told: set to the start of
        # the test by the zeb_sim fixture.
        self.origin: dict[int, int] | None = None
        self._index: int | None = None

    def __repr__(self) -> str:
        return f"<zebb610usb.sim.SimBoard {self.serial}>"

    @property
    def index(self) -> int:
        """The emulator's index of the board now (a replug gives a new one)."""
        info = None if self._index is None else self.control.info(self._index)
        if info is None or info["serial"] != self.serial or info["plugged"] != "1":
            indices = self.control.boards(self.serial)
            if not indices:
                raise SimError(f"the emulator has no board {self.serial}")
            self._index = indices[-1]
        return self._index

    def indices(self) -> list[int]:
        return self.control.boards(self.serial)

    # Chip words, without a frame on the link.
    def read_words(self, address: int, count: int) -> tuple[int, ...]:
        return tuple(int(w, 16) for w in self.control.request("read", self.index, hex(address), count))

    def read_word(self, address: int) -> int:
        return self.read_words(address, 1)[0]

    def write_words(self, address: int, words: Iterable[int]) -> None:
        self.control.request("write", self.index, hex(address), *(hex(w) for w in words))

    def write_word(self, address: int, value: int) -> None:
        self.write_words(address, [value])

    # The field network.
    def start_network(self) -> None:
        self.control.request("network", self.index, "start")

    def stop_network(self) -> None:
        self.control.request("network", self.index, "stop")

    @property
    def network_running(self) -> bool:
        return bool(self.read_word(SCR) & 1)

    # Faults.
    def inject(self, fault: str, count: int = 1, delay_ms: int | None = None) -> None:
        """Applies ``fault`` (one of FAULTS) to the next ``count`` answers (-1: all of
        them until clear_faults()). ``delay_ms`` sets how late a late answer is. The
        emulator refuses a fault it does not know with SimError."""
        words = ["fault", self.index, fault, count]
        if delay_ms is not None:
            words.append(delay_ms)
        self.control.request(*words)

    @contextlib.contextmanager
    def fault(self, fault: str, count: int = -1, delay_ms: int | None = None) -> Iterator[None]:
        """The fault for the duration of a ``with`` block (every answer by default)."""
        self.inject(fault, count, delay_ms)
        try:
            yield
        finally:
            self.clear_faults()

    def no_answer(self, count: int = 1) -> None:
        self.inject("no-answer", count)

    def late_answer(self, count: int = 1, delay_ms: int | None = None) -> None:
        self.inject("late-answer", count, delay_ms)

    def bad_status(self, count: int = 1) -> None:
        self.inject("bad-status", count)

    def split_frames(self, count: int = 1) -> None:
        self.inject("split-answer", count)

    def clear_faults(self) -> None:
        self.control.request("clear", self.index)

    # The cable.
    def unplug(self) -> None:
        self.control.request("unplug", self.index)

    def replug(self) -> int:
        """Unplugs the board if needed and plugs it in again, power-cycled (fresh
        memory, same serial); returns its new index."""
        self._index = int(self.control.request("replug", self.index)[0])
        return self._index

    @property
    def plugged(self) -> bool:
        indices = self.indices()
        return bool(indices) and self.control.info(indices[-1])["plugged"] == "1"

    # The link.
    def chunks(self, after: dict[int, int] | None = None) -> list[Chunk]:
        """What crossed the link, over every index the board had, oldest first.
        ``after`` maps an index to the last sequence number not wanted (see mark());
        by default ``origin``."""
        after = self.origin if after is None else after
        found: list[Chunk] = []
        for index in self.indices():
            for word in self.control.request("frames", index, (after or {}).get(index, 0)):
                sequence, when, direction, data = word.split(":")
                found.append(Chunk(index, int(sequence), float(when), direction == "tx", bytes.fromhex(data)))
        return sorted(found, key=lambda c: c.monotonic)

    def mark(self) -> dict[int, int]:
        """A point in the link's record: chunks(mark) and received_frames(mark) give
        what came after it."""
        return {index: int(self.control.info(index)["trace"]) for index in self.indices()}

    def received_frames(self, after: dict[int, int] | None = None) -> list[Frame]:
        """The frames the board received (requests), oldest first."""
        return self._frames(after, to_host=False)

    def sent_frames(self, after: dict[int, int] | None = None) -> list[Frame]:
        """The frames the board sent (answers and snapshots), oldest first."""
        return self._frames(after, to_host=True)

    def _frames(self, after, to_host: bool) -> list[Frame]:
        chunks = [c for c in self.chunks(after) if c.to_host == to_host]
        # Each plugging of the board is a stream of its own.
        frames = [f for index in sorted({c.board for c in chunks})
                  for f in frames_in(c for c in chunks if c.board == index)]
        return sorted(frames, key=lambda f: f.monotonic)
