"""Which library the module loads, and with which ctypes loader, per platform. The
Windows choice is checked here without Windows: it is plain data."""
import os

from zebb610usb import _native


def test_linux_loads_the_soname_through_the_loader_search(tmp_path):
    assert _native.default_library("linux", str(tmp_path)) == ("CDLL", "libzebb610usb.so.2")


def test_windows_uses_windll_and_prefers_the_dll_beside_the_package(tmp_path):
    # None beside the package: the bare name, which ctypes never looks up in the
    # current folder or PATH.
    assert _native.default_library("win32", str(tmp_path)) == ("WinDLL", "zebb610usb.dll")
    beside = tmp_path / "zebb610usb.dll"
    beside.write_bytes(b"")
    loader, path = _native.default_library("win32", str(tmp_path))
    assert loader == "WinDLL"
    assert os.path.isabs(path) and path == str(beside)


def test_windows_in_the_zip_takes_the_dll_of_its_own_bitness(tmp_path):
    # The Windows zip: python\zebb610usb beside win64\bin and win32\bin.
    package = tmp_path / "python" / "zebb610usb"
    package.mkdir(parents=True)
    for bits in (64, 32):
        (tmp_path / f"win{bits}" / "bin").mkdir(parents=True)
        (tmp_path / f"win{bits}" / "bin" / "zebb610usb.dll").write_bytes(b"")
    for bits in (64, 32):
        assert _native.default_library("win32", str(package), bits=bits) \
            == ("WinDLL", str(tmp_path / f"win{bits}" / "bin" / "zebb610usb.dll"))
    # A DLL beside the package still comes first; Linux never looks there.
    (package / "zebb610usb.dll").write_bytes(b"")
    assert _native.default_library("win32", str(package), bits=32) == ("WinDLL", str(package / "zebb610usb.dll"))
    assert _native.default_library("linux", str(package)) == ("CDLL", "libzebb610usb.so.2")
