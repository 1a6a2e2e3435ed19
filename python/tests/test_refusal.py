"""A request the board does not confirm: a refusal and a silence both raise
NoAnswerError (code 6) after zeb's retry rule, and say what the attempts saw; a board
no longer listed raises BoardGoneError."""
import pytest

import zebb610usb


@pytest.mark.parametrize("fault", ["bad-status", "no-answer"])
def test_a_refusal_and_a_silence_are_given_up_by_the_same_rule(sim_board, fault):
    with zebb610usb.open(serial=sim_board.serial) as board:
        board.read_word(0x200)  # the link in step: a refusal now answers the request itself
        with sim_board.fault(fault):
            with pytest.raises(zebb610usb.NoAnswerError) as raised:
                board.read_word("ssr")
    error = raised.value
    assert type(error) is zebb610usb.NoAnswerError and error.code == 6
    assert "did not confirm the request (no answer, or refused) (error 6)" in str(error)
    assert "unplugged" not in str(error)
    # At least three attempts and 0.3 s, also for a board that refuses at once.
    seen = error.attempts
    assert seen.sent >= 3 and seen.elapsed >= 0.3
    if fault == "bad-status":
        assert seen.refused > 0 and "refused at once" in str(error)
    else:
        assert seen.refused == 0 and "none confirmed within 20 ms" in str(error)


@pytest.mark.parametrize("retries", [None, 0])
def test_retries_ride_over_refusals_unless_turned_off(sim_board, retries):
    options = {} if retries is None else {"retries": retries}
    with zebb610usb.open(serial=sim_board.serial, **options) as board:
        board.write_word(0x200, 0x5A5A)
        mark = sim_board.mark()
        sim_board.bad_status(2)
        if retries == 0:
            with pytest.raises(zebb610usb.NoAnswerError):
                board.read_word(0x200)
        else:
            assert board.read_word(0x200) == 0x5A5A
        sim_board.clear_faults()
    reads = [f for f in sim_board.received_frames(mark) if f.command == 0x01 and f.address == 0x200]
    assert len(reads) == (1 if retries == 0 else 3)


def test_a_board_no_longer_listed_is_gone(sim_board):
    board = zebb610usb.open(serial=sim_board.serial)
    device = board.device
    sim_board.unplug()
    for call in (lambda: board.read_word(0x100), lambda: board.wait_for(0x100, 1, timeout=0.1)):
        with pytest.raises(zebb610usb.BoardGoneError) as raised:
            call()
        assert isinstance(raised.value, zebb610usb.NoAnswerError) and raised.value.code == 6
        assert f"({device}) was unplugged (error 6)" in str(raised.value)
    board.close()
