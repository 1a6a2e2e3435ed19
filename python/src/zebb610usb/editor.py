"""The editor's local socket: while the editor ZEBeditor610J holds board 0, scripts reach
the board through it (editor/README.md, "Scripts beside the editor").

    with zebb610usb.editor.connect() as editor:    # the editor of board 0
        print(editor.info()["link"])
        editor.set(0x080, 0x1234)
        print(editor.get(0x080).value)

``zebb610usb.open()`` goes through the editor by itself when the editor holds the board:
the board object it gives (an ``EditorBoard``) has the API of ``Board``.

One JSON object per line each way. Answers carry the request's id; events (after
``subscribe``) come between them and are kept until ``events()`` takes them. The socket
is used only from a folder that is the user's own and that no one else may enter, and only
when the editor at its other end runs as this user.
"""
from __future__ import annotations

import array
import collections
import itertools
import json
import os
import select
import socket
import stat
import struct
import threading
import time
import warnings
from typing import Any, Iterable, Iterator, NamedTuple

from . import _ports
from .ports import PortBusyError
from .board import (RETRIES, TRANSFER_AREAS, Board, _address, _check_block, _check_period,
                    _check_word, _check_word_address)
from .errors import (ArgumentError, EditorClosedError, EditorError, NoAnswerError, NoEditorError,
                     TransferRunningError, TransferStoppedError, ZebError)

LINE_LIMIT = 65536          # bytes of one line, its LF included, each way
TIMEOUT = 10.0              # seconds for connecting and for each answer, by default
_SLICE = 0.05               # a reader gives the others a turn this often


class ThroughEditorWarning(UserWarning):
    """open() reached the board through the editor that holds it, not directly."""


def socket_path(serial: str | None = None) -> str:
    """The path of the socket the editor of the board with USB serial number ``serial``
    serves. None: board 0 as attached now (the editor holds board 0); a board without a
    serial number has the socket of ``board0``."""
    if serial is None:
        listed = _ports.list_ports()
        serial = listed[0].serial if listed else ""
    return _ports.editor_socket(serial)


def _folder_problem(folder: str, uid: int) -> str | None:
    """Why ``folder`` must not hold the editor's socket, in words; None when it may. The
    rules of the editor and zeb (zeb::socket_folder_problem): the folder exists, is a
    folder and not a link to one, belongs to ``uid`` and lets no one else in. A missing
    folder gives "" (no editor serves there)."""
    try:
        info = os.lstat(folder)
    except FileNotFoundError:
        return ""
    if not stat.S_ISDIR(info.st_mode):
        return f"{folder} is not a folder (a link or a file)"
    if info.st_uid != uid:
        return f"{folder} belongs to user {info.st_uid}, not to this user ({uid})"
    if info.st_mode & 0o077:
        return f"{folder} may be entered by others (mode {stat.S_IMODE(info.st_mode):04o}, not 0700)"
    return None


def check_folder(path: str) -> None:
    """Raises EditorError unless the socket's folder is a folder of this user's that no
    one else may enter (the editor makes it with mode 0700)."""
    problem = _folder_problem(os.path.dirname(os.path.abspath(path)), os.getuid())
    if problem == "":
        raise NoEditorError(f"no editor serves {path}: its folder does not exist")
    if problem is not None:
        raise EditorError(f"{problem}: its socket {path} is not used")


def connect(serial: str | None = None, path: str | None = None, timeout: float = TIMEOUT) -> "Editor":
    """Connects to the editor of the board with USB serial number ``serial`` (None: board
    0 as attached now), or to the socket at ``path``. ``timeout`` bounds the connection
    and each answer. Raises NoEditorError when no editor serves there, EditorError for a
    socket that is not safe to use."""
    if serial is not None and path is not None:
        raise ValueError("give serial or path, not both")
    if timeout <= 0:
        raise ValueError(f"timeout {timeout}: must be positive")
    if path is None:
        path = socket_path(serial)
    check_folder(path)
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        sock.settimeout(timeout)
        try:
            sock.connect(path)
        except (FileNotFoundError, ConnectionRefusedError) as error:
            raise NoEditorError(f"no editor serves {path} ({error.strerror})") from None
        except OSError as error:
            raise NoEditorError(f"cannot connect to the editor at {path}: {error}") from None
        pid = _check_peer(sock, path)
    except BaseException:
        sock.close()
        raise
    return Editor(sock, path, timeout, pid)


