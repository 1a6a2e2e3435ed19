"""Exceptions: one class per last-error code of the library, each carrying the code."""
from __future__ import annotations

import builtins
import json
from importlib import resources


class ZebError(Exception):
    """A library call failed. ``code`` is the library's last error, ``function`` the call."""

    code: int = -1

    def __init__(self, message: str, code: int | None = None, function: str | None = None):
        super().__init__(message)
        if code is not None:
            self.code = code
        self.function = function


class NoBoardError(ZebError):
    """No board at that index (code 1)."""
    code = 1


class PortError(ZebError):
    """The board's serial port failed to open or to be set up (code 2)."""
    code = 2


class ArgumentError(ZebError, ValueError):
    """The library refused an argument (code 4)."""
    code = 4


class NoAnswerError(ZebError):
    """The board did not confirm the request: no answer, or a refusal (code 6); for a
    snapshot read, no snapshot has arrived yet. ``attempts`` tells what the attempts
    saw (None when the call was sent once)."""
    code = 6
    attempts: "Attempts | None" = None


class BoardGoneError(NoAnswerError):
    """The board did not confirm the request and is no longer listed: it was unplugged
    (code 6). A NoAnswerError, so that code catching that catches this too."""


class TransferRunningError(ZebError):
    """The automatic transfer is already running (code 7)."""
    code = 7


class TransferStoppedError(ZebError):
    """The automatic transfer is not running (code 8)."""
    code = 8


class NotCalledError(ZebError):
    """The library reported no outcome at all (code 99)."""
    code = 99


class EditorError(ZebError, ConnectionError):
    """The editor's socket (zebb610usb.editor) cannot be used: its folder or the program
    serving it is not this user's."""


class NoEditorError(EditorError):
    """No editor serves the socket."""


class EditorClosedError(EditorError):
    """The connection to the editor ended: the editor closed, or it broke the protocol."""


class LibraryError(OSError):
    """The board library could not be loaded: not installed, a wrong path in
    ZEBB610USB_LIBRARY, or another library under its name. The message says what to do."""


class TimeoutError(builtins.TimeoutError):  # noqa: A001 - `except TimeoutError` catches it too
    """A wait ended without the condition holding. ``last_value`` is the last word read
    (None when no read succeeded)."""

    def __init__(self, message: str, last_value: int | None):
        super().__init__(message)
        self.last_value = last_value


class Attempts:
    """What the attempts of one request saw under the retry rule (RETRY). Through the
    library a refusal and a silence both fail with code 6; an attempt that failed before
    the library's answer wait was over had an answer: a refusal. One that took the whole
    wait tells nothing more (the library drops a refusal of the resync it sends first
    after a lost answer, and waits on)."""

    def __init__(self, wait_ms: int | None = None, follows_link: bool = False) -> None:
        self.sent = 0
        self.refused = 0
        self.elapsed = 0.0  # seconds from the first attempt's start to the last one's end
        # The board's own answer wait: the local one, or a network board's (at least
        # this, longer when the library follows a slow link).
        self.wait_ms = RETRY["answer_wait_ms"] if wait_ms is None else wait_ms
        self.follows_link = follows_link

    def __repr__(self) -> str:
        return f"<Attempts {self.words()}>"

    def words(self) -> str:
        """"16 attempts in 0.31 s, each refused at once", as zeb says it."""
        out = f"{self.sent} attempt{'' if self.sent == 1 else 's'} in {self.elapsed:.2f} s"
        wait = f"{self.wait_ms} ms" + (" or the longer wait the link needs" if self.follows_link else "")
        if self.refused == self.sent:
            return out + (", refused at once" if self.sent == 1 else ", each refused at once")
        if self.refused == 0:
            return out + f", none confirmed within {wait}"
        return out + f", {self.refused} refused at once, the others not confirmed within {wait}"


# A network board's least wait unless its URL sets one (wait_ms: then outright).
NETWORK_ANSWER_WAIT_MS = 50


def answer_wait_of(node: str | None) -> tuple[int, bool]:
    """(least wait in ms, whether the library lengthens it to follow the link) for a
    board listed as ``node``: a device node, or a board URL with an optional ?wait_ms=N."""
    if node is None or "://" not in node:
        return RETRY["answer_wait_ms"], False
    query = node.partition("?")[2]
    for item in query.split("&"):
        key, _, value = item.partition("=")
        if key == "wait_ms" and value.isdigit():
            return int(value), False
    return NETWORK_ANSWER_WAIT_MS, True


_BY_CODE = {cls.code: cls for cls in (NoBoardError, PortError, ArgumentError, NoAnswerError,
                                      TransferRunningError, TransferStoppedError, NotCalledError)}

def _load_texts() -> tuple[dict[int, str], str, dict[str, int]]:
    # The same table gives the zeb tool its messages and its retry rule.
    document = json.loads(resources.files(__package__).joinpath("error_texts.json").read_text(encoding="utf-8"))
    retry = {key: value for key, value in document["retry"].items() if key != "comment"}
    return {int(code): text for code, text in document["texts"].items()}, document["unknown"], retry


_TEXTS, _UNKNOWN_TEXT, RETRY = _load_texts()


def error_text(code: int, board: str | None = None) -> str:
    """The library's last-error ``code`` in words, ``board`` naming the board ("board 0")."""
    return _TEXTS.get(code, _UNKNOWN_TEXT).replace("{board}", board or "the board")


def error_for(code: int, function: str, board: str | None = None) -> ZebError:
    """The exception for last-error ``code`` after ``function`` failed."""
    message = f"{function}: {error_text(code, board)} (error {code})"
    cls = _BY_CODE.get(code)
    if cls is None:
        return ZebError(message, code=code, function=function)
    return cls(message, code=code, function=function)
