"""The attached boards as the library numbers them, and why a port does not open:
ctypes bindings of the ports library (zebb610usb_ports.h), which lists the boards with
the same discovery as the board library, so entry k is board index k."""
from __future__ import annotations

import ctypes
import threading
from typing import NamedTuple

from . import _native
from .errors import LibraryError, NoEditorError

_TEXT, _NAME = 256, 64
_MAX_HOLDERS, _MAX_ACL_USERS = 16, 8

# Reasons (ZEB_PORT_*).
USABLE, GONE, PERMISSION_DENIED, BUSY, FAILED, NOT_ANSWERING = range(6)
ERR_NO_MATCH, ERR_ARGUMENT = 2, 4


class _Board(ctypes.Structure):
    _fields_ = [("index", ctypes.c_int32), ("kind", ctypes.c_int32), ("node", ctypes.c_char * _TEXT),
                ("stable_path", ctypes.c_char * _TEXT), ("serial", ctypes.c_char * _NAME),
                ("driver", ctypes.c_char * _NAME), ("location", ctypes.c_char * _NAME),
                ("identity", ctypes.c_char * _TEXT), ("name", ctypes.c_char * _TEXT)]


class _Holder(ctypes.Structure):
    _fields_ = [("pid", ctypes.c_int32), ("name", ctypes.c_char * _NAME)]


class _Check(ctypes.Structure):
    _fields_ = [("state", ctypes.c_int32), ("error", ctypes.c_char * _TEXT), ("exists", ctypes.c_int32),
                ("owner", ctypes.c_char * _NAME), ("group", ctypes.c_char * _NAME), ("mode", ctypes.c_uint32),
                ("acl_user_count", ctypes.c_int32), ("acl_users", (ctypes.c_char * _NAME) * _MAX_ACL_USERS),
                ("user_in_group", ctypes.c_int32), ("account_in_group", ctypes.c_int32),
                ("holder_count", ctypes.c_int32), ("holders", _Holder * _MAX_HOLDERS),
                ("holders_complete", ctypes.c_int32), ("held_here", ctypes.c_int32)]


_i32, _cp = ctypes.c_int32, ctypes.c_char_p
_PROTOTYPES = {
    "ZebPortList": (_i32, [ctypes.POINTER(_Board), _i32]),
    "ZebPortFind": (_i32, [_cp, ctypes.POINTER(_Board)]),
    "ZebPortCheckNode": (_i32, [_cp, ctypes.POINTER(_Check)]),
    "ZebPortOpenedIs": (_i32, [_i32, _cp]),
    "ZebPortExplain": (_i32, [_i32, _cp, _i32, _cp, _i32]),
    "ZebPortDescribe": (_i32, [_i32, _cp, ctypes.POINTER(_Check), _cp, _i32]),
    "ZebPortEditorSocket": (_i32, [_cp, _cp, _i32]),
    "ZebPortGetLastError": (_i32, []),
    "ZebPortGetLastErrorText": (_i32, [_cp, _i32]),
}
_declared = threading.Lock()
_lib: ctypes.CDLL | None = None


def _library() -> ctypes.CDLL:
    global _lib
    with _declared:
        if _lib is None:
            lib = _native.ports_library()
            for name, (restype, argtypes) in _PROTOTYPES.items():
                try:
                    function = getattr(lib, name)
                except AttributeError:
                    raise LibraryError(f"the ports library lacks {name}: it does not match this module") from None
                function.restype, function.argtypes = restype, argtypes
            _lib = lib
    return _lib


def _text(raw: bytes) -> str:
    return raw.decode("utf-8", "replace")


def _last_error_text(lib) -> str:
    buffer = ctypes.create_string_buffer(1024)
    lib.ZebPortGetLastErrorText(buffer, len(buffer))
    return _text(buffer.value)


