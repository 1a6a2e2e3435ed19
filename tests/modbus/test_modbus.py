"""zeb modbus started for real on a free loopback port against an emulated board, with
real clients: pymodbus and mbpoll.

Run inside zeb-sim-run (one board) with ZEB_BIN naming the folder of zeb; the chip is set
and checked through the emulator's control channel. Waits are generous and nothing is
timed: the gateway's speed is the benchmark's business.
"""
import contextlib
import json
import logging
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

import pytest
from pymodbus.client import ModbusTcpClient

from zebb610usb.sim import SimBoard, SimControl

ZEB = os.path.join(os.environ["ZEB_BIN"], "zeb")
MBPOLL = "/usr/bin/mbpoll"
WAIT = 30.0
HERE = os.path.dirname(os.path.abspath(__file__))

logging.getLogger("pymodbus").setLevel(logging.CRITICAL)

sys.path.insert(0, os.path.join(HERE, ".."))
import json_vocabulary  # noqa: E402

VOCABULARY = json_vocabulary.Vocabulary()


def _map_rows():
    """The map as docs/json.md gives it, checked against the one rule (register n is the
    word at 2n; 4xxxx and 3xxxx are n + 1): (what, first address, last address)."""
    with open(json_vocabulary.DOC, encoding="utf-8") as f:
        tables = json_vocabulary._tables(f.read())
    rows = []
    for what, addresses, registers, holding, inputs in tables["Modbus areas"] + tables["Modbus registers"]:
        first, _, last = addresses.partition(" to ")
        first, last = int(first, 16), int(last or first, 16)
        numbers = [int(n) for n in registers.replace("(", " ").split()[::2] if n.isdigit()]
        n_first, n_last = numbers[0], numbers[-1]
        assert (n_first * 2, n_last * 2) == (first, last), what
        assert holding.split(" to ") == [f"4{n + 1:04d}" for n in dict.fromkeys((n_first, n_last))], what
        assert inputs.split(" to ") == [f"3{n + 1:04d}" for n in dict.fromkeys((n_first, n_last))], what
        rows.append((what, first, last))
    return rows


MAP = _map_rows()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, what):
    end = time.monotonic() + WAIT
    while not predicate():
        assert time.monotonic() < end, "never happened: " + what
        time.sleep(0.02)


@pytest.fixture(scope="module")
def board():
    control = SimControl()
    b = SimBoard(control, control.info(0)["serial"])
    yield b
    control.close()