def _check_peer(sock: socket.socket, path: str) -> int | None:
    """The pid at the other end, after checking that it runs as this user."""
    if not hasattr(socket, "SO_PEERCRED"):
        return None
    pid, uid, _gid = struct.unpack("3i", sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED,
                                                         struct.calcsize("3i")))
    if uid != os.getuid():
        raise EditorError(f"the program serving {path} runs as user {uid}, not as this user: not used")
    return pid


class Word(NamedTuple):
    address: int
    value: int
    age_ms: int       # since the editor's poll that read it; 0 for a read from the board
    source: str       # "poll" (below 800h) or "board"


class Block(NamedTuple):
    address: int
    area: str | None  # the area the block is exactly, else None
    words: tuple[int, ...]
    age_ms: int
    source: str


class Snapshot(NamedTuple):
    period: int                       # ms between the editor's polls
    age_ms: int
    areas: dict[str, tuple[int, ...]]  # control, di, drc: their words from one poll


_ERRORS = {"usage": ArgumentError, "refused": NoAnswerError, "failure": NoAnswerError}


def error_from(cmd: str, error: dict) -> ZebError:
    """The exception for the editor's answer ``error`` to ``cmd``, with the editor's own
    message: usage -> ArgumentError (a ValueError), refused and failure -> NoAnswerError
    (the request was not confirmed: refused by the editor's rules, or by the board).
    ``editor_code`` keeps the editor's code."""
    code = str(error.get("code"))
    message = str(error.get("message") or f"the editor refused {cmd} ({code})")
    cls = _ERRORS.get(code, ZebError)
    exception = cls(message, code=cls.code if cls is not ZebError else None, function=cmd)
    exception.editor_code = code
    return exception