class Port(NamedTuple):
    index: int       # the library's board index
    node: str        # /dev/ttyACM0
    serial: str      # USB serial number, "" when the device has none
    stable_path: str  # /dev/serial/by-id/... when udev made one, else ""
    identity: str    # changes when the board is unplugged and comes back


def _port(b: _Board) -> Port:
    return Port(b.index, _text(b.node), _text(b.serial), _text(b.stable_path), _text(b.identity))


def list_ports() -> list[Port]:
    """The attached boards in the library's order; [] when the device list is unavailable."""
    lib = _library()
    room = 8
    while True:
        boards = (_Board * room)()
        count = lib.ZebPortList(boards, room)
        if count < 0:
            return []
        if count <= room:
            return [_port(boards[i]) for i in range(count)]
        room = count + 4   # more were plugged in meanwhile: look again


def find(selector: str, ports: list[Port] | None = None) -> Port | None:
    """The board that ``selector`` names: an index ("0"), a device node or a link to one
    ("/dev/ttyACM0", "/dev/zeb610-SERIAL"), or a USB serial number. With ``ports``, the
    entry of that listing that is the same board."""
    found, _ = find_with_reason(selector)
    if found is None or ports is None:
        return found
    return next((p for p in ports if p.identity == found.identity), None)


def find_with_reason(selector: str) -> tuple[Port | None, str]:
    """find(), and when nothing matches the library's words for it (naming the attached boards)."""
    lib = _library()
    board = _Board()
    if lib.ZebPortFind(selector.encode(), ctypes.byref(board)) == 1:
        return _port(board), ""
    return None, _last_error_text(lib)


class Check(NamedTuple):
    state: int
    holders: list[tuple[int, str]]
    raw: _Check


def check(node: str) -> Check:
    """Opens the port for a moment as the library does and looks at it."""
    lib = _library()
    raw = _Check()
    if lib.ZebPortCheckNode(node.encode(), ctypes.byref(raw)) != 1:
        return Check(FAILED, [], raw)
    holders = [(raw.holders[i].pid, _text(raw.holders[i].name)) for i in range(raw.holder_count)]
    return Check(raw.state, holders, raw)


def describe(index: int, node: str, found: Check) -> str:
    """Why board ``index`` at ``node`` failed to open, in the library's words, from ``found``."""
    lib = _library()
    buffer = ctypes.create_string_buffer(2048)
    if lib.ZebPortDescribe(index, node.encode(), ctypes.byref(found.raw), buffer, len(buffer)) < 0:
        return f"board {index} ({node}) could not be opened: {_last_error_text(lib)}"
    return _text(buffer.value)


def explain(index: int, node: str, library_error: int) -> tuple[int, str]:
    """(reason, words): why board ``index`` at ``node`` failed with the library's
    ``library_error``; for a network board (node a URL) from its host and server."""
    lib = _library()
    buffer = ctypes.create_string_buffer(2048)
    reason = lib.ZebPortExplain(index, node.encode(), library_error, buffer, len(buffer))
    if reason < 0:
        return FAILED, f"board {index} ({node}) could not be opened: {_last_error_text(lib)}"
    return reason, _text(buffer.value)


def editor_socket(serial: str) -> str:
    """The path of the socket the editor of the board with USB serial number ``serial``
    ("" for none) serves, as the editor and zeb compute it. NoEditorError where editors
    serve no socket (Windows)."""
    lib = _library()
    buffer = ctypes.create_string_buffer(1024)
    while True:
        length = lib.ZebPortEditorSocket(serial.encode(), buffer, len(buffer))
        if length >= 0:
            return _text(buffer.value)
        if lib.ZebPortGetLastError() != ERR_ARGUMENT or len(buffer) >= 1 << 16:
            raise NoEditorError(f"no editor socket: {_last_error_text(lib)}")
        buffer = ctypes.create_string_buffer(2 * len(buffer))


def opened_is(index: int, node: str) -> bool:
    """Whether the handle this process just opened for board ``index`` holds ``node``."""
    return _library().ZebPortOpenedIs(index, node.encode()) == 1
