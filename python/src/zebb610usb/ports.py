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
from typing import NamedTuple

from .errors import PortError

_VENDOR, _PRODUCT = "5e1a", "a610"


class PortPermissionError(PortError, PermissionError):
    """The system refused to open the board's port (code 2): a group or udev rule is missing."""


class PortBusyError(PortError):
    """Another process holds the board's port (code 2). ``holders`` lists (pid, name)."""

    holders: list = []


class BoardGoneError(PortError):
    """The board's device node went away: it was unplugged (code 2)."""


class Port(NamedTuple):
    index: int
    device: str
    serial: str


def _read(path: str) -> str:
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return ""


def list_ports() -> list[Port]:
    """The attached boards' ports in the library's order (sorted by the tty's sysfs path)."""
    found = []
    try:
        names = os.listdir("/sys/class/tty")
    except OSError:
        return []
    for name in names:
        # .../<usb device>/<interface>/tty/<name>, found by walking up as the library does.
        syspath = os.path.realpath(f"/sys/class/tty/{name}")
        interface = os.path.dirname(os.path.dirname(syspath))
        usb = os.path.dirname(interface)
        driver = os.path.basename(os.path.realpath(os.path.join(interface, "driver")))
        if driver != "cdc_acm" or _read(f"{usb}/idVendor") != _VENDOR or _read(f"{usb}/idProduct") != _PRODUCT:
            continue
        found.append((syspath, f"/dev/{name}", _read(f"{usb}/serial")))
    found.sort()
    return [Port(i, device, serial) for i, (_, device, serial) in enumerate(found)]


def index_of(serial: str | None = None, path: str | None = None) -> int:
    """The index of the board with USB serial number ``serial`` or device node ``path``
    (a link to it counts). Raises NoBoardError naming what is attached when none matches."""
    from .errors import NoBoardError
    ports = list_ports()
    for port in ports:
        if serial is not None and port.serial == serial:
            return port.index
        if path is not None and (port.device == path or _same_device(path, port.device)):
            return port.index
    attached = ", ".join(p.serial if serial is not None else p.device for p in ports) or "none"
    what = f"USB serial number {serial}" if serial is not None else f"device {path}"
    raise NoBoardError(f"no board with the {what} is attached (attached: {attached})", code=1,
                       function="ZebOpenHandle")


def _same_device(a: str, b: str) -> bool:
    try:
        sa, sb = os.stat(a), os.stat(b)
    except OSError:
        return False
    return stat.S_ISCHR(sa.st_mode) and sa.st_rdev == sb.st_rdev


def holders(device: str) -> list[tuple[int, str]]:
    """(pid, name) of the processes with the port open, as far as this user may look."""
    try:
        fd = os.open(device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            rdev = os.fstat(fd).st_rdev
        finally:
            os.close(fd)
    except OSError:
        try:
            rdev = os.stat(device).st_rdev
        except OSError:
            return []
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        if int(pid) == os.getpid():
            continue
        try:
            fds = os.listdir(f"/proc/{pid}/fd")
        except OSError:
            continue
        for fd_name in fds:
            try:
                st = os.stat(f"/proc/{pid}/fd/{fd_name}")
            except OSError:
                continue
            if stat.S_ISCHR(st.st_mode) and st.st_rdev == rdev:
                found.append((int(pid), _read(f"/proc/{pid}/comm")))
                break
    return found


def open_error(index: int, function: str) -> PortError:
    """The exception for a failed open of board ``index`` with error 2, its reason found
    at the port."""
    ports = list_ports()
    label = f"board {index}"
    if index >= len(ports):
        return BoardGoneError(f"{function}: {label} is gone: the board was unplugged (error 2)", code=2,
                              function=function)
    device = ports[index].device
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
            return BoardGoneError(f"{function}: {label} is gone: the board was unplugged (error 2)", code=2,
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
    who = holders(device)
    names = ", ".join(f"process {pid} ({name})" for pid, name in who) or "another process"
    error = PortBusyError(f"{function}: {label} is held by {names} (error 2)", code=2, function=function)
    error.holders = who
    return error
