"""The plugin end to end: the session on the emulator or on boards that look real, the
fixtures, and what a failed test leaves behind."""
import json
import os
import socket
import subprocess
import sys

import pytest

from conftest import EXAMPLE_SUITE, PLUGIN_ARGS
from zebb610usb import _ports
from zebb610usb.bench import parse_image

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests"))
from json_vocabulary import Vocabulary  # noqa: E402  (docs/json.md, the tools' one vocabulary)

FAILING = """
import time

def test_do_word(zeb_clean):
    zeb_clean.write_word(0x080, 0x1234)
    zeb_clean.write_word(0x580, 0x0001)
    zeb_clean.wait_for(0x582, 0x80, mask=0x80)
    time.sleep(0.5)                                   # something to record
    assert zeb_clean.read_word(0x080) == 0x1235

def test_c1_words(zeb_board):
    zeb_board.write_word(0x182, 0x0003)
    assert zeb_board.read_words(0x180, 4) == (0, 1, 0, 1)
"""


def test_a_failed_test_leaves_its_artefacts(pytester, run_bench):
    pytester.makepyfile(test_fails=FAILING)
    result = run_bench("--zeb-sim", "--zeb-record", "2")
    result.assert_outcomes(failed=2)
    result.stdout.fnmatch_lines([
        "*word 0x1234 == 0x1235: bit 0 differ",
        "*left:  0x1234  0001 0010 0011 0100",
        "*right: 0x1235  0001 0010 0011 0101",
        "*-- zeb artefacts --*",
        "*ZEB6100000: SCR=0001  SSR=0080*  CCR(1)=*",
        "*received 02 01 00 02 00 80 03  read word 0x080",  # the read of the failed assertion
    ])
    output = result.stdout.str()
    assert "4 words: 2 differ" in output
    assert "[1] 0x0003 != 0x0001: bit 1\nE         [3] 0x0000 != 0x0001: bit 0\n" in output

    folder = pytester.path / "zeb-artefacts" / "test_fails.py_test_do_word"
    memory = parse_image((folder / "ZEB6100000.memory.txt").read_text())
    assert memory[0x080] == 0x1234 and memory[0x580] == 0x0001 and memory[0x582] & 0x80
    assert 0xF02 in memory and max(a for a in memory if a < 0xF02) == 0x594

    samples = [json.loads(line) for line in (folder / "ZEB6100000.record.jsonl").read_text().splitlines()]
    assert {s["area"] for s in samples} == {"control", "di", "drc"}
    # The keys and values of zeb record: numbers as numbers, utc with Z.
    assert Vocabulary().problems(samples) == []
    times = [s["mono_s"] for s in samples]
    assert times == sorted(times) and times[-1] - times[0] <= 2.0   # the last 2 s only
    di = [s["words"] for s in samples if s["area"] == "di"]
    assert all(len(w) == 64 for w in di) and di[0] != di[-1]       # the network ran

    frames = (folder / "ZEB6100000.frames.txt").read_text()
    # Each frame decoded beside its bytes.
    assert "rx 02 11 00 04 00 80 12 34 03  write word 0x080 = 0x1234\n" in frames   # the write of Do
    assert "tx 02 11 00 01 01 03  write word: done\n" in frames                     # its answer
    assert "rx 02 11 00 04 05 80 00 01 03  write word 0x580 (SCR) = 0x0001\n" in frames
    assert "rx 02 01 00 02 00 80 03  read word 0x080\n" in frames
    assert "tx 02 01 00 03 01 12 34 03  read word: done, 0x1234\n" in frames
    # Only this test's traffic: the restore before it is not there.
    assert "rx 02 22" not in frames
    link = (folder / "ZEB6100000.link.txt").read_text()          # the bytes as they crossed
    assert "rx 02 11 00 04 00 80 12 34 03" in link and "rx 02 22" not in link


BAD_OPTIONS = [
    (["--zeb-image", "missing.txt"], "--zeb-image missing.txt: *No such file*"),
    (["--zeb-image", "bad.txt"], "--zeb-image bad.txt: image line 1: expected 'ADDR: WORD ...'*"),
    (["--zeb-board", "-1"], "--zeb-board '-1': give a board index (0 or more)*"),
    (["--zeb-board", "ZEB6109999"], "--zeb-board ZEB6109999: no such board among the 1 emulated boards*"),
]


