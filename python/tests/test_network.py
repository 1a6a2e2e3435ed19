"""A board on another PC: an emulated board served by a real ser2net on loopback and
opened with open(url=...)."""
import os
import socket
import subprocess
import tempfile
import time

import pytest

import zebb610usb


def _free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _listening(port: int) -> bool:
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as lines:
            next(lines)
            for line in lines:
                fields = line.split()
                if fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                    return True
    return False


@pytest.fixture
def served_board(sim_board, monkeypatch):
    """(url, sim_board): the test's board behind ser2net with RFC 2217. The process's
    board list is restored afterwards (open(url=...) narrows it to the URL)."""
    monkeypatch.setenv("ZEB_BOARDS", "")
    monkeypatch.setenv("ZEB_LOCAL_BOARDS", "1")  # recorded, so restored after open(url=...)
    node = sim_board.control.info(sim_board.index)["node"]
    terminal = os.path.realpath(os.environ["UMOCKDEV_DIR"] + node)
    port = _free_port()
    with tempfile.NamedTemporaryFile("w", suffix=".yaml") as config:
        config.write(f"connection: &board\n  accepter: telnet(rfc2217),tcp,127.0.0.1,{port}\n"
                     f"  connector: serialdev,{terminal},115200n81,local\n"
                     "  options:\n    chardelay: false\n    max-connections: 1\n")
        config.flush()
        # ser2net opens the terminal itself, outside the umockdev preload.
        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
        server = subprocess.Popen(["ser2net", "-n", "-d", "-c", config.name], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            for _ in range(500):
                if _listening(port):
                    break
                assert server.poll() is None, "ser2net ended at start"
                time.sleep(0.01)
            yield f"rfc2217://127.0.0.1:{port}", sim_board
        finally:
            server.kill()
            server.wait()


def test_words_and_blocks_through_the_server(served_board):
    url, sim = served_board
    with zebb610usb.open(url=url) as board:
        board.write_word(0x100, 0xFFFF)
        assert sim.read_word(0x100) == 0xFFFF
        sim.write_words(0x200, [0xFF00 | i for i in range(16)])
        assert list(board.read_words(0x200, 16)) == [0xFF00 | i for i in range(16)]


@pytest.mark.parametrize("query, words", [
    ("", "none confirmed within 50 ms or the longer wait the link needs"),
    ("?wait_ms=120", "none confirmed within 120 ms"),
])
def test_a_silent_network_board_is_given_up_against_its_own_wait(served_board, query, words):
    url, sim = served_board
    with zebb610usb.open(url=url + query) as board:
        board.read_word(0x200)
        with sim.fault("no-answer"):
            with pytest.raises(zebb610usb.NoAnswerError) as raised:
                board.read_word(0x200)
    seen = raised.value.attempts
    # Each attempt took the whole network wait: none counts as refused at once, as
    # the local 20 ms would have counted them.
    assert seen.refused == 0 and words in str(raised.value), str(raised.value)


@pytest.mark.parametrize("url, error", [
    ("tcp://127.0.0.1:1", zebb610usb.PortError),
    ("tcp://no-such-host.invalid:4610", zebb610usb.PortError),
    ("http://127.0.0.1:80", zebb610usb.PortError),
    ("/dev/ttyACM0", ValueError),
])
def test_unreachable_or_malformed_urls_are_refused(url, error, monkeypatch):
    monkeypatch.setenv("ZEB_BOARDS", "")
    monkeypatch.setenv("ZEB_LOCAL_BOARDS", "1")  # recorded, so restored after open(url=...)
    with pytest.raises(error):
        zebb610usb.open(url=url)


def test_the_board_list_holds_the_boards_of_zeb_boards(served_board, monkeypatch):
    url, _ = served_board
    local = [b.device for b in zebb610usb.list_boards()]
    monkeypatch.setenv("ZEB_BOARDS", url)
    boards = zebb610usb.list_boards()
    assert [b.device for b in boards] == local + [url]
    assert boards[-1].index == len(local) and boards[-1].number is not None