class Editor:
    """A connection to the editor's socket, from connect(). Use it in a ``with`` block.

    Threads may share it: each request waits for its own answer, and events that arrive
    meanwhile are kept for ``events()``."""

    def __init__(self, sock: socket.socket, path: str, timeout: float = TIMEOUT, pid: int | None = None):
        self.path = path
        self.timeout = timeout
        self.pid = pid                 # the editor's process, when the system tells it
        self._sock: socket.socket | None = sock
        self._ids = itertools.count(1)
        self._send_lock = threading.Lock()
        self._read_lock = threading.Lock()
        self._buffer = b""
        self._waiting: set[int] = set()  # ids of requests waiting for answers (read lock)
        self._answers: dict[Any, dict] = {}
        self._events: collections.deque = collections.deque()
        self._gone: str | None = None  # why the connection ended

    def __repr__(self) -> str:
        return f"<zebb610usb.editor.Editor {self.path} {'closed' if self.closed else 'open'}>"

    def __enter__(self) -> "Editor":
        return self

    def __exit__(self, *exc_info) -> None:
        self.close()

    @property
    def closed(self) -> bool:
        return self._sock is None or self._gone is not None

    def close(self) -> None:
        with self._send_lock, self._read_lock:
            if self._sock is not None:
                self._sock.close()
                self._sock = None
            self._gone = self._gone or _CLOSED_HERE

    # The exchange.

    def request(self, cmd: str, **args) -> Any:
        """Sends ``cmd`` with ``args`` and returns the answer's result, or raises the
        editor's error (error_from). A request longer than the editor takes is refused
        here with ValueError."""
        number = next(self._ids)
        message = {"id": number, "cmd": cmd}
        if args:
            message["args"] = args
        line = json.dumps(message, ensure_ascii=False, separators=(",", ":")).encode() + b"\n"
        if len(line) > LINE_LIMIT:
            raise ValueError(f"{cmd}: the request takes {len(line)} bytes, more than the "
                             f"{LINE_LIMIT} of a line the editor reads")
        with self._read_lock:
            self._waiting.add(number)
        try:
            self._send(line)
            answer = self._answer(number, cmd)
        finally:
            with self._read_lock:
                self._waiting.discard(number)
        if answer.get("ok") is True:
            return answer.get("result")
        raise error_from(cmd, answer.get("error") or {})

    def _closed_error(self) -> EditorClosedError:
        return EditorClosedError(f"the connection to the editor at {self.path} has ended: {self._gone}")

    def _send(self, line: bytes) -> None:
        with self._send_lock:
            if self._sock is None or self._gone is not None:
                raise self._closed_error()
            try:
                self._sock.sendall(line, getattr(socket, "MSG_NOSIGNAL", 0))
            except socket.timeout:
                raise NoAnswerError(f"the editor at {self.path} took no request for {self.timeout:g} s",
                                    code=6, function="editor") from None
            except OSError as error:
                self._gone = f"sending failed: {error.strerror or error}"
                raise self._closed_error() from None

    def _answer(self, number: int, cmd: str) -> dict:
        deadline = time.monotonic() + self.timeout
        while True:
            with self._read_lock:
                if number in self._answers:
                    return self._answers.pop(number)
                if self._gone is not None:
                    raise self._closed_error()
                left = deadline - time.monotonic()
                if left <= 0:
                    raise NoAnswerError(f"{cmd}: the editor at {self.path} did not answer within "
                                        f"{self.timeout:g} s", code=6, function=cmd)
                self._pump(min(left, _SLICE))

    def _pump(self, wait: float) -> None:
        """Reads what arrives within ``wait`` seconds and files it: answers by id, events
        in order. Called with the read lock held."""
        sock = self._sock
        if sock is None:
            return
        try:
            readable, _, _ = select.select([sock], [], [], max(wait, 0.0))
            if not readable:
                return
            data = sock.recv(LINE_LIMIT)
        except OSError as error:
            self._gone = f"reading failed: {error.strerror or error}"
            return
        if not data:
            self._gone = "the editor closed it"
            return
        self._buffer += data
        *lines, self._buffer = self._buffer.split(b"\n")
        if len(self._buffer) >= LINE_LIMIT:
            self._gone = f"the editor sent a line longer than {LINE_LIMIT} bytes"
            return
        for line in lines:
            self._file(line.removesuffix(b"\r"))

    def _file(self, line: bytes) -> None:
        try:
            message = json.loads(line)
        except ValueError:
            message = None
        if not isinstance(message, dict):
            self._gone = f"the editor sent a line that is not a JSON object: {line[:80]!r}"
            return
        if "event" in message and "id" not in message:
            self._events.append(message)
            return
        number = message.get("id")
        if number is None and self._waiting:
            number = min(self._waiting)  # an answer to a line it could not read
        if number in self._waiting:
            self._answers[number] = message
        # An answer nobody waits for any more (its request timed out) is dropped.

    def events(self, timeout: float | None = None) -> Iterator[dict]:
        """The events (after ``subscribe``) as they arrive, those that came while waiting
        for answers first; the iteration ends when ``timeout`` seconds have passed (None:
        never) and raises EditorClosedError when the editor closes."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            with self._read_lock:
                if self._events:
                    event = self._events.popleft()
                else:
                    event = None
                    if self._gone is not None:
                        raise self._closed_error()
                    left = _SLICE if deadline is None else min(deadline - time.monotonic(), _SLICE)
                    if left <= 0:
                        return
                    self._pump(left)
            if event is not None:
                yield event

    # The commands.

    def commands(self) -> list[dict]:
        """The editor's commands: [{"cmd", "args", "summary"}, ...]."""
        return self.request("commands")["commands"]

    def info(self) -> dict:
        """board, serial, link ("live", "silent", "gone"), network ("RUN", "STOP"), period
        (ms between polls), versions."""
        return self.request("info")

    def get(self, address: int | str) -> Word:
        """One word; ``address`` a number or a register name."""
        result = self.request("get", **_where(address))
        return Word(result["address"], result["value"], result["age_ms"], result["source"])

    def get_block(self, address: int | str, count: int) -> Block:
        """``count`` words (1 to 1024) from ``address`` on."""
        return _block(self.request("get", **_where(address), count=count))

    def area(self, name: str) -> Block:
        """A whole area by name ("di", "ctl")."""
        return _block(self.request("get", area=name))

    def set(self, address: int | str, value: int) -> None:
        self.request("set", **_where(address), value=value)

    def set_block(self, address: int | str, words: Iterable[int]) -> None:
        self.request("set", **_where(address), words=list(words))

    def snapshot(self) -> Snapshot:
        """control, di and drc from the editor's last poll."""
        result = self.request("snapshot")
        return Snapshot(result["period"], result["age_ms"],
                        {b["area"]: tuple(b["words"]) for b in result["blocks"]})

    def watch_add(self, address: int | str, label: str | None = None, format: str | None = None) -> dict:  # noqa: A002
        """Adds the word to the editor's watch list; ``format`` hex, unsigned, signed or binary."""
        return self.request("watch.add", **_where(address), **_given(label=label, format=format))

    def watch_remove(self, address: int | str) -> None:
        self.request("watch.remove", **_where(address))

    def watch_list(self) -> list[dict]:
        """[{"address", "label", "format", "value"}, ...]; value None until sampled."""
        return self.request("watch.list")["watch"]

    def trigger_arm(self, address: int | str, condition: str, *, level: int | None = None,
                    value: int | None = None, mask: int | None = None, mode: str | None = None) -> str:
        """Arms the editor's trigger: ``condition`` rises-above or falls-below (with
        ``level``), equals (``value``, ``mask``) or changes; ``mode`` single or normal.
        Returns the trigger's state."""
        return self.request("trigger.arm", **_where(address), condition=condition,
                            **_given(level=level, value=value, mask=mask, mode=mode))["state"]

    def trigger_state(self) -> dict:
        """{"state": "off"/"armed"/"filling"/"captured", "fired": N}."""
        return self.request("trigger.state")

    def trigger_disarm(self) -> None:
        self.request("trigger.disarm")

    def record_start(self, file: str, *, format: str | None = None, area: str | None = None,  # noqa: A002
                     register: str | None = None) -> dict:
        """The editor records an area (default di) or a register from its polls into
        ``file`` (a path the editor opens: give it absolute), csv or jsonl."""
        return self.request("record.start", file=file, **_given(format=format, area=area, register=register))

    def record_stop(self) -> dict:
        """Stops the recording: {"file", "count"} (samples written)."""
        return self.request("record.stop")

    def subscribe(self, events: Iterable[str] = ("watch", "link")) -> list[str]:
        """Asks for events: "watch" (the watched words after each poll), "link" (its
        state changing). Take them with ``events()``."""
        return self.request("subscribe", events=list(events))["events"]

    def unsubscribe(self) -> None:
        self.request("unsubscribe")


