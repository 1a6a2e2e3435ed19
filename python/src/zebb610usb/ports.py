"""Boards by USB serial number or device path, and why a board's port would not open.

The library opens boards by index and reports every failed open as error 2; the ports
library (through _ports) finds the index for a serial number or a path, and looks at the
port itself to tell a missing permission, a port held by another process and an
unplugged board apart.
"""
from __future__ import annotations

from . import _ports
from .errors import PortError


class PortPermissionError(PortError, PermissionError):
    """The system refused to open the board's port (code 2): a group or udev rule is missing."""


class PortBusyError(PortError):
    """Another process holds the board's port (code 2). ``holders`` lists (pid, name);
    ``port`` is the board's port (None for a network board), ``held_here`` whether this
    process holds it."""

    holders: list = []
    port: "_ports.Port | None" = None
    held_here = False


class PortGoneError(PortError):
    """The board's device node went away: it was unplugged (code 2)."""


def find(serial: str | None = None, path: str | None = None) -> _ports.Port:
    """The board with USB serial number ``serial`` or at device ``path`` (a link to it
    counts). Raises NoBoardError naming what is attached when none matches."""
    from .errors import NoBoardError
    selector = serial if serial is not None else path
    if serial is not None and serial.isdigit() and len(serial) <= 3:
        # The ports library would take so short a number for an index.
        port = next((p for p in _ports.list_ports() if p.serial == serial), None)
        words = f"no board with the USB serial number {serial} is attached"
    elif serial is None and not path.startswith("/"):
        port, words = None, f"no board at {path}: a device path starts with /"
    else:
        port, words = _ports.find_with_reason(selector)
    if port is not None:
        return port
    raise NoBoardError(words, code=1, function="ZebOpenHandle")


def index_of(serial: str | None = None, path: str | None = None) -> int:
    """The index of the board with USB serial number ``serial`` or at device ``path``."""
    return find(serial=serial, path=path).index


def open_error(index: int, function: str) -> PortError:
    """The exception for a failed open of board ``index`` with error 2, its reason found
    at the port by the ports library."""
    ports = _ports.list_ports()
    if index >= len(ports):
        return PortGoneError(f"{function}: board {index} was unplugged (error 2)", code=2, function=function)
    device = ports[index].node
    if "://" in device:  # a network board: its host and server tell why
        reason, words = _ports.explain(index, device, 2)
        kind = {_ports.GONE: PortGoneError, _ports.BUSY: PortBusyError}.get(reason, PortError)
        return kind(f"{function}: {words} (error 2)", code=2, function=function)
    found = _ports.check(device)
    text = f"{function}: {_ports.describe(index, device, found)} (error 2)"
    if found.state == _ports.PERMISSION_DENIED:
        return PortPermissionError(text, code=2, function=function)
    if found.state == _ports.GONE:
        return PortGoneError(text, code=2, function=function)
    if found.state == _ports.BUSY:
        error = PortBusyError(text, code=2, function=function)
        error.holders = found.holders or ([(_own_pid(), _own_name())] if found.raw.held_here else [])
        error.port, error.held_here = ports[index], bool(found.raw.held_here)
        return error
    return PortError(text, code=2, function=function)


def _own_pid() -> int:
    import os
    return os.getpid()


def _own_name() -> str:
    try:
        with open("/proc/self/comm") as f:
            return f.read().strip()
    except OSError:
        return ""
