"""The attached boards as the library numbers them, found through libudev.

The library opens boards by index only; a bench wants a board by its USB serial number
or its device node as well, and must tell a board that went away from one that came
back. This walks the same udev enumeration as the library, with the same tests (a tty
below a cdc_acm interface of a USB device 5e1a:a610), so position k here is index k
there.
"""
from __future__ import annotations

import ctypes
import ctypes.util
import os
from typing import NamedTuple

VENDOR_ID, PRODUCT_ID = 0x5E1A, 0xA610


class Port(NamedTuple):
    index: int       # the library's board index
    node: str        # /dev/ttyACM0
    serial: str      # USB serial number, "" when the device has none
    syspath: str     # the tty's sysfs path
    devnum: str      # the USB device number: a new one at each enumeration

    @property
    def identity(self) -> tuple[str, str, str]:
        """Changes when the board is unplugged and comes back."""
        return (self.syspath, self.devnum, self.serial)


_lib: ctypes.CDLL | None = None


def _udev() -> ctypes.CDLL:
    global _lib
    if _lib is None:
        lib = ctypes.CDLL(ctypes.util.find_library("udev") or "libudev.so.1")
        vp, cp = ctypes.c_void_p, ctypes.c_char_p
        for name, restype, argtypes in [
            ("udev_new", vp, []),
            ("udev_unref", vp, [vp]),
            ("udev_enumerate_new", vp, [vp]),
            ("udev_enumerate_unref", vp, [vp]),
            ("udev_enumerate_add_match_subsystem", ctypes.c_int, [vp, cp]),
            ("udev_enumerate_scan_devices", ctypes.c_int, [vp]),
            ("udev_enumerate_get_list_entry", vp, [vp]),
            ("udev_list_entry_get_next", vp, [vp]),
            ("udev_list_entry_get_name", cp, [vp]),
            ("udev_device_new_from_syspath", vp, [vp, cp]),
            ("udev_device_unref", vp, [vp]),
            ("udev_device_get_subsystem", cp, [vp]),
            ("udev_device_get_devnode", cp, [vp]),
            ("udev_device_get_syspath", cp, [vp]),
            ("udev_device_get_driver", cp, [vp]),
            ("udev_device_get_parent_with_subsystem_devtype", vp, [vp, cp, cp]),
            ("udev_device_get_sysattr_value", cp, [vp, cp]),
        ]:
            function = getattr(lib, name)
            function.restype, function.argtypes = restype, argtypes
        _lib = lib
    return _lib


def _text(raw: bytes | None) -> str:
    return raw.decode("utf-8", "replace") if raw else ""


def _hex_is(lib, device, name: bytes, expected: int) -> bool:
    text = _text(lib.udev_device_get_sysattr_value(device, name)).strip()
    try:
        return int(text, 16) == expected
    except ValueError:
        return False


def list_ports() -> list[Port]:
    """The attached boards in the library's order; [] when udev is not available."""
    try:
        lib = _udev()
    except OSError:
        return []
    context = lib.udev_new()
    if not context:
        return []
    enumeration = lib.udev_enumerate_new(context)
    ports: list[Port] = []
    try:
        if (not enumeration or lib.udev_enumerate_add_match_subsystem(enumeration, b"tty") < 0
                or lib.udev_enumerate_scan_devices(enumeration) < 0):
            return []
        entry = lib.udev_enumerate_get_list_entry(enumeration)
        while entry:
            tty = lib.udev_device_new_from_syspath(context, lib.udev_list_entry_get_name(entry))
            if tty:
                try:
                    port = _board_port(lib, tty, len(ports))
                    if port is not None:
                        ports.append(port)
                finally:
                    lib.udev_device_unref(tty)
            entry = lib.udev_list_entry_get_next(entry)
    finally:
        if enumeration:
            lib.udev_enumerate_unref(enumeration)
        lib.udev_unref(context)
    return ports


def _board_port(lib, tty, index: int) -> Port | None:
    node = lib.udev_device_get_devnode(tty)
    if _text(lib.udev_device_get_subsystem(tty)) != "tty" or not node:
        return None
    # Parents belong to the tty's device object and go with it.
    interface = lib.udev_device_get_parent_with_subsystem_devtype(tty, b"usb", b"usb_interface")
    if not interface or _text(lib.udev_device_get_driver(interface)) != "cdc_acm":
        return None
    usb = lib.udev_device_get_parent_with_subsystem_devtype(interface, b"usb", b"usb_device")
    if not usb or not _hex_is(lib, usb, b"idVendor", VENDOR_ID) or not _hex_is(lib, usb, b"idProduct", PRODUCT_ID):
        return None
    return Port(index, _text(node), _text(lib.udev_device_get_sysattr_value(usb, b"serial")).strip(),
                _text(lib.udev_device_get_syspath(tty)),
                _text(lib.udev_device_get_sysattr_value(usb, b"devnum")).strip())


def find(selector: str, ports: list[Port] | None = None) -> Port | None:
    """The board that ``selector`` names: an index ("0"), a device node or a link to one
    ("/dev/ttyACM0", "/dev/zeb610-SERIAL"), or a USB serial number."""
    ports = list_ports() if ports is None else ports
    if selector.isdigit():
        index = int(selector)
        return ports[index] if index < len(ports) else None
    if selector.startswith("/"):
        wanted = os.path.realpath(selector)
        return next((p for p in ports if os.path.realpath(p.node) == wanted), None)
    return next((p for p in ports if p.serial == selector), None)
