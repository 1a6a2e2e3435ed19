"""open(): a board directly through the library, or through the editor that holds it.

The one place that knows both kinds of board: the editor's board is a Board, so
board.py cannot import editor.py, and the choice between them is made here.
"""
from __future__ import annotations

from .board import RETRIES, Board, _integer, _open_local, _open_url
from .editor import instead_of
from .ports import PortBusyError


def open(index: int | None = None, *, serial: str | None = None, path: str | None = None,  # noqa: A001
         url: str | None = None, retries: int = RETRIES, editor: bool = True) -> "Board":
    """Opens board ``index`` (0 = first, the default), or the board with USB serial number
    ``serial``, or the one at device ``path``; an index given with either must name the
    same board. ``url`` (``rfc2217://HOST:PORT`` or ``tcp://HOST:PORT``) opens a board
    that a serial-port server such as ser2net serves on another PC; it then becomes this
    process's only board. Use it in a ``with`` statement.

    A request the board does not confirm is sent again by zeb's rule: each attempt starts
    at least 20 ms after the one before, until at least ``retries`` + 1 attempts have
    failed and 0.3 s have passed; a failing call thus returns after about 0.32 s.
    ``retries=0`` sends each request once.

    When another process holds the board and that process is the editor serving its
    socket (zebb610usb.editor), the board is reached through the editor: the board
    object has the same API, ``via_editor`` is True, and a ThroughEditorWarning says so.
    ``editor=False`` raises the PortBusyError instead. A board URL never goes through an
    editor."""
    retries = _integer("retries", retries)
    if retries < 0:
        raise ValueError(f"retries {retries}: must not be negative")
    if index is not None:
        index = _integer("index", index)
        if index < 0:
            raise ValueError(f"board index {index}: must not be negative")
    if url is not None:
        if index is not None or serial is not None or path is not None:
            raise ValueError("give url alone")
        return _open_url(url, retries)
    try:
        return _open_local(index, serial, path, retries)
    except PortBusyError as busy:
        if not editor:
            raise
        return instead_of(busy, retries)
