"""Each subcommand's main path, its JSON shape, and --board. The tests of a module share
two boards with a running network and run in order."""
import json
import os
import re
import shlex
import subprocess
import sys
import time

import pytest

from conftest import HOST, ZEB, Sim


@pytest.fixture(scope="module")
def boards(module_dir):
    fifo = os.path.join(module_dir, "control")
    sim = Sim(module_dir, "--boards", "2", "--network-running", launcher=(HOST, fifo))
    sim.fifo = fifo
    yield sim
    sim.stop()


def test_list(boards):
    r = boards.expect(["list"], 0, out="ZEB6100001")
    assert re.search(r"^0\s+/dev/ttyACM0\s+ZEB6100000\s+0$", r.stdout, re.M), r.stdout
    listed = json.loads(boards.expect(["list", "--json"], 0).stdout)["boards"]
    assert [(b["index"], b["serial"], b["board_number"]) for b in listed] \
        == [(0, "ZEB6100000", 0), (1, "ZEB6100001", 1)], listed
    boards.expect(["get", "--board", "2", "0"], 1, err="board 2 is not attached (error 1)")


@pytest.mark.parametrize("args", [
    ["--board", "1", "get", "0xF02"], ["get", "0xF02", "--board", "ZEB6100001"],
    ["--board", "/dev/ttyACM1", "get", "0xF02"], ["--json", "--board", "ZEB6100001", "get", "0xF02"],
])
def test_board_by_index_serial_or_path_before_or_after_the_subcommand(boards, args):
    r = boards.expect(args, 0)
    assert r.stdout.strip() in ("0x0001", json.dumps({"board": 1, "address": 0xF02, "value": 1}, indent=2)), r.stdout


def test_doctor_on_a_usable_board(boards):
    r = boards.expect(["doctor"], 0)
    assert r.stdout.startswith("zeb doctor: board 0 (/dev/ttyACM0) is usable") and "serial ZEB6100000" in r.stdout, \
        r.stdout


@pytest.mark.parametrize("args, status, first_line", [
    (["--board", "ZEB6100001", "doctor"], 0, "zeb doctor: board 1 (/dev/ttyACM1) is usable"),
    (["doctor", "--board", "/dev/ttyACM1"], 0, "zeb doctor: board 1 (/dev/ttyACM1) is usable"),
    (["doctor", "--board", "0"], 0, "zeb doctor: board 0 (/dev/ttyACM0) is usable"),
    (["--board", "7", "doctor"], 4, "zeb doctor: no usable board: board 7 is not attached"),
    (["doctor", "--board", "ZEB6109999"], 4,
     "zeb doctor: no usable board: no board with the USB serial number ZEB6109999 is attached"),
])
def test_doctor_board_looks_at_that_board_alone(boards, args, status, first_line):
    """Named as every command names it; one not attached is exit 4."""
    r = boards.expect(args, status)
    shown = re.findall(r"^board (\d+): ", r.stdout, re.M)
    assert r.stdout.startswith(first_line) and shown == ([] if status else [first_line.split()[3]]), r.stdout


def test_doctor_json(boards):
    doc = json.loads(boards.expect(["--json", "doctor", "--board", "ZEB6100001"], 0).stdout)
    assert [b["index"] for b in doc["boards"]] == [1] and doc["exit_status"] == 0, doc
    doc = json.loads(boards.expect(["doctor", "--json"], 0).stdout)
    assert doc["exit_status"] == 0 and [b["answered"] for b in doc["boards"]] == [True, True], doc


def test_a_board_held_by_another_process_is_named(boards):
    holder = subprocess.Popen([sys.executable, "-c", "import fcntl, os, sys, time\n"
                               "fd = os.open('/dev/ttyACM1', os.O_RDWR | os.O_NONBLOCK)\n"
                               "fcntl.flock(fd, fcntl.LOCK_EX)\nprint('held', flush=True)\ntime.sleep(60)"],
                              stdout=subprocess.PIPE, text=True, env=boards.env)
    try:
        holder.stdout.readline()
        boards.expect(["get", "0", "--board", "1"], 1,
                      err=f"board 1 (/dev/ttyACM1) is held by process {holder.pid} (python3")
        # doctor --board looks at that board alone: held, exit 6, whatever board 0 is.
        r = boards.zeb("doctor", "--board", "1")
        assert r.returncode == 6 and f"held by     {holder.pid} python3" in r.stdout \
            and f"fix: kill {holder.pid}" in r.stdout, r.stdout
    finally:
        holder.kill()
        holder.wait()