def _where(address: int | str) -> dict:
    """``address``, or ``register`` for a name: the editor takes names as zeb does."""
    if isinstance(address, str):
        _address(address)  # a name the module does not know is refused here
        return {"register": address}
    return {"address": address}


def _given(**args) -> dict:
    return {key: value for key, value in args.items() if value is not None}


def _block(result: dict) -> Block:
    return Block(result["address"], result.get("area"), tuple(result["words"]), result["age_ms"],
                 result["source"])


# open() through the editor.

class EditorBoard(Board):
    """A board reached through the editor that holds it: the API of Board.

    Words below 800h are read from the editor's last poll; reads from 800h on and writes
    go to the board between two polls; a word written reads back as written. A request the
    editor refuses by its own rules (a word write-protected while the network runs, the
    link down) raises NoAnswerError with the editor's words at once; one the board does
    not confirm is sent again as Board's are. The automatic transfer and record() take
    control, di and drc from the editor's polls."""

    via_editor = True

    def __init__(self, editor: Editor, index: int, *, retries: int = RETRIES, port: _ports.Port | None = None,
                 info: dict | None = None):
        super().__init__(index, -1, retries=retries, port=port)
        self._handle = None
        self.editor = editor
        self.period = int((info or {}).get("period") or 50)  # ms between the editor's polls
        self._editor_error: ZebError | None = None

    def __repr__(self) -> str:
        return f"<zebb610usb.EditorBoard {self.index} via {self.editor.path} {'closed' if self.closed else 'open'}>"

    @property
    def closed(self) -> bool:
        return self.editor.closed

    def _h(self) -> int:
        if self.editor.closed:
            if self.editor._gone != _CLOSED_HERE:
                raise self.editor._closed_error()
            raise ValueError(f"board {self.index} is closed")
        return 0

    def close(self) -> None:
        self.editor.close()

    def _failed(self, function: str, code: int) -> ZebError:
        error = self._editor_error
        if error is not None and error.code == code:
            return error_from(function, {"code": error.editor_code, "message": str(error)})
        return super()._failed(function, code)

    def _request(self, cmd: str, retry: bool = True, **args) -> Any:
        """``cmd`` under the retry rule: a failure (the board did not confirm it) is sent
        again, a refusal by the editor's rules and a usage error are not."""
        self._h()
        result = None

        def attempt() -> tuple[bool, int]:
            nonlocal result
            try:
                result = self.editor.request(cmd, **args)
            except NoAnswerError as error:
                if getattr(error, "editor_code", None) != "failure":
                    raise
                self._editor_error = error
                return False, error.code
            return True, 0
        self._retrying(cmd, attempt, retry)
        return result

    def _read(self, cmd: str, retry: bool = True, **args) -> dict:
        """A read (get, snapshot). The editor answers a word written since its last poll
        with the written value, so a word reads back as written."""
        return self._request(cmd, retry, **args)

    def _write(self, address: int, **args) -> None:
        self._request("set", address=address, **args)

    def _still_listed(self) -> bool:
        """False once the editor has lost the board (unplugged)."""
        try:
            return self.editor.info().get("link") != "gone"
        except ZebError:
            return True

    def board_number(self) -> int:
        return self._read_word(0xF02) & 3

    def _read_word(self, address: int, retry: bool = True) -> int:
        return self._read("get", retry, address=address)["value"]

    def write_word(self, address: int | str, value: int) -> None:
        address = _check_word_address(address)
        self._write(address, value=_check_word("value", value))

    def read_words(self, address: int | str, word_count: int) -> tuple[int, ...]:
        address, word_count = _check_block(address, word_count)
        return tuple(self._read("get", address=address, count=word_count)["words"])

    def read_block(self, address: int | str, word_count: int) -> bytes:
        return array.array("H", self.read_words(address, word_count)).tobytes()

    def write_block(self, address: int | str, data) -> None:
        raw = memoryview(data).cast("B")
        if len(raw) % 2:
            raise ValueError(f"block of {len(raw)} bytes: must be whole 16-bit words")
        address, _ = _check_block(address, len(raw) // 2)
        self._write(address, words=array.array("H", raw.tobytes()).tolist())

    def auto_transfer(self, period: int) -> "EditorTransfer":
        return EditorTransfer(self, period)

    def record(self, areas: Iterable[str], period: int) -> Iterator:
        """Board.record from the editor's polls: a period shorter than the editor's is
        the editor's."""
        return super().record(areas, max(_check_period(period), self.period))


_CLOSED_HERE = "closed by this program"


class EditorTransfer:
    """The automatic transfer through the editor: its polls deliver control, di and drc
    (period: the editor's), so starting and stopping change nothing on the board."""

    def __init__(self, board: EditorBoard, period: int):
        self.board = board
        self.period = _check_period(period)
        self.running = False
        self._next_poll = 0.0

    def __enter__(self) -> "EditorTransfer":
        self.start()
        return self

    def __exit__(self, *exc_info) -> None:
        if self.running and not self.board.closed:
            self.stop()

    def start(self) -> None:
        self.board._h()
        if self.board._transfer_running:
            raise TransferRunningError(f"board {self.board.index}: the transfer is already running",
                                       code=7, function="ZebStartAutoTrans")
        self.running = self.board._transfer_running = True

    def stop(self) -> None:
        if not self.board._transfer_running:
            raise TransferStoppedError(f"board {self.board.index}: the transfer is not running",
                                       code=8, function="ZebStopAutoTrans")
        self.running = self.board._transfer_running = False

    def _latest(self) -> tuple[bytes, bytes, bytes] | None:
        """The three areas of the editor's last poll; None while it cannot give them."""
        if not self.running:
            raise TransferStoppedError(f"board {self.board.index}: the transfer is not running",
                                       code=8, function="ZebReadDI")
        try:
            result = self.board._read("snapshot", retry=False)
        except NoAnswerError:
            return None
        age = result["age_ms"] / 1000
        # The next poll's data is there a period after this one's.
        self._next_poll = time.monotonic() + max(0.0, result["period"] / 1000 - age)
        blocks = {b["area"]: b["words"] for b in result["blocks"]}
        return tuple(array.array("H", blocks[name]).tobytes() for name in TRANSFER_AREAS)

    def poll_wait(self, step: float) -> float:
        """How long record() waits before looking for the next snapshot."""
        return min(max(self._next_poll - time.monotonic(), 0.0) + 0.002, step)

    def _snapshot(self, index: int) -> bytes:
        latest = self._latest()
        if latest is None:
            raise NoAnswerError(f"board {self.board.index}: the editor has no poll to give",
                                code=6, function="ZebReadDI")
        return latest[index]

    def ctl(self) -> bytes:
        return self._snapshot(0)

    def di(self) -> bytes:
        return self._snapshot(1)

    def drc(self) -> bytes:
        return self._snapshot(2)


def through_editor(port: _ports.Port, retries: int, make=EditorBoard) -> EditorBoard | None:
    """The board at ``port`` through the editor that serves it (``make(editor, index,
    retries=, port=, info=)``, an EditorBoard by default); None when no editor serves that
    board. Raises EditorError when a socket is there but not safe to use."""
    if not port.serial and port.index != 0:
        return None  # the editor serves board 0; a board without a serial is told by its index
    try:
        path = socket_path(port.serial)
        editor = connect(path=path) if os.path.lexists(path) else None
    except NoEditorError:
        return None
    if editor is None:
        return None
    try:
        try:
            info = editor.info()
        except (NoAnswerError, EditorClosedError) as error:
            raise EditorError(f"the editor at {path} did not answer: {error}") from None
        if (info.get("serial") or "") != port.serial:
            editor.close()
            return None
        board = make(editor, port.index, retries=retries, port=port, info=info)
    except BaseException:
        editor.close()
        raise
    who = f" (process {editor.pid})" if editor.pid else ""
    warnings.warn(f"board {port.index} ({port.serial or port.node}) is held by the editor{who}: "
                  f"going through its socket {path}; words below 800h come from its last poll "
                  f"(every {board.period} ms)", ThroughEditorWarning, stacklevel=4)
    return board


def instead_of(busy: PortBusyError, retries: int, make=EditorBoard) -> EditorBoard:
    """The board that ``busy`` could not open, through the editor that holds it; else
    raises ``busy`` (saying why an editor's socket there was not used)."""
    if busy.port is None or busy.held_here:
        raise busy  # a network board, or held by this process
    try:
        board = through_editor(busy.port, retries, make)
    except EditorError as error:
        busy.args = (f"{busy.args[0]}; an editor's socket was not used: {error}",)
        raise busy from None
    if board is None:
        raise busy
    return board