@pytest.mark.parametrize("options, message", BAD_OPTIONS)
def test_a_bad_option_is_one_usage_error(pytester, run_bench, options, message):
    """Not a traceback in every test: the session stops before the first one."""
    pytester.makepyfile(test_two="def test_a(zeb_clean):\n    pass\n\ndef test_b(zeb_board):\n    pass\n")
    (pytester.path / "bad.txt").write_text("this is no image\n")
    result = run_bench("--zeb-sim", *options)
    assert result.ret == pytest.ExitCode.USAGE_ERROR
    result.stderr.fnmatch_lines([f"ERROR: {message}"])
    output = result.stdout.str() + result.stderr.str()
    assert "Traceback" not in output and "passed" not in output and output.count("ERROR:") == 1


def test_the_artefacts_folder_starts_each_session_empty(pytester, run_bench):
    pytester.makepyfile(test_fails="def test_fails(zeb_board):\n    assert zeb_board.read_word(0x80) == 1\n")
    artefacts = pytester.path / "zeb-artefacts"
    run_bench("--zeb-sim", "--zeb-record", "0").assert_outcomes(failed=1)
    assert (artefacts / "test_fails.py_test_fails" / "ZEB6100000.memory.txt").exists()
    # Fixed: a green run leaves no old failure behind, unless told to keep it.
    pytester.makepyfile(test_fails="def test_fails(zeb_board):\n    pass\n")
    run_bench("--zeb-sim", "--zeb-artefacts-keep").assert_outcomes(passed=1)
    assert (artefacts / "test_fails.py_test_fails").exists()
    run_bench("--zeb-sim").assert_outcomes(passed=1)
    assert artefacts.is_dir() and [p.name for p in artefacts.iterdir()] == [".zeb-artefacts"]
    # A folder the plugin did not make is never emptied.
    (pytester.path / "mine").mkdir()
    (pytester.path / "mine" / "notes.txt").write_text("keep me")
    result = run_bench("--zeb-sim", "--zeb-artefacts", "mine")
    assert result.ret == pytest.ExitCode.USAGE_ERROR
    assert (pytester.path / "mine" / "notes.txt").read_text() == "keep me"


def test_the_example_suite_on_boards_that_look_real(pytester, sim_run, python):
    """The example suite on emulated boards without the control channel, which is what
    the plugin sees on a real bench: the same file passes, the emulator's tests skip."""
    result = pytester.run(sim_run, "--boards", "1", "--no-control", "--", python, "-m", "pytest",
                          *PLUGIN_ARGS, "-rs", EXAMPLE_SUITE, timeout=240)
    result.assert_outcomes(passed=3, skipped=6)
    result.stdout.fnmatch_lines([
        "*zeb_sim needs the emulator; this session tests the real board ZEB6100000*",
        "*needs 2 boards, 1 attached*",
    ])
    assert "the session runs again" not in result.stdout.str()


CLEAN = """
import pytest
import zebb610usb

def test_dirty(zeb_board):
    zeb_board.write_word(0x180, 0xDEAD)
    zeb_board.write_word(0x58E, 0x0700)
    zeb_board.write_word(0x580, 0x0001)

def test_clean(zeb_clean, expected):
    assert zeb_clean.read_words(0x180, 2) == expected["c1"]
    assert zeb_clean.read_word(0x58E) == expected["bcr"]
    assert zeb_clean.read_word(0x582) & 0x80 == 0          # the network stopped again

def test_timeout(zeb_board, expected):
    with pytest.raises(zebb610usb.TimeoutError, match=f"within {expected['timeout']} s"):
        zeb_board.wait_for(0x180, 0x4321)
"""


@pytest.mark.parametrize("where", ["saved at start", "options", "ini"])
def test_zeb_clean_restores_the_image_and_the_timeout_is_set_once(pytester, run_bench, where):
    image = "# C1 and BCR\n180: 1111 2222\n58E: 0013\n"
    expected = {"saved at start": {"c1": (0, 0), "bcr": 0, "timeout": 1.0},
                "options": {"c1": (0x1111, 0x2222), "bcr": 0x13, "timeout": 0.3},
                "ini": {"c1": (0x1111, 0x2222), "bcr": 0x13, "timeout": 0.2}}[where]
    pytester.makeconftest(f"import pytest\n@pytest.fixture\ndef expected():\n    return {expected!r}\n")
    pytester.makepyfile(test_clean=CLEAN)
    pytester.path.joinpath("image.txt").write_text(image)
    args = []
    if where == "options":
        args = ["--zeb-image", "image.txt", "--zeb-timeout", "0.3"]
    elif where == "ini":
        pytester.makeini("[pytest]\nzeb_sim = true\nzeb_image = image.txt\nzeb_timeout = 0.2\n")
    if where != "ini":
        args.append("--zeb-sim")
    run_bench(*args).assert_outcomes(passed=3)