def test_one_word_in_every_number_form(boards):
    """Board 1 is a board of its own."""
    boards.expect(["set", "0x80", "0x1234"], 0)
    boards.expect(["set", "82h", "4660"], 0)
    boards.expect(["set", "--board", "1", "0x80", "0xBEEF"], 0)
    boards.expect(["get", "128"], 0, out="0x1234")
    assert json.loads(boards.expect(["get", "0x82", "--json"], 0).stdout) == {"board": 0, "address": 0x82,
                                                                               "value": 0x1234}
    boards.expect(["get", "--board", "1", "0x80"], 0, out="0xBEEF")
    boards.expect(["get", "0xF02", "--board", "1"], 0, out="0x0001")


def test_dumps(boards):
    """An area, a range across 800h (block, then words), everything."""
    doc = json.loads(boards.expect(["dump", "do", "--json"], 0).stdout)
    assert doc["board"] == 0 and doc["blocks"][0]["area"] == "do" and doc["blocks"][0]["address"] == 0x80 \
        and doc["blocks"][0]["words"][:2] == [0x1234, 0x1234] and len(doc["blocks"][0]["words"]) == 64, doc
    r = boards.expect(["dump", "do"], 0, out="080: 1234 1234 0000")
    assert len(r.stdout.splitlines()) == 8, "dump do: 8 lines of 8 words"
    boards.expect(["set", "0x800", "0x4321"], 0)
    doc = json.loads(boards.expect(["dump", "0x7FC", "3", "--json"], 0).stdout)
    assert doc["blocks"] == [{"area": None, "address": 0x7FC, "words": [0, 0, 0x4321]}], doc
    doc = json.loads(boards.expect(["dump", "--json"], 0).stdout)
    assert [b["area"] for b in doc["blocks"]] == ["control", "do", "di"] + [f"c{i}" for i in range(1, 8)] \
        + ["drc", "regs"] and [len(b["words"]) for b in doc["blocks"]][-1] == 11, doc


def test_a_block_to_and_from_a_file(boards, work):
    """The bytes travel unchanged, each word low byte first."""
    data = bytes((7 * i + 3) & 0xFF for i in range(64))
    with open(os.path.join(work, "in.bin"), "wb") as f:
        f.write(data)
    boards.expect(["load", os.path.join(work, "in.bin"), "0x180"], 0)
    boards.expect(["save", os.path.join(work, "out.bin"), "0x180", "32"], 0)
    with open(os.path.join(work, "out.bin"), "rb") as f:
        assert f.read() == data, "save gives back what load wrote"
    boards.expect(["get", "0x182"], 0, out="0x%04X" % (data[2] | data[3] << 8))


def test_registers_decoded(boards):
    boards.expect(["set", "bcr", "0x0713"], 0)
    r = boards.expect(["regs"], 0, out="BPS: 12Mbps  duplex: FULL  LF: 7")
    assert re.search(r"^SSR\s+582h\s+0080\s+RUN$", r.stdout, re.M), r.stdout
    boards.expect(["set", "scr", "0"], 0)
    boards.expect(["set", "bcr", "0x0002"], 0)
    doc = json.loads(boards.expect(["regs", "--json"], 0).stdout)
    assert (doc["network"], doc["speed"], doc["duplex"], doc["lf"]) == ("STOP", "6Mbps", "HALF", 0), doc
    assert [r["name"] for r in doc["registers"]] == ["SCR", "SSR", "HPR", "INT0R", "INT1R", "C1CR", "C2CR", "BCR",
                                                     "CCR(1)", "CCR(2)", "CCR(3)"]


