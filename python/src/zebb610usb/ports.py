"""Boards by USB serial number or device path, and why a board's port would not open.

The library opens boards by index and reports every failed open as error 2; this
module finds the index for a serial number or a path, and looks at the port itself to
tell a missing permission, a port held by another process and an unplugged board apart.
"""
from __future__ import annotations

import errno
import fcntl
import grp
import os
import pwd
import stat

from . import _udev
from .errors import PortError

class PortPermissionError(PortError, PermissionError):
    """The system refused to open the board's port (code 2): a group or udev rule is missing."""


class PortBusyError(PortError):
    """Another process holds the board's port (code 2). ``holders`` lists (pid, name)."""

    holders: list = []


class PortGoneError(PortError):
    """The board's device node went away: it was unplugged (code 2)."""


def _read(path: str) -> str:
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return ""


def index_of(serial: str | None = None, path: str | None = None) -> int:
    """The index of the board with USB serial number ``serial`` or at device ``path`` (a
    link to it counts). Raises NoBoardError naming what is attached when none matches."""
    from .errors import NoBoardError
    ports = _udev.list_ports()
    if serial is not None:
        port = next((p for p in ports if p.serial == serial), None)
    else:
        port = _udev.find(path, ports) if path.startswith("/") else None
    if port is not None:
        return port.index
    attached = ", ".join(p.serial if serial is not None else p.node for p in ports) or "none"
    what = f"USB serial number {serial}" if serial is not None else f"device {path}"
    raise NoBoardError(f"no board with the {what} is attached (attached: {attached})", code=1,
                       function="ZebOpenHandle")


def _rdev(device: str) -> int | None:
    try:
        fd = os.open(device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            return os.fstat(fd).st_rdev
        finally:
            os.close(fd)
    except OSError:
        try:
            return os.stat(device).st_rdev
        except OSError:
            return None


def _has_open(pid: str, rdev: int) -> bool:
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return False
    for fd_name in fds:
        try:
            st = os.stat(f"/proc/{pid}/fd/{fd_name}")
        except OSError:
            continue
        if stat.S_ISCHR(st.st_mode) and st.st_rdev == rdev:
            return True
    return False


def holders(device: str) -> list[tuple[int, str]]:
    """(pid, name) of the other processes with the port open, as far as this user may look."""
    rdev = _rdev(device)
    if rdev is None:
        return []
    return [(int(pid), _read(f"/proc/{pid}/comm")) for pid in filter(str.isdigit, os.listdir("/proc"))
            if int(pid) != os.getpid() and _has_open(pid, rdev)]


def held_here(device: str) -> bool:
    """True when this process has the port open (a Board of it is open)."""
    rdev = _rdev(device)
    return rdev is not None and _has_open("self", rdev)


def open_error(index: int, function: str) -> PortError:
    """The exception for a failed open of board ``index`` with error 2, its reason found
    at the port."""
    ports = _udev.list_ports()
    label = f"board {index}"
    if index >= len(ports):
        return PortGoneError(f"{function}: {label} was unplugged (error 2)", code=2,
                              function=function)
    device = ports[index].node
    label = f"{label} ({device})"
    try:
        st = os.stat(device)
        fd = os.open(device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    except OSError as e:
        if e.errno in (errno.EACCES, errno.EPERM):
            group = grp.getgrgid(st.st_gid).gr_name
            user = pwd.getpwuid(os.getuid()).pw_name
            if group == "root" or not st.st_mode & 0o060:
                why = f"the port belongs to root:{group}, so the udev rule 70-zeb610.rules has not taken effect"
            else:
                why = f"{user} is not in the group {group} (or joined it after this login began)"
            return PortPermissionError(f"{function}: permission denied on {label}: {why}; run `zeb doctor`"
                                       " (error 2)", code=2, function=function)
        if e.errno in (errno.ENOENT, errno.ENODEV, errno.ENXIO):
            return PortGoneError(f"{function}: {label} was unplugged (error 2)", code=2,
                                  function=function)
        if e.errno != errno.EBUSY:
            return PortError(f"{function}: {label} could not be opened: {e.strerror} (error 2)", code=2,
                             function=function)
        fd = None
    if fd is not None:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return PortError(f"{function}: {label} could not be set up as a serial port (error 2)", code=2,
                             function=function)
        except OSError:
            pass
        finally:
            os.close(fd)
    if held_here(device):
        error = PortBusyError(f"{function}: {label} is already open in this process: use that Board, or "
                              "close it first (error 2)", code=2, function=function)
        error.holders = [(os.getpid(), _read("/proc/self/comm"))]
        return error
    who = holders(device)
    names = ", ".join(f"process {pid} ({name})" for pid, name in who) or "another process"
    error = PortBusyError(f"{function}: {label} is held by {names} (error 2)", code=2, function=function)
    error.holders = who
    return error