ENUMERATION = """
import os
import subprocess
import pytest
from zebb610usb.bench import BoardGoneError

def open_descriptors():
    return len(os.listdir("/proc/self/fd"))

def test_unplugged_is_released_and_back_is_reopened(zeb_board, zeb_sim):
    zeb_board.write_word(0x180, 0x0001)
    before = open_descriptors()
    zeb_sim.unplug()
    with pytest.raises(BoardGoneError):
        zeb_board.read_word(0x180)
    assert open_descriptors() < before            # port and its thread released
    with pytest.raises(BoardGoneError):
        zeb_board.read_word(0x180)
    zeb_sim.replug()
    assert zeb_board.read_word(0x180) == 0        # power-cycled, opened again
    assert zeb_board.reopened == 1 and zeb_board.port.node != "/dev/ttyACM0"

def test_left_unplugged(zeb_board, zeb_sim):
    zeb_sim.unplug()

def test_the_next_test_has_its_board(zeb_board):
    zeb_board.write_word(0x180, 0x0002)
    assert zeb_board.read_word(0x180) == 0x0002

@pytest.mark.zeb_boards(3)
def test_three_boards(zeb_boards):
    assert len({b.name for b in zeb_boards}) == 3
    for k, board in enumerate(zeb_boards):
        board.write_word(0x180, k)
    assert [b.read_word(0x180) for b in zeb_boards] == [0, 1, 2]

def test_zeb_sim_run_ctl_reaches_the_board(zeb_board, zeb_sim):
    command = [os.environ["ZEB_SIM_RUN"], "ctl", "write", str(zeb_sim.index), "0x200", "0x77"]
    assert subprocess.run(command, capture_output=True, text=True).stdout == "ok\\n"
    assert zeb_board.read_word(0x200) == 0x77
"""


def test_a_board_that_goes_away_and_comes_back(pytester, run_bench):
    if _ports.list_ports():
        pytest.skip("a real board is attached: the session would test it")
    pytester.makepyfile(test_enumeration=ENUMERATION)
    result = run_bench("-v")   # no board attached: the emulator by default
    result.assert_outcomes(passed=5)
    result.stdout.fnmatch_lines(["*no board attached: the session runs again on emulated boards*"])


@pytest.mark.parametrize("selector, number", [("1", 1), ("ZEB6100001", 1), ("/dev/ttyACM1", 1), ("0", 0)])
def test_zeb_board_by_index_serial_or_node(pytester, run_bench, selector, number):
    pytester.makepyfile(test_selector=f"""
import pytest
def test_number(zeb_board):
    assert zeb_board.board_number() == {number}

@pytest.mark.zeb_boards(2)
def test_two(zeb_boards):
    assert zeb_boards[0].board_number() == {number}
""")
    run_bench("--zeb-sim", "--zeb-board", selector).assert_outcomes(passed=2)


OTHER_USER = """
import os, socket, sys
from zebb610usb.sim import SimControl
path = os.environ["ZEB_SIM_CONTROL"]
folder = os.path.dirname(path)
assert os.stat(folder).st_mode & 0o777 == 0o700, oct(os.stat(folder).st_mode)

def as_nobody(action):
    pid = os.fork()
    if pid == 0:
        try:
            os.setgid(65534)
            os.setuid(65534)
            os._exit(action())
        except BaseException:
            os._exit(3)
    return os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])

def connect_and_ask():
    s = socket.socket(socket.AF_UNIX)
    try:
        s.connect(path)
    except PermissionError:
        return 10
    try:
        s.sendall(b"boards\\n")
        answer = s.recv(100)
    except ConnectionError:   # reset or broken: closed before the request was read
        return 20
    return 20 if answer == b"" else 21

code = as_nobody(connect_and_ask)
assert code == 10, code        # the folder keeps the other user out
os.chmod(folder, 0o755)
os.chmod(path, 0o777)
code = as_nobody(connect_and_ask)
assert code == 20, code        # and so does the credentials check
assert SimControl().board_count() == 1          # the owner still gets in
"""


def test_the_control_channel_is_the_users_own(pytester, sim_run, python):
    if os.geteuid() != 0:
        pytest.skip("needs root to act as another user")
    script = pytester.path / "other_user.py"
    script.write_text(OTHER_USER)
    result = pytester.run(sim_run, "--", python, str(script), timeout=60)
    assert result.ret == 0, result.stderr.str()


def test_without_zeb_sim_run_the_board_fixture_says_why(pytester, run_bench, monkeypatch):
    monkeypatch.setenv("ZEB_SIM_RUN", "/nonexistent/zeb-sim-run")
    pytester.makepyfile(test_board="def test_board(zeb_board):\n    pass\n")
    result = run_bench("--zeb-sim")
    result.assert_outcomes(errors=1)
    result.stdout.fnmatch_lines(["*zeb: --zeb-sim, and zeb-sim-run was not found*"])
