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
    """The board did not confirm the request, or no snapshot has arrived yet (code 6)."""
    code = 6


class TransferRunningError(ZebError):
    """The automatic transfer is already running (code 7)."""
    code = 7


class TransferStoppedError(ZebError):
    """The automatic transfer is not running (code 8)."""
    code = 8


class NotCalledError(ZebError):
    """The library reported no outcome at all (code 99)."""
    code = 99


class LibraryError(OSError):
    """The board library could not be loaded: not installed, a wrong path in
    ZEBB610USB_LIBRARY, or another library under its name. The message says what to do."""


class TimeoutError(builtins.TimeoutError):  # noqa: A001 - `except TimeoutError` catches it too
    """A wait ended without the condition holding. ``last_value`` is the last word read
    (None when no read succeeded)."""

    def __init__(self, message: str, last_value: int | None):
        super().__init__(message)
        self.last_value = last_value


_BY_CODE = {cls.code: cls for cls in (NoBoardError, PortError, ArgumentError, NoAnswerError,
                                      TransferRunningError, TransferStoppedError, NotCalledError)}

def _load_texts() -> tuple[dict[int, str], str]:
    # The same table gives the zeb tool its messages.
    document = json.loads(resources.files(__package__).joinpath("error_texts.json").read_text(encoding="utf-8"))
    return {int(code): text for code, text in document["texts"].items()}, document["unknown"]


_TEXTS, _UNKNOWN_TEXT = _load_texts()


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
