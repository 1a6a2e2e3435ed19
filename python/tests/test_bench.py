"""wait_for and record: the bench-test primitives, against a board with its network."""
import datetime
import io
import json
import os
import sys

import pytest

import zebb610usb
from zebb610usb import recording
from conftest import SCR, SSR

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests"))
from json_vocabulary import Vocabulary  # noqa: E402  (docs/json.md, the tools' one vocabulary)


def test_wait_for_sees_the_network_start(board):
    board.write_word(SCR, 0x0000)
    assert board.wait_for(SSR, 0x00, mask=0x80) & 0x80 == 0
    board.write_word(SCR, 0x0001)
    try:
        assert board.wait_for(SSR, 0x80, mask=0x80, timeout=5) & 0x80
    finally:
        board.write_word(SCR, 0x0000)


def test_wait_for_times_out_with_the_last_value(board):
    board.write_word(0x200, 0x1234)
    with pytest.raises(TimeoutError) as raised:
        board.wait_for(0x200, 0x4321, timeout=0.05)
    assert isinstance(raised.value, zebb610usb.TimeoutError)
    assert raised.value.last_value == 0x1234 and "0x1234" in str(raised.value)


def test_record_follows_the_di_ramp_and_stops_the_transfer(running_network):
    board = running_network
    samples = board.record(["di", "drc", "regs"], 10)
    taken = [next(samples) for _ in range(60)]
    samples.close()
    # The transfer stopped with the generator: it can be started again.
    with board.auto_transfer(10):
        pass
    assert {s.area for s in taken} == {"di", "drc", "regs"}
    times = [s.monotonic for s in taken]
    assert times == sorted(times)
    di = [s for s in taken if s.area == "di"]
    assert all(s.address == 0x100 and len(s.words) == 64 for s in di)
    # Within a snapshot word k is cycle + k; across snapshots the ramp moves on.
    assert all((s.words[63] - s.words[0]) & 0xFFFF == 63 for s in di)
    assert di[-1].words[0] != di[0].words[0]
    regs = [s for s in taken if s.area == "regs"]
    assert all(len(s.words) == 11 and s.words[1] & 0x80 for s in regs)  # SSR: running
    assert all(s.utc.tzinfo is not None for s in taken)


@pytest.mark.parametrize("network", ["stopped", "running"])
def test_record_writes_each_snapshot_once_as_zeb_does(board, network):
    """A snapshot is written when its content is new, and an unchanged one again only a
    period and a half on: with the network stopped (every snapshot the same) that is the
    only way a sample comes."""
    period = 20
    board.write_word(SCR, 0x0001 if network == "running" else 0x0000)
    try:
        samples = board.record(["di"], period)
        taken = [next(samples) for _ in range(12)]
        samples.close()
    finally:
        board.write_word(SCR, 0x0000)
    for before, after in zip(taken, taken[1:]):
        if after.words == before.words:
            assert after.mono_s - before.mono_s >= 1.5 * period / 1000, (before, after)


def test_records_use_the_names_and_keys_of_zeb(running_network):
    """Areas by the names zeb writes (ctl is taken for control), times under zeb's keys."""
    vocabulary = Vocabulary()
    assert {name: (address, words) for name, (address, words) in zebb610usb.AREAS.items()} \
        == vocabulary.areas
    assert zebb610usb.AREA_ALIASES == vocabulary.area_aliases
    samples = running_network.record(["ctl", "DI", "c1"], 10)
    taken = [next(samples) for _ in range(12)]
    samples.close()
    assert {s.area for s in taken} == {"control", "di", "c1"}
    lines = [json.loads(json.dumps(s.as_dict())) for s in taken]
    assert vocabulary.problems(lines) == []
    # The module's recording writer: the same lines, and a CSV that keeps to the document.
    assert [json.loads(recording.jsonl_line(s)) for s in taken] == lines
    text = io.StringIO()
    recording.write_csv(text, taken, recording.columns_of(["ctl", "DI", "c1"]))
    csv_lines = [line.split(",") for line in text.getvalue().splitlines()]
    assert vocabulary.csv_problems(csv_lines[0], csv_lines[1:]) == []
    assert len(csv_lines) == 13 and [row[3] for row in csv_lines[1:]] == [s.area for s in taken]
    assert [line["words"] for line in lines] == [list(s.words) for s in taken]
    # The old attribute still reads the time.
    assert all(s.monotonic == s.mono_s for s in taken)
    # utc as every output writes it, whatever zone the datetime carries.
    when = datetime.datetime(2026, 12, 14, 13, 15, 50, 123456,
                             tzinfo=datetime.timezone(datetime.timedelta(hours=9)))
    assert zebb610usb.Sample(1.5, when, "di", 0x100, (1,)).as_dict()["utc"] == "2026-12-14T04:15:50.123456Z"


def test_record_of_block_areas_needs_no_transfer(board):
    board.write_word(0x180, 0x0C01)
    samples = board.record(["c1"], 8)
    first = next(samples)
    # No transfer runs: one can be started while the generator is open.
    with board.auto_transfer(8):
        pass
    samples.close()
    assert first.area == "c1" and first.address == 0x180 and first.words[0] == 0x0C01


@pytest.mark.faults("some")
def test_wait_for_rides_over_failed_reads():
    with zebb610usb.open(0) as board:
        for _ in range(20):  # every attempt would give up on the first failed read
            _retry(board.write_word, 0x200, 0x00AA)
            assert board.wait_for(0x200, 0x00AA, timeout=10) == 0x00AA


def _retry(call, *args):
    for _ in range(50):
        try:
            return call(*args)
        except zebb610usb.NoAnswerError:
            pass
    raise AssertionError("the board failed 50 writes in a row")


def test_wait_for_reports_a_board_that_stops_answering(board, freeze_boards):
    board.write_word(0x200, 0x0001)
    with freeze_boards():
        with pytest.raises(zebb610usb.NoAnswerError):
            board.wait_for(0x200, 0x0000, timeout=0.2)


@pytest.mark.faults("some")
def test_record_rides_over_failed_reads():
    with zebb610usb.open(0) as board:
        samples = board.record(["c1"], 8)
        taken = [next(samples) for _ in range(100)]  # about 30 reads fail on the way
        samples.close()
    assert all(s.area == "c1" and len(s.words) == 64 for s in taken)


def test_record_reports_a_board_that_stops_answering(board, freeze_boards):
    samples = board.record(["c1"], 10)
    next(samples)
    with freeze_boards():
        with pytest.raises(zebb610usb.NoAnswerError):
            next(samples)
