"""A bench test suite for a ZEB-U610 board, written with the zebb610usb pytest plugin.

The same file tests a real board or the emulated one:

    pytest examples/bench_suite                          # the first board attached; the
                                                         # emulator when none is
    pytest examples/bench_suite --zeb-board ZEB6100000   # this board (index, serial or node)
    pytest examples/bench_suite --zeb-sim                # the emulator

The tests that need the emulator (zeb_sim: faults, the cable) are skipped on a real board,
with the reason. A failed test leaves a dump of the chip, the last seconds of ctl, di and
drc and, on the emulator, the frames on the link in zeb-artefacts/.
"""
import array
import time

import pytest

SCR, SSR, SSR_RUN = 0x580, 0x582, 0x0080
DO, DI = 0x080, 0x100
C1 = 0x180


@pytest.fixture
def network(zeb_clean):
    """The board in its known state with the field network running."""
    board = zeb_clean
    board.write_word(SCR, 0x0001)
    board.wait_for(SSR, SSR_RUN, mask=SSR_RUN)
    yield board
    board.write_word(SCR, 0x0000)


def test_network_starts_and_stops(zeb_clean):
    board = zeb_clean
    board.write_word(SCR, 0x0001)
    assert board.wait_for(SSR, SSR_RUN, mask=SSR_RUN) & SSR_RUN
    board.write_word(SCR, 0x0000)
    assert board.wait_for(SSR, 0, mask=SSR_RUN) & SSR_RUN == 0


def test_do_reads_back(zeb_clean):
    board = zeb_clean
    pattern = array.array("H", [(0x0101 * k) ^ 0xA5A5 for k in range(64)])
    board.write_block(DO, pattern)
    assert board.read_words(DO, 64) == tuple(pattern)
    board.write_word(DO + 2 * 7, 0x8001)
    assert board.read_word(DO + 2 * 7) == 0x8001


def test_di_moves_while_the_network_runs(network):
    samples = network.record(["di"], period=10)
    try:
        first = next(samples)
        deadline = time.monotonic() + 2.0
        latest = first
        while latest.words == first.words and time.monotonic() < deadline:
            latest = next(samples)
    finally:
        samples.close()  # stops the automatic transfer
    assert latest.words != first.words, "Di did not change within 2 s"


@pytest.mark.parametrize("fault", ["no-answer", "late-answer", "bad-status", "split-answer"])
def test_a_bad_answer_is_survived(zeb_clean, zeb_sim, fault):
    board = zeb_clean
    board.write_word(C1, 0x5A5A)
    zeb_sim.inject(fault, count=2)
    assert board.wait_for(C1, 0x5A5A) == 0x5A5A      # retries the failed reads
    assert zeb_sim.read_word(C1) == 0x5A5A           # the chip, behind the library's back


def test_a_power_cycled_board_is_opened_again(zeb_clean, zeb_sim):
    board = zeb_clean
    board.write_word(C1, 0x1234)
    zeb_sim.replug()                                 # re-enumerated, memory lost
    board.write_word(C1 + 2, 0x4321)                 # the fixture's board follows it
    assert board.read_words(C1, 2) == (0x0000, 0x4321)
    writes = [f for f in zeb_sim.received_frames() if f.command == 0x11]
    assert [(f.address, f.value) for f in writes] == [(C1, 0x1234), (C1 + 2, 0x4321)]


@pytest.mark.zeb_boards(2)
def test_two_boards_keep_their_own_memory(zeb_boards):
    first, second = zeb_boards
    first.write_word(C1, 0x00AA)
    second.write_word(C1, 0x00BB)
    assert (first.read_word(C1), second.read_word(C1)) == (0x00AA, 0x00BB)
