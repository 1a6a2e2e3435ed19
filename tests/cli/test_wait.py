"""zeb wait: conditions met, time-outs, lost answers, unplug (board_host changes the
board while zeb waits)."""
import json
import subprocess

import pytest

from conftest import SIM, ZEB


@pytest.mark.parametrize("command, before, after, status, out, err", [
    # SSR bit 7 once SCR has been written (by the board's other side while zeb waits).
    (["wait", "ssr", "--mask", "0x80", "--equals", "0x80"], [], ["write 0 0x580 1"], 0, "0x582 = 0x0080 after", None),
    # Time-out: exit 3 with the last value.
    (["wait", "0x80", "--equals", "0x55", "--timeout", "0.3"], ["write 0 0x80 0x54"], [], 3,
     "0x080 = 0x0054 (last value seen)", None),
    # The first answers are lost: the wait goes on and succeeds.
    (["wait", "0x80", "--equals", "0x55", "--timeout", "30"], ["noanswer 0 5"], ["write 0 0x80 0x55"], 0,
     "= 0x0055", None),
    # A board that never answers during the whole time-out.
    (["wait", "0x80", "--equals", "1", "--timeout", "0.3"], ["noanswer 0 -1"], [], 1, None,
     "did not confirm the request (no answer, or refused) (error 6) during the whole time-out"),
    # Unplugged while waiting.
    (["wait", "0x80", "--equals", "1", "--timeout", "30"], [], ["unplug 0"], 1, None,
     "board 0 (/dev/ttyACM0) was unplugged"),
], ids=["for-run", "time-out", "through-lost-answers", "silent-board", "unplugged"])
def test_wait(hosted, command, before, after, status, out, err):
    got, stdout, stderr = hosted(command, before=before, after=after)
    assert got == status, f"{got} {stdout!r} {stderr!r}"
    assert out is None or out in stdout, stdout
    assert err is None or err in stderr, stderr


def test_wait_for_any_change_of_a_di_word(hosted):
    status, out, err = hosted(["wait", "0x100", "--changes", "--json"], before=["write 0 0x580 1"])
    assert status == 0 and json.loads(out)["met"] is True, f"{status} {out!r} {err!r}"


def test_wait_on_a_flaky_board():
    """A board that fails calls at random: Di word 0 passes 0x40 while many reads fail."""
    r = subprocess.run([SIM, "--network-running", "--random-faults", "0.3,11", "--", ZEB, "wait", "0x100", "--mask",
                        "0xFFC0", "--not-equals", "0", "--interval", "2", "--timeout", "60"],
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, f"{r.returncode} {r.stdout!r} {r.stderr!r}"
