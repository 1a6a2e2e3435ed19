"""Loading the board access library (libzebb610usb.so.2 on Linux, zebb610usb.dll on
Windows) and declaring its functions for ctypes."""
from __future__ import annotations

import ctypes
import os
import sys
import threading

SONAME = "libzebb610usb.so.2"
WINDOWS_DLL = "zebb610usb.dll"
ENV_VARIABLE = "ZEBB610USB_LIBRARY"
_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))

_lock = threading.Lock()
_library: ctypes.CDLL | None = None
_chosen_path: str | None = None

_u8p = ctypes.POINTER(ctypes.c_uint8)
_u16p = ctypes.POINTER(ctypes.c_uint16)
_handle = ctypes.c_ssize_t  # intptr_t

_PROTOTYPES = {
    "ZebGetVersion": (ctypes.c_int32, []),
    "ZebGetLastError": (ctypes.c_int32, []),
    "ZebCountDevice": (ctypes.c_int32, []),
    "ZebOpenHandle": (_handle, [ctypes.c_int32]),
    "ZebCloseHandle": (ctypes.c_int32, [_handle]),
    "ZebBoardID": (ctypes.c_uint16, [_handle]),
    "ZebSearchBoard": (ctypes.c_int32, [_u8p, _u8p]),
    "ZebReadWord": (ctypes.c_int32, [_handle, ctypes.c_uint32, _u16p]),
    "ZebWriteWord": (ctypes.c_int32, [_handle, ctypes.c_uint32, ctypes.c_uint16]),
    "ZebReadData": (ctypes.c_int32, [_handle, ctypes.c_uint16, ctypes.c_uint16, _u16p]),
    "ZebWriteData": (ctypes.c_int32, [_handle, ctypes.c_uint16, ctypes.c_uint16, _u16p]),
    "ZebStartAutoTrans": (ctypes.c_int32, [_handle, ctypes.c_uint16]),
    "ZebStopAutoTrans": (ctypes.c_int32, [_handle]),
    "ZebReadCTL": (ctypes.c_int32, [_handle, _u8p]),
    "ZebReadDI": (ctypes.c_int32, [_handle, _u8p]),
    "ZebReadDRC": (ctypes.c_int32, [_handle, _u8p]),
}


def use_library(path: str) -> None:
    """Loads the library from ``path`` (absolute) instead of the installed one.

    Call it before the first board call; the library cannot be changed once loaded.
    """
    global _chosen_path
    _check_path(path)
    with _lock:
        if _library is not None and path != _chosen_path:
            raise RuntimeError(f"the board library is already loaded from {_chosen_path or SONAME}")
        _chosen_path = path


def _check_path(path: str) -> None:
    # A relative path would be looked up from the current folder: never load from there.
    if not os.path.isabs(path):
        raise ValueError(f"library path must be absolute: {path!r}")


def default_library(platform: str = sys.platform, package_dir: str = _PACKAGE_DIR) -> tuple[str, str]:
    """The ctypes loader (its name in ctypes) and the library to load when no path was
    chosen, for ``platform``.

    Linux: the bare SONAME goes through the loader's search, which never uses the
    current folder. Windows: WinDLL, whose __stdcall convention the 32-bit DLL uses (on
    64-bit Windows there is one convention and WinDLL is the same as CDLL); the DLL
    beside the package first, else the bare name, which ctypes looks up in the
    program's and the system's folders, never in the current folder or PATH.
    """
    if platform == "win32":
        beside = os.path.join(package_dir, WINDOWS_DLL)
        return "WinDLL", beside if os.path.isfile(beside) else WINDOWS_DLL
    return "CDLL", SONAME


def library() -> ctypes.CDLL:
    """The loaded library, loading it on first use."""
    global _library, _chosen_path
    with _lock:
        if _library is None:
            path = _chosen_path or os.environ.get(ENV_VARIABLE) or None
            if path is not None:
                _check_path(path)
            loader, default = default_library()
            lib = getattr(ctypes, loader)(path or default)
            for name, (restype, argtypes) in _PROTOTYPES.items():
                function = getattr(lib, name)
                function.restype = restype
                function.argtypes = argtypes
            _library, _chosen_path = lib, path
        return _library


_call_lock = threading.Lock()


def call(name: str, *args) -> tuple:
    """Calls the library's function ``name`` and reads the last error it left, as one
    step: the last error is one value for the whole process, so no other thread's call
    may come in between."""
    lib = library()
    function = getattr(lib, name)
    with _call_lock:
        result = function(*args)
        return result, int(lib.ZebGetLastError())
