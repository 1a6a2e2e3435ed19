"""Boards by serial number and path, and the reason a port would not open."""
import subprocess
import sys

import pytest

import zebb610usb


def test_boards_by_serial_number_and_path():
    for how in ({"serial": "ZEB6100001"}, {"path": "/dev/ttyACM1"}):
        with zebb610usb.open(**how) as board:
            assert board.index == 1 and board.read_word(0xF02) & 3 == 1
    with pytest.raises(zebb610usb.NoBoardError, match=r"ZEB6109999 is attached \(attached: ZEB6100000, ZEB6100001\)"):
        zebb610usb.open(serial="ZEB6109999")
    with pytest.raises(ValueError):
        zebb610usb.open(serial="ZEB6100000", path="/dev/ttyACM0")


def test_a_port_held_by_another_process_names_it():
    holder = subprocess.Popen(
        [sys.executable, "-c", "import fcntl, os, time\n"
         "fd = os.open('/dev/ttyACM1', os.O_RDWR | os.O_NONBLOCK)\n"
         "fcntl.flock(fd, fcntl.LOCK_EX)\nprint('held', flush=True)\ntime.sleep(60)"],
        stdout=subprocess.PIPE, text=True)
    try:
        holder.stdout.readline()
        with pytest.raises(zebb610usb.PortBusyError) as raised:
            zebb610usb.open(1)
        error = raised.value
        assert error.code == 2 and isinstance(error, zebb610usb.PortError)
        assert error.holders == [(holder.pid, "python3")] and f"process {holder.pid} (python3)" in str(error)
    finally:
        holder.kill()
        holder.wait()
