"""Runs inside zeb-sim-run. ZEB_SIM_FAULTS tells which emulated boards are attached:
"none" (default: two healthy boards) or "some" (a share of the answers damaged). Tests
marked faults("some") run only with those boards, unmarked tests only with healthy ones."""
import contextlib
import os
import signal
import time

import pytest

import zebb610usb
from zebb610usb.sim import SimBoard, SimControl, SimError

SCR, SSR = 0x580, 0x582


def pytest_configure(config):
    config.addinivalue_line("markers", "faults(kind): needs boards with damaged answers")


def pytest_collection_modifyitems(config, items):
    current = os.environ.get("ZEB_SIM_FAULTS", "none")
    for item in items:
        marker = item.get_closest_marker("faults")
        wanted = marker.args[0] if marker else "none"
        if wanted != current:
            item.add_marker(pytest.mark.skip(reason=f"needs boards with faults={wanted}"))


@pytest.fixture
def board():
    with zebb610usb.open(0) as b:
        yield b


@pytest.fixture
def running_network(board):
    """Board 0 with its field network started, stopped again afterwards."""
    board.write_word(SCR, 0x0001)
    board.wait_for(SSR, 0x80, mask=0x80)
    yield board
    board.write_word(SCR, 0x0000)


@pytest.fixture
def freeze_boards():
    """A context manager that stops the emulated boards (they serve from zeb-sim-run,
    this process's parent) for its duration: every request goes unanswered."""
    launcher = os.getppid()
    with open(f"/proc/{launcher}/comm") as comm:
        if comm.read().strip() != "zeb-sim-run":
            pytest.skip("not started by zeb-sim-run")

    def all_stopped():
        states = []
        for task in os.listdir(f"/proc/{launcher}/task"):
            with open(f"/proc/{launcher}/task/{task}/stat") as stat:
                states.append(stat.read().rsplit(")", 1)[1].split()[0])
        return all(state in "Tt" for state in states)

    @contextlib.contextmanager
    def frozen():
        os.kill(launcher, signal.SIGSTOP)
        try:
            while not all_stopped():  # the signal takes effect after kill() returns
                time.sleep(0.001)
            yield
        finally:
            os.kill(launcher, signal.SIGCONT)
    return frozen


@pytest.fixture
def sim_board():
    """A board plugged in for this test alone, unplugged afterwards."""
    try:
        control = SimControl()
    except SimError as error:
        pytest.skip(f"needs the emulator's control channel: {error}")
    sim = None
    try:
        sim = SimBoard(control, control.info(control.plug())["serial"])
        yield sim
    finally:
        if sim is not None and sim.plugged:
            sim.unplug()
        control.close()
