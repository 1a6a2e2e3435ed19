"""Threads on two boards, board 1 silent (it carries out requests but never answers):
each board's calls go on while the other board's wait, and every exception carries the
code of its own call, although the library keeps one last error for the whole process."""
import threading

import pytest

import zebb610usb
from zebb610usb import _native
from zebb610usb.sim import SimBoard, SimControl, SimError


@pytest.fixture(autouse=True)
def board1_silent():
    """Emulated board 1 answers nothing for the duration of the test."""
    try:
        control = SimControl()
        info = control.info(1)
    except SimError as error:
        pytest.skip(f"needs the emulator's control channel: {error}")
    with zebb610usb.open(1) as board:
        assert board.board_number() == int(info["number"])  # the same board on both sides
    try:
        with SimBoard(control, info["serial"]).fault("no-answer"):
            yield
    finally:
        control.close()


def run_threads(*bodies):
    """Runs each body in a thread; returns the exception each raised (None when none)."""
    failures = [None] * len(bodies)

    def runner(i, body):
        try:
            body()
        except BaseException as error:  # noqa: B036 - handed to the test thread
            failures[i] = error

    threads = [threading.Thread(target=runner, args=(i, b)) for i, b in enumerate(bodies)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return failures


def test_every_error_keeps_its_code_while_the_other_board_works():
    silent_done = threading.Event()
    codes = {"silent": [], "snapshot": [], "start": []}
    overlapped_before = _native._calls.overlapped

    def silent():
        with zebb610usb.open(1) as board:
            for _ in range(10):
                with pytest.raises(zebb610usb.ZebError) as raised:
                    board.read_word(0x100)
                codes["silent"].append(raised.value.code)
        silent_done.set()

    def healthy():
        # Successes (code 0) and instant failures with codes 8 and 7, as fast as they come.
        with zebb610usb.open(0) as board:
            stopped = board.auto_transfer(10)  # never started
            value = 0
            while not silent_done.is_set():
                value = (value + 1) & 0xFFFF
                board.write_word(0x200, value)
                assert board.read_word(0x200) == value
                with pytest.raises(zebb610usb.ZebError) as raised:
                    stopped.di()
                codes["snapshot"].append(raised.value.code)
                with board.auto_transfer(10) as running:
                    with pytest.raises(zebb610usb.ZebError) as raised:
                        running.start()
                    codes["start"].append(raised.value.code)

    assert run_threads(silent, healthy) == [None, None]
    assert codes["silent"] == [6] * 10
    assert codes["snapshot"] and set(codes["snapshot"]) == {8}
    assert codes["start"] and set(codes["start"]) == {7}
    assert _native._calls.overlapped > overlapped_before, "no two calls ever ran at once"


def test_the_code_a_failure_means_is_the_code_the_library_gives(monkeypatch):
    """One thread, so every code read is the library's own: each failure's shared code
    (used when calls of other threads overlap) must be the same. Each call is sent once
    (retries=0), so that every failure is one call."""
    seen = []
    real_run = _native._calls.run

    def run(function, args, shared_code, cleared=False):
        result, code = real_run(function, args, shared_code, cleared)
        seen.append((function.__name__, shared_code, code))
        return result, code

    monkeypatch.setattr(_native._calls, "run", run)
    with zebb610usb.open(0, retries=0) as board0, zebb610usb.open(1, retries=0) as board1:
        stopped = board0.auto_transfer(10)
        failures = [
            lambda: board1.read_word(0x100),
            lambda: board1.write_word(0x200, 1),
            lambda: board1.read_block(0x100, 64),
            lambda: board1.write_block(0x200, bytes(8)),
            lambda: board1.board_number(),
            lambda: board1.auto_transfer(10).start(),
            stopped.ctl,
            stopped.stop,
        ]
        for failure in failures:
            with pytest.raises(zebb610usb.ZebError):
                failure()
        with board0.auto_transfer(10) as running:
            failures.append(running.start)
            with pytest.raises(zebb610usb.ZebError):
                running.start()
    # Every call but a close without a transfer sets the code: 0 on success.
    failed = [entry for entry in seen if entry[0] != "ZebCloseHandle" and entry[2] != 0]
    assert len(failed) == len(failures)
    assert [(name, shared) for name, shared, code in failed] == \
           [(name, code) for name, shared, code in failed]


def test_a_call_in_progress_holds_up_its_own_board_only(monkeypatch):
    """A call on board 1 is held inside the library until the end of the test; board 0
    answers meanwhile, and a second call on board 1 waits for the first."""
    lib = _native.library()
    real_read = lib.ZebReadWord
    with zebb610usb.open(0) as board0, zebb610usb.open(1) as board1:
        held_handle = board1._handle
        entered, release = threading.Event(), threading.Event()
        inside, most_inside = [0], [0]
        count_lock = threading.Lock()

        def read_word(handle, *args):
            if handle != held_handle:
                return real_read(handle, *args)
            with count_lock:
                inside[0] += 1
                most_inside[0] = max(most_inside[0], inside[0])
            entered.set()
            release.wait()
            try:
                return real_read(handle, *args)
            finally:
                with count_lock:
                    inside[0] -= 1

        monkeypatch.setattr(lib, "ZebReadWord", read_word)

        def held_call():
            with pytest.raises(zebb610usb.NoAnswerError):
                board1.read_word(0x100)

        def same_board():
            with pytest.raises(zebb610usb.NoAnswerError):
                board1.read_word(0x102)

        def other_board():
            for value in range(1, 21):
                board0.write_word(0x200, value)
                assert board0.read_word(0x200) == value

        results = {}

        def run(name, body):
            results[name] = run_threads(body)[0]

        held = threading.Thread(target=run, args=("held", held_call))
        held.start()
        assert entered.wait(timeout=60), "the call on board 1 never reached the library"
        waiting = threading.Thread(target=run, args=("same board", same_board))
        waiting.start()
        # Board 0 finishes its calls while board 1's call is held. Were one lock shared
        # by both boards, this join would give up.
        other = threading.Thread(target=run, args=("other board", other_board))
        other.start()
        other.join(timeout=60)
        board0_finished = not other.is_alive()
        release.set()
        for t in (held, waiting, other):
            t.join()
        assert board0_finished, "board 0 waited for a call on board 1"
        assert results == {"held": None, "same board": None, "other board": None}
        assert most_inside[0] == 1, "two calls on board 1 were in the library at once"


def test_a_code_left_by_another_boards_call_is_not_taken(monkeypatch):
    """Board 1's read fails (6); before its code is read, a call on board 0 fails with 8
    and overwrites the library's one last error."""
    lib = _native.library()
    real_read = lib.ZebReadWord
    with zebb610usb.open(0, retries=0) as board0, zebb610usb.open(1, retries=0) as board1:
        other_codes = []

        def fail_on_board0():
            with pytest.raises(zebb610usb.ZebError) as raised:
                board0.auto_transfer(10).di()
            other_codes.append(raised.value.code)

        def read_word(handle, *args):
            result = real_read(handle, *args)
            if handle == board1._handle:
                assert run_threads(fail_on_board0) == [None]
            return result

        monkeypatch.setattr(lib, "ZebReadWord", read_word)
        with pytest.raises(zebb610usb.ZebError) as raised:
            board1.read_word(0x100)
    assert other_codes == [8]
    assert raised.value.code == 6


def test_an_open_waits_for_the_calls_in_progress(monkeypatch):
    """Opening runs alone, so that its code (1: no board at that index) is its own: it
    starts only once a call held inside the library on board 1 has ended."""
    lib = _native.library()
    real_read = lib.ZebReadWord
    with zebb610usb.open(1, retries=0) as board1:
        entered, release = threading.Event(), threading.Event()
        order = []

        def read_word(handle, *args):
            entered.set()
            release.wait()
            order.append("call ended")
            return real_read(handle, *args)

        def open_missing():
            with pytest.raises(zebb610usb.NoBoardError) as raised:
                zebb610usb.open(3)
            order.append(f"open failed with {raised.value.code}")

        monkeypatch.setattr(lib, "ZebReadWord", read_word)
        held = threading.Thread(target=lambda: run_threads(lambda: board1.read_word(0x100)))
        held.start()
        assert entered.wait(timeout=60), "the call on board 1 never reached the library"
        opener = threading.Thread(target=open_missing)
        opener.start()
        opener.join(timeout=0.2)  # not a timing check: the open may not end before the release
        release.set()
        for t in (held, opener):
            t.join()
    assert order == ["call ended", "open failed with 1"]
