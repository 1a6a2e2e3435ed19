"""Bad arguments: exit 2 with the reason, and nothing reaches the board."""
import json
import os
import socket

import pytest

from conftest import Sim, report_of

SEVENTEEN = ",".join(hex(0x100 + 2 * k) for k in range(17))

# {dir} stands for the module's folder, which holds the files the cases name.
CASES = [
    (["get", "0x581"], "odd"),
    (["get", "1F1h"], "odd"),
    (["get", "0xF04"], "above 0xF02"),
    (["set", "0xF04", "1"], "above 0xF02"),
    (["get", "12z"], "not a number"),
    (["set", "0x80", "0x10000"], "too large"),
    (["dump", "0xF00", "3"], "would pass 0xF02"),
    (["dump", "nosuch"], "unknown area"),
    (["save", "{dir}/x.bin", "0x7F0", "9"], "past 0x800"),
    (["save", "{dir}/x.bin", "0x100", "0"], "empty"),
    (["load", "{dir}/odd.bin", "0x100"], "odd number"),
    (["load", "{dir}/twenty.bin", "0x7F0"], "more than the 16 bytes from 0x7F0 up to 0x800"),
    (["load", "{dir}/missing.bin", "0x100"], "cannot read"),
    (["snapshot", "--period", "7"], "outside 8 to 800"),
    (["wait", "0x100"], "exactly one of"),
    (["wait", "0x100", "--equals", "1", "--changes"], "exactly one of"),
    (["wait", "0x100", "--changes", "--interval", "0"], "at least 1 ms"),
    (["assert", "0x100", "--changes"], "--changes"),
    (["record", "di", "--period", "801"], "outside 8 to 800"),
    (["record", "regs", "ssr"], "overlaps"),
    (["record", "di", "--plot", "{dir}/p.png", "--words", "0x200"], "not in the recorded"),
    (["record", "di", "--plot", "{dir}/p.png", "--words", SEVENTEEN], "at most 16"),
    (["record", "di", "--plot", "{dir}/new\nline.png"], "control characters"),
    (["record", "di", "--format", "xml"], "xml"),
    (["watch", "nosuch"], "unknown area"),
    (["get", "--board", "300", "0"], "300"),
    (["frobnicate"], 'unknown subcommand "frobnicate"'),
    (["lst"], 'unknown subcommand "lst" (did you mean list?)'),
    (["--board", "1", "lst"], 'unknown subcommand "lst"'),
    (["get", "ccr(4)"], 'unknown register "ccr(4)"'),
    (["get", "xyz"], "unknown register"),
    (["assert", "0x100"], "exactly one of --equals and --not-equals"),
    (["load", "/dev/zero", "0"], "not a regular file"),
    (["load", "{dir}", "0"], "is a directory"),
    (["load", "-", "0x100"], "empty"),  # standard input, empty here; never the stale file called "-"
    (["save", "/nonexistent/x.bin", "0x100", "1"], "does not exist"),
    (["save", "{dir}", "0x100", "1"], "is a directory"),
    (["save", "-", "0x100", "1", "--json"], "--json"),
    (["record", "di", "--plot", "/nonexistent/r.png"], "does not exist"),
    (["record", "di", "--plot", "-"], "needs a file name"),
    (["record", "di", "-o", "/nonexistent/r.csv"], "does not exist"),
    (["watch", "di", "--json"], "live view"),
    (["record", "di", "-o", "{dir}/sock"], "is a socket"),
    (["save", "{dir}/sock", "0x100", "1"], "is a socket"),
    (["doctor", "--board", "300"], "above 255"),
    # The chip's real limit, however large the number; a negative index is no serial number.
    (["get", "0x10000"], 'address "0x10000" is above 0xF02, the last word of the chip'),
    (["set", "99999999999999999999", "1"], "is above 0xF02"),
    (["--board", "-1", "get", "0"], "board index -1 is negative"),
    (["get", "0", "--board=-7"], "board index -7 is negative"),
    (["save", "{dir}/x.bin", "0x800", "1"], "a block of 1 word from 0x800"),
    (["load", "{dir}/one.bin", "0x100"], "holds 1 byte, an odd number"),
    (["dump", "0xF02", "2"], "2 words from 0xF02 would pass"),
    # --json writes JSON lines: a CSV asked for beside it is refused, not silently replaced.
    (["--json", "record", "di", "--format", "csv"], "cannot go with --format csv"),
    (["record", "di", "--format", "csv", "--json"], "cannot go with --format csv"),
]


@pytest.fixture(scope="module")
def board(module_dir):
    """One board for the module; its report counts the requests that reached it."""
    for name, data in (("odd.bin", b"\x01\x02\x03"), ("one.bin", b"\x01"), ("twenty.bin", bytes(20)),
                       ("-", bytes(4))):  # a stale file called "-": never taken for standard input
        with open(os.path.join(module_dir, name), "wb") as f:
            f.write(data)
    sock = socket.socket(socket.AF_UNIX)
    sock.bind(os.path.join(module_dir, "sock"))
    sim = Sim(module_dir, "--report", os.path.join(module_dir, "report"))
    yield sim
    sim.stop()
    sock.close()


@pytest.mark.parametrize("args, reason", CASES, ids=[" ".join(a) for a, _ in CASES])
def test_refused(board, module_dir, args, reason):
    board.expect([a.replace("{dir}", module_dir) for a in args], 2, err=reason, cwd=module_dir)


def test_plot_without_gnuplot_is_refused(board, module_dir):
    board.expect(["record", "di", "--plot", os.path.join(module_dir, "p.png")], 2, err="needs gnuplot",
                 env=dict(board.env, PATH="/nonexistent"))


@pytest.mark.parametrize("args", [["get", "0x581", "--json"], ["--json", "lst"], ["--json", "get", "--board", "300", "0"]])
def test_under_json_a_refusal_is_also_a_document(board, args):
    r = board.zeb(*args)
    doc = json.loads(r.stdout)
    assert r.returncode == 2 and doc["error"]["exit_status"] == 2 and doc["error"]["kind"] == "usage" \
        and doc["error"]["message"], r.stdout


def test_refused_commands_sent_nothing(board, module_dir):
    """Last in the module: the board's report once it has stopped."""
    assert board.stop() == 0
    report = os.path.join(module_dir, "report")
    assert report_of(report)["requests"] == "0", open(report).read()
