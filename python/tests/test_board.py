"""The module against emulated boards: words, blocks, the automatic transfer, the
exceptions and the context managers."""
import array
import os
import shutil
import subprocess
import sys

import pytest

import zebb610usb
from zebb610usb import errors


def test_list_boards_gives_what_zeb_list_gives():
    boards = zebb610usb.list_boards()
    assert [b.index for b in boards] == [0, 1]
    assert all(b.number in range(4) for b in boards)
    assert [(b.serial, b.device) for b in boards] == [("ZEB6100000", "/dev/ttyACM0"), ("ZEB6100001", "/dev/ttyACM1")]
    # The serial is what open() takes.
    with zebb610usb.open(serial=boards[1].serial) as board:
        assert (board.index, board.device, board.serial) == (1, "/dev/ttyACM1", "ZEB6100001")


def test_an_index_and_a_serial_that_disagree_are_refused():
    with pytest.raises(ValueError, match="board 1 is not the board with the USB serial number ZEB6100000, "
                                         "which is board 0"):
        zebb610usb.open(1, serial="ZEB6100000")
    with pytest.raises(ValueError, match="board 0 is not the board with the device /dev/ttyACM1"):
        zebb610usb.open(0, path="/dev/ttyACM1")
    with zebb610usb.open(1, serial="ZEB6100001") as board:
        assert board.index == 1


def test_word_round_trip_and_board_number(board):
    board.write_word(0x200, 0xBEEF)
    board.write_word(0xF00, 0x1234)
    assert board.read_word(0x200) == 0xBEEF
    assert board.read_word(0xF00) == 0x1234
    assert board.board_number() in range(4)


def test_block_round_trip_matches_word_reads(board):
    words = array.array("H", range(0x1000, 0x1000 + 64))
    board.write_block(0x080, words.tobytes())
    data = board.read_block(0x080, 64)
    assert isinstance(data, bytes) and len(data) == 128
    assert data == words.tobytes()
    assert board.read_word(0x080 + 2 * 5) == 0x1005
    # The last words below 800h are reachable as a block.
    board.write_block(0x7FC, array.array("H", [7, 8]))
    assert board.read_words(0x7FC, 2) == (7, 8)


@pytest.mark.parametrize("call, error", [
    (lambda b: b.read_word(0x101), ValueError),            # odd
    (lambda b: b.read_word(0xF04), ValueError),            # past the last word
    (lambda b: b.read_word(-2), ValueError),
    (lambda b: b.read_word("0x100"), TypeError),
    (lambda b: b.write_word(0x100, 0x10000), ValueError),  # does not fit 16 bits
    (lambda b: b.read_block(0x7FE, 2), ValueError),        # ends past 800h
    (lambda b: b.read_block(0x100, 0), ValueError),
    (lambda b: b.read_block(0x101, 1), ValueError),
    (lambda b: b.write_block(0x100, b"\x01\x02\x03"), ValueError),  # half a word
    (lambda b: b.write_block(0x700, bytes(0x102)), ValueError),     # ends past 800h
    (lambda b: b.write_block(0x100, b""), ValueError),
    (lambda b: b.auto_transfer(7), ValueError),
    (lambda b: b.auto_transfer(801), ValueError),
    (lambda b: b.wait_for(0x582, 0x81, mask=0x80), ValueError),     # can never match
    (lambda b: b.record(["di", "nowhere"], 10), ValueError),
])
def test_bad_arguments_are_refused_before_the_library(board, call, error):
    board.read_word(0x000)
    with pytest.raises(error):
        call(board)
    # Nothing reached the library, which would have set error 4: the last error is
    # still the success of the read before.
    assert zebb610usb._native.library().ZebGetLastError() == 0


def test_auto_transfer_delivers_snapshots_and_stops_on_exit(running_network):
    board = running_network
    board.write_word(0x000, 0xC0DE)
    with board.auto_transfer(10) as transfer:
        assert transfer.running
        di = transfer.di()  # waits for the first snapshot
        assert len(di) == 128 and len(transfer.ctl()) == 128 and len(transfer.drc()) == 128
        assert array.array("H", transfer.ctl())[0] == 0xC0DE
        # Di word k holds (cycle + k): consecutive words differ by one.
        words = array.array("H", di)
        assert all((words[k + 1] - words[k]) & 0xFFFF == 1 for k in range(63))
        with pytest.raises(zebb610usb.TransferRunningError) as raised:
            board.auto_transfer(10).start()
        assert raised.value.code == 7
    assert not transfer.running
    with pytest.raises(zebb610usb.TransferStoppedError) as raised:
        transfer.di()
    assert raised.value.code == 8


def test_open_errors_carry_their_codes(board):
    with pytest.raises(zebb610usb.NoBoardError) as raised:
        zebb610usb.open(7)
    assert raised.value.code == 1 and "board 7" in str(raised.value)
    # The first board is held open by the fixture: a second open cannot have its port,
    # and says that this process holds it.
    with pytest.raises(zebb610usb.PortBusyError) as raised:
        zebb610usb.open(0)
    assert raised.value.code == 2 and raised.value.holders == [(os.getpid(), raised.value.holders[0][1])]
    assert "board 0 (/dev/ttyACM0) is already open in this process" in str(raised.value)


