"""zeb modbus beside the real editor: the editor holds the emulated board and the gateway
goes through its socket, as every zeb command does, and its write protection applies.

Needs the editor built beside zeb, Xvfb and xdotool: else skipped (tests/editor_session.py)."""
import os
import signal
import socket
import subprocess
import sys
import threading
import time

import pytest
from pymodbus.client import ModbusTcpClient

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from editor_session import EditorSession  # noqa: E402

BIN = os.environ["ZEB_BIN"]
WAIT = 30.0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture(scope="module")
def session(tmp_path_factory):
    s = EditorSession(str(tmp_path_factory.mktemp("editor")), BIN)
    s.start()
    yield s
    s.stop()


def wait_for(predicate, what):
    end = time.monotonic() + WAIT
    while not predicate():
        assert time.monotonic() < end, "never happened: " + what
        time.sleep(0.05)


def test_reads_and_an_allowed_write_through_the_editor(session):
    words = [0x1100 + k for k in range(4)]
    session.sim_write(0x180, *words)
    session.sim_write(0x900, 0x3333)
    wait_for(lambda: session.result("get", address=0x180, count=4)["words"] == words, "the editor polled C1")
    port = free_port()
    proc = subprocess.Popen([os.path.join(BIN, "zeb"), "modbus", "--listen", f"127.0.0.1:{port}",
                             "--allow-write", "0x182,0x100"], env=session.env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    lines = []
    reader = threading.Thread(target=lambda: lines.extend(proc.stderr), daemon=True)
    reader.start()
    try:
        wait_for(lambda: any(f"on 127.0.0.1:{port}" in line for line in lines) or proc.poll() is not None,
                 "the gateway listens")
        assert any("held by the editor" in line for line in lines), lines
        c = ModbusTcpClient("127.0.0.1", port=port, timeout=10, retries=0)
        assert c.connect()
        try:
            # Below 800h from the editor's poll, from 800h on from the board, in one read each.
            assert c.read_holding_registers(0xC0, 4, slave=1).registers == words
            assert c.read_input_registers(0x480, 1, slave=1).registers == [0x3333]
            assert not c.write_register(0xC1, 0xBEEF, slave=1).isError()
            assert session.sim_read(0x180, 3) == [words[0], 0xBEEF, words[2]]
            assert c.read_holding_registers(0xC1, 1, slave=1).registers == [0xBEEF]
            assert c.write_register(0xC0, 1, slave=1).exception_code == 0x02  # not allowed
            assert session.sim_read(0x180) == [words[0]]
            # While the network runs the editor protects Di: 04h, and a line says why.
            session.result("set", address=0x580, value=1)
            wait_for(lambda: session.result("get", address=0x582)["value"] & 0x80, "the network runs")
            assert c.write_register(0x80, 0xBEEF, slave=1).exception_code == 0x04
            assert session.sim_read(0x100) != [0xBEEF]  # the network moves Di on its own
            wait_for(lambda: any("write-protected" in line for line in lines), "the log says why")
            session.result("set", address=0x580, value=0)
        finally:
            c.close()
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(WAIT)
        reader.join(WAIT)
    assert proc.returncode == 143, lines
