"""Loading the board access library (libzebb610usb.so.2 on Linux, zebb610usb.dll on
Windows) and its ports library (libzebb610usb-ports.so.1, zebb610usb-ports.dll), and
declaring their functions for ctypes."""
from __future__ import annotations

import ctypes
import os
import sys
import threading

from .errors import LibraryError

SONAME = "libzebb610usb.so.2"
WINDOWS_DLL = "zebb610usb.dll"
PORTS_SONAME = "libzebb610usb-ports.so.1"
PORTS_WINDOWS_DLL = "zebb610usb-ports.dll"
ENV_VARIABLE = "ZEBB610USB_LIBRARY"
_PACKAGE_NAME = "libzebb610usb2"  # the Debian package of the library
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


def default_library(platform: str = sys.platform, package_dir: str = _PACKAGE_DIR,
                    bits: int | None = None, ports: bool = False) -> tuple[str, str]:
    """The ctypes loader (its name in ctypes) and the library to load when no path was
    chosen, for ``platform`` and an interpreter of ``bits`` (default: this one's).

    Linux: the bare SONAME goes through the loader's search, which never uses the
    current folder. Windows: WinDLL, whose __stdcall convention the 32-bit DLL uses (on
    64-bit Windows there is one convention and WinDLL is the same as CDLL); the DLL
    beside the package first, then the one of the interpreter's bitness in the Windows
    zip (python\\zebb610usb beside win64\\bin and win32\\bin), else the bare name, which
    ctypes looks up in the program's and the system's folders, never in the current
    folder or PATH. ``ports``: the ports library instead, looked for in the same places.
    """
    if platform == "win32":
        dll = PORTS_WINDOWS_DLL if ports else WINDOWS_DLL
        bits = bits or 8 * ctypes.sizeof(ctypes.c_void_p)
        for candidate in (os.path.join(package_dir, dll),
                          os.path.join(package_dir, os.pardir, os.pardir, f"win{bits}", "bin", dll)):
            if os.path.isfile(candidate):
                return "WinDLL", os.path.normpath(os.path.abspath(candidate))
        return "WinDLL", dll
    return "CDLL", PORTS_SONAME if ports else SONAME


def library() -> ctypes.CDLL:
    """The loaded library, loading it on first use. Raises LibraryError when it cannot."""
    global _library, _chosen_path
    with _lock:
        if _library is None:
            from_env = _chosen_path is None and bool(os.environ.get(ENV_VARIABLE))
            path = _chosen_path or os.environ.get(ENV_VARIABLE) or None
            if path is not None:
                _check_path(path)
            loader, default = default_library()
            try:
                lib = getattr(ctypes, loader)(path or default)
            except OSError as error:
                raise LibraryError(_cannot_load(path, default, from_env, error)) from error
            for name, (restype, argtypes) in _PROTOTYPES.items():
                try:
                    function = getattr(lib, name)
                except AttributeError:
                    raise LibraryError(f"{path or default} lacks {name}: it is not the board "
                                       f"library this module needs (install the matching "
                                       f"{_PACKAGE_NAME})") from None
                function.restype = restype
                function.argtypes = argtypes
            _library, _chosen_path = lib, path
        return _library


def _cannot_load(path: str | None, default: str, from_env: bool, error: OSError) -> str:
    if path is None:
        return (f"the board library {default} is not installed ({error}). Install it (the "
                f"{_PACKAGE_NAME} package, or `cmake --install` of the project), or set "
                f"{ENV_VARIABLE} to the absolute path of a copy.")
    chosen = f"named by {ENV_VARIABLE}" if from_env else "chosen with use_library()"
    advice = f", or unset {ENV_VARIABLE} to use the installed library." if from_env else "."
    return (f"cannot load the board library {path} {chosen} ({error}). Give the absolute "
            f"path of an existing {os.path.basename(default)}{advice}")


class _Call:
    """One library call in progress; compared by identity, so that two calls with the
    same flag are never taken for each other."""
    __slots__ = ("overlapped",)

    def __init__(self) -> None:
        self.overlapped = False


class _Calls:
    """Library calls in progress, for reading each call's last error.

    The library keeps one last error for the whole process, so a code read after a call
    is that call's own only when no other call ran meanwhile. Calls on different boards
    still run at once: each is counted here, and when another call overlapped it, its
    code comes from what its failure can mean (the caller says which code that is; the
    arguments were checked before the call). A call whose code cannot be told that way
    (opening a board: no board, or a port that failed) runs alone: it waits for the
    calls in progress to end and holds new ones back meanwhile.
    """

    def __init__(self) -> None:
        self._changed = threading.Condition(threading.Lock())
        self._in_progress: set[_Call] = set()
        self._alone = False           # a call that runs alone is in progress
        self._waiting_alone = 0       # calls waiting to run alone: new calls wait behind them
        self.overlapped = 0           # calls that reported their shared code (for tests)

    def run(self, function, args: tuple, shared_code: int | None, cleared: bool = False) -> tuple:
        alone = shared_code is None
        call = _Call()
        with self._changed:
            if alone:
                self._waiting_alone += 1
                self._changed.wait_for(lambda: not self._alone and not self._in_progress)
                self._waiting_alone -= 1
                self._alone = True
            else:
                self._changed.wait_for(lambda: not self._alone and not self._waiting_alone)
                if self._in_progress:
                    call.overlapped = True
                    for other in self._in_progress:
                        other.overlapped = True
            self._in_progress.add(call)
        try:
            if cleared:
                _library.ZebGetVersion()  # sets 0, for a call that may leave the code alone
            result = function(*args)
        finally:
            with self._changed:
                # Read before any other call can start; one still running may have set it.
                code = int(_library.ZebGetLastError())
                self._in_progress.remove(call)
                if alone:
                    self._alone = False
                if call.overlapped:
                    code = shared_code
                    self.overlapped += 1
                self._changed.notify_all()
        return result, code


_calls = _Calls()


def call(name: str, *args, shared_code: int | None = None, cleared: bool = False) -> tuple:
    """Calls the library's function ``name``; returns its result and the last error that
    this call left. Only a failure's code is meaningful.

    With ``shared_code``, the call runs at the same time as calls of other threads, and
    reports ``shared_code`` when one of them overlapped it: the code that a failure of
    this call means, given arguments that were checked. Without it, the call runs
    alone, and its code is the one the library left; ``cleared`` (alone only) sets the
    code to 0 first, for a call that leaves it as it was in some outcomes.
    """
    lib = library()
    return _calls.run(getattr(lib, name), args, shared_code, cleared)


_ports_library: ctypes.CDLL | None = None


def ports_library() -> ctypes.CDLL:
    """The ports library, loaded on first use, from where the board library comes: beside
    the copy use_library() or ZEBB610USB_LIBRARY names, else as the installed one. Its
    functions are declared by the caller (_ports). Raises LibraryError when it cannot."""
    global _ports_library
    with _lock:
        if _ports_library is None:
            chosen = _chosen_path or os.environ.get(ENV_VARIABLE) or None
            loader, default = default_library(ports=True)
            if chosen is not None:
                _check_path(chosen)
                name = PORTS_WINDOWS_DLL if loader == "WinDLL" else PORTS_SONAME
                path = os.path.join(os.path.dirname(chosen), name)
            else:
                path = default
            try:
                _ports_library = getattr(ctypes, loader)(path)
            except OSError as error:
                raise LibraryError(f"cannot load the ports library {path} ({error}); it comes with the board "
                                   f"library (the {_PACKAGE_NAME} package)") from error
        return _ports_library