def test_handle_the_library_does_not_know_gives_argument_error():
    stale = zebb610usb.Board(0, 0x5A5A5A)
    with pytest.raises(zebb610usb.ArgumentError) as raised:
        stale.read_word(0x100)
    assert raised.value.code == 4 and isinstance(raised.value, ValueError)


@pytest.mark.parametrize("code, cls", [
    (1, zebb610usb.NoBoardError), (2, zebb610usb.PortError), (4, zebb610usb.ArgumentError),
    (6, zebb610usb.NoAnswerError), (7, zebb610usb.TransferRunningError),
    (8, zebb610usb.TransferStoppedError), (99, zebb610usb.NotCalledError),
    (42, zebb610usb.ZebError),
])
def test_every_last_error_has_its_exception(code, cls):
    error = errors.error_for(code, "ZebReadWord", "board 0")
    assert type(error) is cls and error.code == code and f"(error {code})" in str(error)


def test_context_managers_close_even_when_the_block_fails():
    with pytest.raises(RuntimeError):
        with zebb610usb.open(0) as board:
            transfer = board.auto_transfer(8).__enter__()
            raise RuntimeError("test body failed")
    assert board.closed
    # The port is free again, and the transfer was stopped with the handle.
    with zebb610usb.open(0) as again:
        with again.auto_transfer(8):
            pass
    with pytest.raises(ValueError, match="closed"):
        board.read_word(0x100)
    with pytest.raises(ValueError, match="closed"):
        transfer.di()
    board.close()  # twice is harmless


def test_library_path_must_be_absolute():
    with pytest.raises(ValueError, match="absolute"):
        zebb610usb.use_library("libzebb610usb.so.2")
    # The build tree's copy, as ZEBB610USB_LIBRARY chose it, is the one loaded.
    loaded = os.path.realpath(zebb610usb._native._chosen_path)
    assert os.path.realpath(os.environ["ZEBB610USB_LIBRARY"]) == loaded
    assert zebb610usb.version() == 0x0200


def test_board_that_does_not_answer_raises_no_answer_error(board, freeze_boards):
    with freeze_boards():
        with pytest.raises(zebb610usb.NoAnswerError) as raised:
            board.read_word(0x100)
    assert raised.value.code == 6 and raised.value.function == "ZebReadWord"
    assert board.read_word(0x100) is not None  # answers again once it runs


def test_library_is_never_taken_from_the_current_folder(tmp_path):
    shutil.copy(os.environ["ZEBB610USB_LIBRARY"], tmp_path / "libzebb610usb.so.2")
    env = {k: v for k, v in os.environ.items() if k not in ("ZEBB610USB_LIBRARY", "LD_LIBRARY_PATH")}
    probe = subprocess.run(
        [sys.executable, "-c", """
import zebb610usb
try:
    zebb610usb.version()
except OSError:
    print("none")
else:
    print(*[line.split()[-1] for line in open("/proc/self/maps") if "libzebb610usb" in line][:1])
"""], cwd=tmp_path, env=env, capture_output=True, text=True, check=True)
    assert not probe.stdout.strip().startswith(str(tmp_path)), probe.stdout



@pytest.mark.parametrize("setup, expected", [
    # Not installed: where to get it, or how to name a copy.
    ("_native.SONAME = 'libzebb610usb-absent.so.2'",
     ["not installed", "libzebb610usb2", "ZEBB610USB_LIBRARY"]),
    # A path that does not exist, from the environment: what to fix or unset.
    ("os.environ['ZEBB610USB_LIBRARY'] = '/nonexistent/libzebb610usb.so.2'",
     ["/nonexistent/libzebb610usb.so.2", "named by ZEBB610USB_LIBRARY", "unset ZEBB610USB_LIBRARY"]),
    # Some other library under that name.
    ("zebb610usb.use_library(ctypes.util.find_library('m') and "
     "[p.split()[-1] for p in open('/proc/self/maps') if '/libm.so' in p][0])",
     ["lacks ZebGetVersion", "install the matching libzebb610usb2"]),
])
def test_a_library_that_cannot_be_loaded_says_what_to_do(setup, expected):
    env = {k: v for k, v in os.environ.items() if k != "ZEBB610USB_LIBRARY"}
    probe = subprocess.run([sys.executable, "-c", f"""
import ctypes, ctypes.util, os, zebb610usb
from zebb610usb import _native
{setup}
try:
    zebb610usb.list_boards()
except zebb610usb.LibraryError as error:
    assert isinstance(error, OSError)
    print(error)
"""], env=env, capture_output=True, text=True, check=True)
    for text in expected:
        assert text in probe.stdout, probe.stdout


@pytest.mark.parametrize("trouble", ["silent", "unplugged"])
def test_closing_a_board_whose_transfer_runs(trouble, sim_board):
    """A silent board refuses the stop: close raises NoAnswerError and the board stays
    open with its transfer, until the board answers again. An unplugged board closes."""
    board = zebb610usb.open(serial=sim_board.serial)
    board.auto_transfer(10).start()
    if trouble == "silent":
        with sim_board.fault("no-answer"):
            with pytest.raises(zebb610usb.NoAnswerError):
                board.close()
            assert not board.closed
        board.close()
    else:
        sim_board.unplug()
        with pytest.raises(zebb610usb.BoardGoneError):
            board.read_word(0x100)  # the library sees the board gone
        board.close()
    assert board.closed
