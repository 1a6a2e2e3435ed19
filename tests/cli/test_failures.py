"""The board or the library fails: exit 1 with the failure in words."""
import json
import os
import re
import shutil
import subprocess

import pytest

from conftest import SIM, ZEB, Sim


@pytest.fixture(scope="module")
def no_board(module_dir):
    sim = Sim(module_dir, "--boards", "0")
    yield sim
    sim.stop()


def test_list_without_boards(no_board):
    no_board.expect(["list"], 1, out="no board")
    r = no_board.expect(["list", "--json"], 1)
    assert json.loads(r.stdout) == {"boards": []}, r.stdout


def test_get_without_board(no_board):
    no_board.expect(["get", "0x100"], 1, err="board 0 is not attached (error 1)")
    doc = json.loads(no_board.expect(["--json", "get", "0x100"], 1).stdout)
    assert doc["error"] == {"kind": "failure", "message": "board 0 is not attached (error 1)", "exit_status": 1}, doc
    no_board.expect(["get", "0", "--board", "ZEB6109999"], 1,
                    err="no board with the USB serial number ZEB6109999 is attached")


def test_doctor_without_board_says_what_to_check(no_board):
    r = no_board.expect(["doctor"], 4, out="zeb doctor: no board is attached")
    assert "lsusb -d 5e1a:a610" in r.stdout, r.stdout


def test_silent_board(hosted):
    status, _, err = hosted(["get", "0x80"], before=["noanswer 0 -1"])
    assert status == 1 and "board 0 did not confirm the request (no answer, or refused) (error 6)" in err \
        and "unplugged" not in err and "powered" not in err, f"{status} {err!r}"


@pytest.mark.parametrize("fault", ["bad-status", "no-answer"])
def test_refusing_and_silent_boards_are_given_up_by_one_rule(fault):
    """The same error 6, given up by the same rule (at least three attempts and 0.3 s, where
    a refusing board used to be given up in a few ms), with what the attempts saw. A new
    handle's first request is a resync, whose refusal the library cannot tell from
    silence: neither zeb nor doctor may then claim more than "not confirmed"."""
    script = ('"$1" ctl fault 0 "$2" -1 >/dev/null || exit 9; "$0" get 0x80; echo "get=$?";'
              ' "$0" doctor; echo "doctor=$?"')
    r = subprocess.run([SIM, "--", "sh", "-c", script, ZEB, SIM, fault], capture_output=True, text=True, timeout=120)
    attempts = re.search(r"did not confirm the request \(no answer, or refused\) \(error 6\), (\d+) attempts in "
                         r"([0-9.]+) s, none confirmed within 20 ms", r.stderr)
    assert "get=1" in r.stdout and attempts and int(attempts[1]) >= 3 and float(attempts[2]) >= 0.3 \
        and "powered" not in r.stderr and "unplugged" not in r.stderr, f"get: {r.stdout!r} {r.stderr!r}"
    assert "doctor=7" in r.stdout and re.search(r"zeb doctor: no usable board: board 0 \(/dev/ttyACM0\) confirmed "
                                                r"none of \d+ requests for its board number \(no answer, or "
                                                r"refused\)", r.stdout) \
        and "answer      board 0 did not confirm the request" in r.stdout, f"doctor: {r.stdout!r}"


@pytest.mark.parametrize("args", [["record", "di", "drc", "--duration", "30"], ["record", "di", "--count", "20"]])
def test_record_without_snapshots_fails(hosted, args):
    """A board whose automatic transfer delivers nothing: record fails instead of
    reporting an empty success, with --duration and with --count."""
    status, _, err = hosted(args, before=["nosnapshots 0"])
    assert status == 1 and "no di sample for" in err and "the board sent no snapshot" in err, f"{status} {err!r}"


@pytest.mark.skipif(os.geteuid() != 0 or not shutil.which("runuser"), reason="needs root and runuser")
def test_port_this_user_may_not_open():
    """The emulated port is root's, mode 0600."""
    script = ('chmod -R a+rwX "$UMOCKDEV_DIR"; runuser -u nobody -- "$0" get 0; echo "get=$?";'
              ' runuser -u nobody -- "$0" doctor; echo "doctor=$?"')
    r = subprocess.run([SIM, "--", "sh", "-c", script, ZEB], capture_output=True, text=True, timeout=120)
    assert "get=1" in r.stdout and "permission denied on board 0 (/dev/ttyACM0)" in r.stderr \
        and "run `zeb doctor`" in r.stderr, f"{r.stdout!r} {r.stderr!r}"
    assert "doctor=5" in r.stdout and "get=1\nzeb doctor: no usable board" in r.stdout and "fix: " in r.stdout, r.stdout


@pytest.mark.skipif(os.geteuid() != 0 or not shutil.which("unshare"), reason="needs root and unshare")
def test_device_list_notice_stays_out_of_json():
    """An unreadable /sys in a private mount namespace."""
    r = subprocess.run(["unshare", "-m", "sh", "-c",
                        'mount -t tmpfs none /sys && touch /sys/class /sys/bus && exec "$0" list --json', ZEB],
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 1 and "No HDEVINFO available for USB" in r.stderr \
        and json.loads(r.stdout)["error"]["message"] == "the system's device list is unavailable", \
        f"{r.returncode} {r.stdout!r} {r.stderr!r}"