class Gateway:
    """zeb modbus on a port of its own; its standard error collected line by line."""

    def __init__(self, board, *args, env=None, listen=None, wait=True):
        self.port = free_port()
        self.listen = listen or f"127.0.0.1:{self.port}"
        self.lines = []
        self.cond = threading.Condition()
        self.proc = subprocess.Popen([ZEB, "--board", board.serial, "modbus", "--listen", self.listen, *args],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, env=env)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        if wait:
            self.wait_line(f"on {self.listen}")

    def _read(self):
        for line in self.proc.stderr:
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()

    def wait_line(self, fragment, after=0):
        with self.cond:
            found = self.cond.wait_for(lambda: any(fragment in l for l in self.lines[after:]) or
                                       self.proc.poll() is not None, WAIT)
            assert found and any(fragment in l for l in self.lines[after:]), \
                f"no line with {fragment!r}: {self.lines}"
            return next(l for l in self.lines[after:] if fragment in l)

    def mark(self):
        with self.cond:
            return len(self.lines)

    def client(self):
        c = ModbusTcpClient("127.0.0.1", port=self.port, timeout=10, retries=0)
        assert c.connect()
        return c

    def end(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        out = self.proc.stdout.read()
        self.proc.wait(WAIT)
        self.reader.join(WAIT)
        return self.proc.returncode, out


@pytest.fixture
def gateway(board):
    started = []

    def start(*args, **kwargs):
        started.append(Gateway(board, *args, **kwargs))
        return started[-1]
    yield start
    for g in started:
        g.end(signal.SIGKILL)


def pattern(address, count):
    return [(0x1000 + address + 7 * k) & 0xFFFF for k in range(count)]


def exception_of(response):
    assert response.isError(), f"an answer where an exception was due: {response}"
    return response.exception_code


def adu(pdu, unit=1, tid=1, length=None):
    return struct.pack(">HHHB", tid, 0, len(pdu) + 1 if length is None else length, unit) + pdu


def read_until_closed(s):
    """Everything the gateway sends until it closes the connection."""
    s.settimeout(WAIT)
    got = b""
    while chunk := s.recv(4096):
        got += chunk
    return got


# Reads.

@pytest.mark.parametrize("name, first, last", MAP)
def test_reads_match_the_chip(board, gateway, name, first, last):
    """Each area and register of the documented map, its first words and its last, in
    both functions."""
    words = min((last - first) // 2 + 1, 125)
    board.write_words(first, pattern(first, words))
    board.write_word(last, 0x6000 + last)
    g = gateway()
    c = g.client()
    try:
        for read in (c.read_holding_registers, c.read_input_registers):
            for address, count in ((first, words), (last, 1)):
                expected = list(board.read_words(address, count))  # as the chip took them (some bits are its own)
                r = read(address // 2, count, slave=1)
                assert not r.isError(), f"{name}: {r}"
                assert r.registers == expected, name
    finally:
        c.close()


def test_a_read_across_800h_is_split_and_reads_no_more_than_asked(board, gateway):
    board.write_words(0x7F8, pattern(0x7F8, 4))
    board.write_words(0x800, pattern(0x800, 3))
    g = gateway()
    c = g.client()
    try:
        c.read_holding_registers(0, 1, slave=1)  # the board's first request behind us
        mark = board.mark()
        r = c.read_holding_registers(0x3FC, 7, slave=1)
        assert r.registers == pattern(0x7F8, 4) + pattern(0x800, 3)
        sent = [f.describe(False) for f in board.received_frames(mark)]
        assert sent == ["read block 0x7F8, 8 bytes", "read word 0x800", "read word 0x802", "read word 0x804"]
    finally:
        c.close()


def test_the_last_register_and_beyond(board, gateway):
    last = board.read_word(0xF02)
    g = gateway()
    c = g.client()
    try:
        assert c.read_holding_registers(0x781, 1, slave=1).registers == [last]
        assert c.read_input_registers(0x781, 1, slave=255).registers == [last]
        assert exception_of(c.read_holding_registers(0x781, 2, slave=1)) == 0x02
        assert exception_of(c.read_holding_registers(0x782, 1, slave=1)) == 0x02
        assert exception_of(c.read_holding_registers(0, 126, slave=1)) == 0x03
        assert exception_of(c.read_coils(0, 8, slave=1)) == 0x01
        assert exception_of(c.write_coil(0, True, slave=1)) == 0x01
        assert exception_of(c.read_holding_registers(0, 1, slave=2)) == 0x0B
    finally:
        c.close()


def test_mbpoll_reads_a_range(board, gateway):
    board.write_words(0x582, [0x0003, 0x0005])
    ssr, hpr = board.read_words(0x582, 2)
    g = gateway()
    # 1-based references, as panel software numbers them: SSR is 706.
    r = subprocess.run([MBPOLL, "-m", "tcp", "-p", str(g.port), "-a", "1", "-r", "706", "-c", "2", "-1", "127.0.0.1"],
                       capture_output=True, text=True, timeout=WAIT)
    assert r.returncode == 0, r.stdout + r.stderr
    assert f"[706]: \t{ssr}\n" in r.stdout and f"[707]: \t{hpr}\n" in r.stdout, r.stdout


# Writes.

def test_writes_allowed_and_refused(board, gateway):
    board.write_words(0x200, [1, 2, 3, 4])
    g = gateway("--allow-write", "0x200,0x202,0x204,hpr")
    c = g.client()
    try:
        assert not c.write_register(0x100, 0xBEEF, slave=1).isError()
        assert board.read_words(0x200, 1) == (0xBEEF,)
        assert not c.write_registers(0x101, [7, 8], slave=1).isError()
        assert board.read_words(0x200, 4) == (0xBEEF, 7, 8, 4)
        assert not c.write_register(0x2C2, 0x0042, slave=1).isError()  # HPR by its name
        assert board.read_word(0x584) == 0x0042

        mark = g.mark()
        # A multi-word write with one word not allowed changes nothing, not even the others.
        assert exception_of(c.write_registers(0x101, [9, 9, 9], slave=1)) == 0x02
        assert board.read_words(0x200, 4) == (0xBEEF, 7, 8, 4)
        line = g.wait_line("refused", after=mark)
        assert "register 259 (206h)" in line, line
        assert exception_of(c.write_register(0x2C1, 1, slave=1)) == 0x02  # SSR: not in the list
        assert "register 705 (SSR, 582h)" in g.wait_line("SSR", after=mark)
    finally:
        c.close()


def test_write_then_read(board, gateway):
    board.write_words(0x300, [0, 0, 0, 0])
    board.write_word(0x900, 0x5A5A)
    g = gateway("--allow-write", "0x300,0x302,ssr")
    c = g.client()
    try:
        # pymodbus 3.0 names the unit of this one request "unit", not "slave".
        r = c.readwrite_registers(read_address=0x17F, read_count=4, write_address=0x180, write_registers=[5, 6],
                                  unit=1)
        assert not r.isError(), r.exception_code
        assert r.registers == [board.read_word(0x2FE), 5, 6, 0]
        assert board.read_words(0x300, 2) == (5, 6)
        r = c.readwrite_registers(read_address=0x480, read_count=1, write_address=0x182, write_registers=[1],
                                  unit=1)
        assert exception_of(r) == 0x02
        assert board.read_word(0x304) == 0
        # The answer is what the board read after the write, not the words sent: SSR keeps
        # bits of its own.
        r = c.readwrite_registers(read_address=0x2C1, read_count=1, write_address=0x2C1, write_registers=[0xFFFF],
                                  unit=1)
        assert not r.isError(), r.exception_code
        assert r.registers == [board.read_word(0x582)] != [0xFFFF]
    finally:
        c.close()


def test_nothing_is_writable_by_default(board, gateway):
    board.write_word(0x100, 0x1111)
    g = gateway()
    c = g.client()
    try:
        assert exception_of(c.write_register(0x80, 1, slave=1)) == 0x02
        assert board.read_word(0x100) == 0x1111
    finally:
        c.close()


# The board's state.

def test_a_silent_board_answers_0Bh(board, gateway):
    board.write_word(0x100, 0x2222)
    g = gateway("--allow-write", "0x100")
    c = g.client()
    try:
        with board.fault("no-answer"):
            assert exception_of(c.read_holding_registers(0x80, 1, slave=1)) == 0x0B
            assert exception_of(c.read_holding_registers(0x400, 1, slave=1)) == 0x0B
            assert exception_of(c.write_register(0x80, 1, slave=1)) == 0x0B
        wait_for(lambda: not c.read_holding_registers(0x80, 1, slave=1).isError(), "the board answers again")
    finally:
        c.close()


def test_unplugged_0Ah_then_replugged_without_restarting(board, gateway):
    g = gateway()
    c = g.client()
    try:
        assert not c.read_holding_registers(0x80, 1, slave=1).isError()
        mark = g.mark()
        board.unplug()
        assert exception_of(c.read_holding_registers(0x80, 1, slave=1)) == 0x0A
        # Found gone in the listing, with or without a request.
        g.wait_line("is gone", after=mark)
        assert exception_of(c.read_holding_registers(0x80, 1, slave=1)) == 0x0A
        board.replug()  # power-cycled: memory cleared
        board.write_word(0x100, 0x7777)

        def answers():
            r = c.read_holding_registers(0x80, 1, slave=1)
            if r.isError():
                assert r.exception_code in (0x0A, 0x0B)
                return False
            return r.registers == [0x7777]
        wait_for(answers, "the replugged board answers through the same gateway")
        assert "is open again" in g.wait_line("open again", after=mark)
        assert g.proc.poll() is None
    finally:
        c.close()


def test_an_unplug_is_seen_in_the_listing_without_a_request(board, gateway):
    g = gateway()
    mark = g.mark()
    board.unplug()
    try:
        g.wait_line("is gone", after=mark)
        c = g.client()
        assert exception_of(c.read_holding_registers(0x80, 1, slave=1)) == 0x0A
        c.close()
    finally:
        board.replug()
    g.wait_line("open again", after=mark)


# Clients.

def test_several_clients_at_once(board, gateway):
    board.write_words(0x180, pattern(0x180, 64))
    board.write_word(0x500, 0)
    g = gateway("--allow-write", "0x500")
    failures = []

    def reader():
        c = g.client()
        try:
            for _ in range(40):
                r = c.read_holding_registers(0xC0, 64, slave=1)
                if r.isError() or r.registers != pattern(0x180, 64):
                    failures.append(r)
        finally:
            c.close()

    def writer():
        c = g.client()
        try:
            for k in range(40):
                r = c.write_register(0x280, k, slave=1)
                if r.isError():
                    failures.append(r)
        finally:
            c.close()
    threads = [threading.Thread(target=reader) for _ in range(3)] + [threading.Thread(target=writer)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(WAIT * 2)
    assert failures == []
    assert board.read_word(0x500) == 39


def test_bad_clients_do_not_stop_the_others(board, gateway):
    board.write_word(0x100, 0x4444)
    g = gateway()
    good = g.client()
    try:
        # Half a request, then nothing: the others are served meanwhile; it is closed.
        half = socket.create_connection(("127.0.0.1", g.port))
        half.sendall(adu(struct.pack(">BHH", 3, 0x80, 1))[:9])
        assert good.read_holding_registers(0x80, 1, slave=1).registers == [0x4444]
        assert read_until_closed(half) == b""
        half.close()
        # Half a request, and gone.
        gone = socket.create_connection(("127.0.0.1", g.port))
        gone.sendall(adu(struct.pack(">BHH", 3, 0x80, 1))[:5])
        gone.close()
        # Garbage.
        junk = socket.create_connection(("127.0.0.1", g.port))
        junk.sendall(bytes(range(7, 250)) * 4)
        read_until_closed(junk)
        junk.close()
        # An ADU longer than 260 bytes: a write of 127 words.
        big = socket.create_connection(("127.0.0.1", g.port))
        big.sendall(adu(struct.pack(">BHHB", 16, 0x80, 127, 254) + bytes(254)))
        assert read_until_closed(big) == b""
        big.close()
        assert board.read_word(0x100) == 0x4444
        assert good.read_holding_registers(0x80, 1, slave=1).registers == [0x4444]
        assert g.proc.poll() is None
    finally:
        good.close()


def test_max_clients(board, gateway):
    g = gateway("--max-clients", "2")
    first, second = g.client(), g.client()
    try:
        mark = g.mark()
        extra = socket.create_connection(("127.0.0.1", g.port))
        assert read_until_closed(extra) == b"", "the extra connection is closed at once"
        extra.close()
        assert "2 clients already" in g.wait_line("turned away", after=mark)
        assert not first.read_holding_registers(0, 1, slave=1).isError()
        # A place freed is taken again.
        second.close()
        g.wait_line("gone", after=mark)
        third = g.client()
        assert not third.read_holding_registers(0, 1, slave=1).isError()
        third.close()
    finally:
        first.close()
        second.close()


def test_idle_timeout(board, gateway):
    g = gateway("--idle-timeout", "1")
    mark = g.mark()
    silent = socket.create_connection(("127.0.0.1", g.port))
    assert read_until_closed(silent) == b""
    silent.close()
    assert "idle" in g.wait_line("gone", after=mark)


# The log.

def test_json_lines_and_quiet(board, gateway):
    g = gateway("--json", "--allow-write", "0x100", wait=False)
    wait_for(lambda: _connects(g.port), "the gateway listens")
    c = g.client()
    c.write_register(0x81, 1, slave=1)
    c.close()
    status, out = g.end()
    assert status == 143
    events = [json.loads(line) for line in out.splitlines()]
    kinds = [e["event"] for e in events]
    for kind in ("listening", "connected", "refused", "gone"):
        assert kind in kinds, out
    refused = next(e for e in events if e["event"] == "refused")
    assert refused["modbus_register"] == 0x81 and refused["address"] == 0x102
    assert refused["client"].startswith("127.0.0.1:")
    assert [VOCABULARY.problems(e) for e in events] == [[]] * len(events)

    q = gateway("--quiet", wait=False)
    wait_for(lambda: _connects(q.port), "the quiet gateway listens")
    c = q.client()
    c.read_holding_registers(0, 1, slave=1)
    c.close()
    status, out = q.end()
    assert status == 143 and out == "" and q.lines == []


def _connects(port):
    with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", port), 1):
        return True
    return False


# Start and end.

@pytest.mark.parametrize("sig, status", [(signal.SIGTERM, 143), (signal.SIGINT, 130), (signal.SIGHUP, 129)])
def test_signals_free_the_port_and_the_board(board, gateway, sig, status):
    g = gateway()
    c = g.client()
    c.read_holding_registers(0, 1, slave=1)
    code, _ = g.end(sig)
    c.close()
    assert code == status
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", g.port))  # fails while a socket still listens there
        s.listen(1)
    r = subprocess.run([ZEB, "--board", board.serial, "get", "0x100"], capture_output=True, text=True, timeout=WAIT)
    assert r.returncode == 0, r.stderr


def test_start_up_failures(board):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        port = taken.getsockname()[1]
        r = subprocess.run([ZEB, "--board", board.serial, "modbus", "--listen", f"127.0.0.1:{port}"],
                           capture_output=True, text=True, timeout=WAIT)
    assert r.returncode == 1 and f"cannot listen on 127.0.0.1:{port}: address in use" in r.stderr, r.stderr
    r = subprocess.run([ZEB, "--board", "9", "modbus"], capture_output=True, text=True, timeout=WAIT)
    assert r.returncode == 1 and "board 9" in r.stderr, r.stderr
    for args in (["--unit-id", "0"], ["--unit-id", "248"], ["--listen", "5020"], ["--listen", "::1:5020"],
                 ["--listen", "127.0.0.1:70000"], ["--allow-write", "0x101"], ["--allow-write", "nosuch"],
                 ["--max-clients", "0"], ["--idle-timeout", "0"]):
        r = subprocess.run([ZEB, "--board", board.serial, "modbus", *args], capture_output=True, text=True,
                           timeout=WAIT)
        assert r.returncode == 2, f"{args}: {r.returncode} {r.stderr}"


def test_beyond_loopback_is_warned(board, gateway):
    port = free_port()
    g = gateway(listen=f"0.0.0.0:{port}")
    assert "no login" in g.wait_line("warning")


# Beside the editor.

@pytest.fixture
def editor(board):
    """standin_editor.py holding the board's port and serving the editor's socket."""
    runtime = tempfile.mkdtemp(prefix="zeb-rt-", dir="/tmp")
    listed = json.loads(subprocess.run([ZEB, "list", "--json"], capture_output=True, text=True).stdout)["boards"]
    device = next(b["device"] for b in listed if b["serial"] == board.serial)
    path = os.path.join(runtime, "zeb610", "editor-" + board.serial + ".sock")
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
    proc = subprocess.Popen([sys.executable, os.path.join(HERE, "standin_editor.py"), path, device, board.serial],
                            env=env, stdout=subprocess.PIPE, text=True)
    try:
        assert proc.stdout.readline() == "ready\n"
        yield env
    finally:
        proc.kill()
        proc.wait()
        proc.stdout.close()
        shutil.rmtree(runtime, ignore_errors=True)


def test_beside_the_editor(board, gateway, editor):
    board.write_words(0x180, pattern(0x180, 4))
    board.write_word(0x900, 0x3333)
    board.write_word(0x100, 0x1111)
    g = gateway("--allow-write", "0x180,0x100", env=editor)
    assert any("held by the editor" in line for line in g.lines) or g.wait_line("held by the editor")
    c = g.client()
    try:
        assert c.read_holding_registers(0xC0, 4, slave=1).registers == pattern(0x180, 4)
        assert c.read_input_registers(0x480, 1, slave=1).registers == [0x3333]
        assert not c.write_register(0xC0, 0x0BAD, slave=1).isError()
        assert board.read_word(0x180) == 0x0BAD
        # The editor's write protection: 04h, and the log says why.
        mark = g.mark()
        assert exception_of(c.write_register(0x80, 1, slave=1)) == 0x04
        assert "write-protected" in g.wait_line("refused", after=mark)
        assert board.read_word(0x100) == 0x1111
    finally:
        c.close()
