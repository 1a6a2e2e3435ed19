"""Boards by serial number and path, and the reason a port would not open."""
import subprocess
import sys

import pytest

import zebb610usb
import zebb610usb.ports
from zebb610usb.sim import SimBoard, SimControl, SimError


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


def test_a_board_back_between_the_listing_and_the_open_does_not_take_the_named_ones_place(monkeypatch):
    """open(serial=) lists the boards, then opens by index. A board unplugged and plugged
    in again meanwhile comes back last and takes the index of the named board: the handle
    must still end on the named board, and a write reach its chip alone."""
    try:
        control = SimControl()
    except SimError as error:
        pytest.skip(f"needs the emulator's control channel: {error}")
    first = SimBoard(control, control.info(control.plug())["serial"])
    named = SimBoard(control, control.info(control.plug())["serial"])
    real_find = zebb610usb.ports.find
    looked = []

    def find_then_replug(**how):
        port = real_find(**how)
        if not looked:
            first.replug()  # leaves, and comes back last: at the index just found
        looked.append(port.index)
        return port

    monkeypatch.setattr(zebb610usb.ports, "find", find_then_replug)
    try:
        with zebb610usb.open(serial=named.serial) as board:
            board.write_word(0x80, 0x1234)
            assert board.serial == named.serial and looked == [3, 2]
        assert named.read_word(0x80) == 0x1234 and first.read_word(0x80) == 0
    finally:
        for sim in (first, named):
            if sim.plugged:
                sim.unplug()
        control.close()
