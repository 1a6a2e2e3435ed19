"""zeb share: ser2net's configuration for a local board, and a real ser2net serving it
to zeb --board URL and to ZEB_BOARDS."""
import json
import os
import signal
import socket
import subprocess
import time

import pytest

from conftest import SIM, ZEB, Sim, expect, wait_until


@pytest.fixture(scope="module")
def boards(module_dir):
    # --modem-lines: ser2net sets the line up with ioctls the plain emulated port refuses.
    sim = Sim(module_dir, "--modem-lines")
    yield sim
    sim.stop()


def _expected_config(accepter, device):
    return ("# board 0 (USB serial number ZEB6100000) for other PCs, written by zeb share.\n"
            "connection: &zeb610\n"
            "  # tcp(nodelay): a block answer leaves in several segments; without it each waits\n"
            "  # for the client's delayed acknowledgement (about 40 ms per block, more across a network)\n"
            f"  accepter: {accepter}\n"
            f"  connector: serialdev,{device},115200n81,local\n"
            "  options:\n"
            "    # every byte at once: the default delay holds each answer back by milliseconds\n"
            "    chardelay: false\n"
            "    # the board has one owner at a time\n"
            "    max-connections: 1\n")


@pytest.mark.parametrize("args, accepter", [
    ([], "telnet(rfc2217),tcp(nodelay),127.0.0.1,4610"),
    (["--raw", "--port", "5000", "--bind", "0.0.0.0"], "tcp(nodelay),0.0.0.0,5000"),
])
def test_the_configuration(boards, args, accepter):
    out = boards.expect(["share", "--print", *args], 0).stdout
    assert out == _expected_config(accepter, "/dev/serial/by-id/usb-ZEB-U610_ZEB6100000-if00"), out


@pytest.mark.parametrize("args, words", [
    (["share", "--print", "--bind", "127.0.0.1,9,x"], "--bind 127.0.0.1,9,x: expected an IP address"),
    (["share", "--print", "--bind", "a\nconnection: &x"], "expected an IP address"),
    (["share", "--print", "--port", "0"], "--port"),
    (["--board", "rfc2217://127.0.0.1:4610", "share", "--print"], "serves a board attached to this PC"),
])
def test_refused_settings(boards, args, words):
    boards.expect(args, 2, err=words)


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_a_shared_board_is_used_by_url_and_from_the_board_list(boards, work):
    port = _free_port()
    url = f"rfc2217://127.0.0.1:{port}"
    log = open(os.path.join(work, "share.log"), "w")
    share = subprocess.Popen([ZEB, "share", "--port", str(port)], env=boards.env, stdout=log, stderr=log)
    try:
        wait_until(lambda: boards.zeb("--board", url, "get", "0xF02").returncode == 0 or share.poll() is not None,
                   "ser2net serves the board")
        assert share.poll() is None, open(log.name).read()
        boards.expect(["--board", url, "set", "0x100", "0xFFFE"], 0)
        assert boards.zeb("get", "0x100").stdout.strip() == "0xFFFE", "the local board holds the write"
        env = dict(boards.env, ZEB_BOARDS=url)
        listing = boards.zeb("list", env=env).stdout
        assert f"1      {url}" in listing, listing
        r = boards.zeb("--board", "1", "get", "0x100", env=env)
        assert (r.returncode, r.stdout.strip()) == (0, "0xFFFE"), r.stderr
    finally:
        share.send_signal(signal.SIGTERM)
        status = share.wait(timeout=30)
    assert status == 128 + signal.SIGTERM, status
    # ser2net went with zeb: the port is free again.
    with socket.socket() as s:
        s.bind(("127.0.0.1", port))


def test_doctor_of_a_network_board(boards, work):
    port = _free_port()
    url = f"rfc2217://127.0.0.1:{port}"
    boards.expect(["--board", url, "doctor"], 4, out="nothing serves 127.0.0.1")
    share = subprocess.Popen([ZEB, "share", "--port", str(port)], env=boards.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    try:
        wait_until(lambda: boards.zeb("--board", url, "get", "0xF02").returncode == 0, "ser2net serves the board")
        out = boards.expect(["--board", url, "doctor"], 0).stdout
        assert "second client      refused" in out and "board number 0" in out and "round trip" in out, out
    finally:
        share.send_signal(signal.SIGTERM)
        share.wait(timeout=30)


def test_doctor_names_the_character_delay(boards, work):
    """ser2net with its default character delay: every answer waits, and the doctor says why."""
    port = _free_port()
    terminal = os.path.realpath(boards.env["UMOCKDEV_DIR"] + "/dev/ttyACM0")
    config = os.path.join(work, "slow.yaml")
    with open(config, "w") as f:
        f.write(f"connection: &b\n  accepter: telnet(rfc2217),tcp,127.0.0.1,{port}\n"
                f"  connector: serialdev,{terminal},115200n81,local\n")
    env = {k: v for k, v in boards.env.items() if k != "LD_PRELOAD"}
    server = subprocess.Popen(["ser2net", "-n", "-c", config], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    try:
        url = f"rfc2217://127.0.0.1:{port}"
        wait_until(lambda: boards.zeb("--board", url, "get", "0xF02").returncode == 0, "ser2net serves the board")
        out = boards.expect(["--board", url, "doctor"], 0).stdout
        assert "character delay" in out and "chardelay: false" in out, out
    finally:
        server.kill()
        server.wait()


def test_doctor_names_nagles_rule_against_the_networks_round_trip(boards, work):
    """ser2net without tcp(nodelay), reached through the tests' relay (which acknowledges
    as a peer that does not hurry would): a block read waits for each acknowledgement,
    a word read does not, and the doctor names tcp(nodelay), not the character delay."""
    port = _free_port()
    terminal = os.path.realpath(boards.env["UMOCKDEV_DIR"] + "/dev/ttyACM0")
    config = os.path.join(work, "nagle.yaml")
    with open(config, "w") as f:
        f.write(f"connection: &b\n  accepter: telnet(rfc2217),tcp,127.0.0.1,{port}\n"
                f"  connector: serialdev,{terminal},115200n81,local\n"
                "  options:\n    chardelay: false\n    max-connections: 1\n")
    env = {k: v for k, v in boards.env.items() if k != "LD_PRELOAD"}
    server = subprocess.Popen(["ser2net", "-n", "-c", config], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    relay = subprocess.Popen([os.path.join(os.path.dirname(ZEB), "zeb-test-relay"), str(port), "0", "120"],
                             env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        url = f"rfc2217://127.0.0.1:{relay.stdout.readline().strip()}"
        wait_until(lambda: boards.zeb("--board", url, "get", "0xF02").returncode == 0, "ser2net serves the board")
        out = boards.expect(["--board", url, "doctor"], 0).stdout
        assert "tcp(nodelay)" in out and "chardelay" not in out, out
        doc = json.loads(boards.expect(["--board", url, "doctor", "--json"], 0).stdout)
        assert doc["block_read_ms"]["bytes"] == 2048 and doc["block_read_ms"]["failed"] == 0, doc
        assert doc["block_read_ms"]["reads"] > 0 and doc["round_trip_ms"]["reads"] == 200, doc
        assert isinstance(doc["link_round_trip_ms"], float), doc
        assert any("tcp(nodelay)" in p["fix"] for p in doc["problems"]), doc
    finally:
        relay.stdin.close()
        relay.wait()
        server.kill()
        server.wait()