def test_snapshot_of_the_running_network(boards):
    """Di word k is the cycle count plus k."""
    boards.expect(["set", "scr", "1"], 0)
    boards.expect(["set", "0x002", "0x0ABC"], 0)
    doc = json.loads(boards.expect(["snapshot", "--period", "20", "--json"], 0).stdout)
    assert [(b["area"], b["address"], len(b["words"])) for b in doc["blocks"]] \
        == [("control", 0, 64), ("di", 0x100, 64), ("drc", 0x500, 64)], doc
    di = doc["blocks"][1]["words"]
    assert all(di[k] == (di[0] + k) & 0xFFFF for k in range(64)), di[:4]
    assert doc["blocks"][0]["words"][1] == 0x0ABC, "snapshot ctl holds Control"
    boards.expect(["snapshot"], 0, out="\ndrc\n500: ")


@pytest.mark.parametrize("args, status, err", [
    (["assert", "0x80", "--equals", "0x1234"], 0, None),
    (["assert", "0x80", "--equals", "0x34", "--mask", "0xFF"], 0, None),
    # A condition not met is exit 3, apart from a board failure's 1.
    (["assert", "0x80", "--not-equals", "0x1234"], 3, "expected not 0x1234"),
    (["assert", "ssr", "--equals", "0"], 3, "at address 0x582: expected 0x0000, actual 0x0080 (mask 0xFFFF"),
])
def test_assert(boards, args, status, err):
    boards.expect(args, status, err=err)


def test_assert_json(boards):
    r = boards.expect(["assert", "0x80", "--equals", "0x1200", "--mask", "0x0FFF", "--json"], 3)
    assert json.loads(r.stdout) == {"board": 0, "address": 0x80, "condition": "equals", "mask": 0x0FFF,
                                    "expected": 0x1200, "value": 0x1234, "met": False}, r.stdout


def test_set_load_and_save_documents_and_standard_streams(boards):
    """A document under --json too; "-" is standard input and output."""
    assert json.loads(boards.expect(["set", "0x84", "7", "--json"], 0).stdout) == {"board": 0, "address": 0x84,
                                                                                    "value": 7}
    r = subprocess.run([ZEB, "load", "-", "0x190", "--json"], input=b"\x01\x02\x03\x04", capture_output=True,
                       env=boards.env)
    assert r.returncode == 0 and json.loads(r.stdout) == {"board": 0, "address": 0x190, "count": 2, "file": "-"}, \
        f"{r.returncode} {r.stdout!r}"
    r = subprocess.run([ZEB, "save", "-", "0x190", "2"], capture_output=True, env=boards.env)
    assert r.returncode == 0 and r.stdout == b"\x01\x02\x03\x04", r.stdout


def test_snapshot_stopped_the_automatic_transfer(boards):
    """Last of the shared boards: board_host's final report."""
    assert boards.stop() == 0
    with open(boards.fifo + ".final") as f:
        final = f.read().split()
    assert final[0::3] == ["board=0", "board=1"] and final[2::3] == ["transfer=stopped"] * 2 \
        and final[1] != "starts=0", final


def test_doctor_board_reports_the_silent_board_it_names(hosted):
    """Not the usable board 0."""
    status, out, err = hosted(["--board", "ZEB6100001", "doctor"], before=["noanswer 1 -1"], host_args=["--boards", "2"])
    assert status == 7 and out.startswith("zeb doctor: no usable board: board 1 (/dev/ttyACM1) confirmed none of") \
        and "\nboard 0:" not in out, f"{status} {out!r} {err!r}"


def test_boards_changed_between_the_listing_and_the_open(host):
    """A board unplugged and another plugged in between zeb's listing and the open shift
    the indices: the write still goes to the board the serial number names, not to the
    board that took its index."""
    zeb_path = shlex.quote(ZEB)
    h = host("sh", "-c", f"ZEB_TEST_OPEN_PAUSE_MS=1500 {zeb_path} --board ZEB6100001 set 0x80 0x1234 && "
                         f"{zeb_path} --board ZEB6100001 get 0x80 && {zeb_path} --board ZEB6100002 get 0x80",
             host_args=["--boards", "2"])
    h.go()
    time.sleep(0.5)  # zeb has listed the boards and waits before it opens
    h.send("unplug 0")
    h.send("add")
    status, out, err = h.finish()
    assert status == 0 and out.split() == ["0x1234", "0x0000"], f"{status} {out!r} {err!r}"
