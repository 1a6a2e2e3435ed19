"""Ctrl-C and other signals end the long-running commands: record with a complete file,
snapshot and wait with their documents, the automatic transfer stopped."""
import json
import os
import signal
import subprocess
import time

import pytest

from conftest import HOST, ZEB, read_csv, wait_until, zeb_child


def lines_of(file):
    with open(file) as f:
        return len(f.read().splitlines())


def test_ctrl_c_ends_record_in_a_terminal(work, tmux):
    csv, fifo, done, err = (os.path.join(work, name) for name in ("i.csv", "control", "i.status", "i.err"))
    command = (f"trap : INT; '{HOST}' '{fifo}' --network-running -- '{ZEB}' record di drc -o '{csv}' 2>'{err}';"
               f" echo $? > '{done}'.tmp; mv '{done}'.tmp '{done}'")
    tmux("new-session", "-d", "-s", "rec", "-x", "120", "-y", "30", "sh", "-c", command)
    wait_until(lambda: os.path.exists(csv) and lines_of(csv) > 20, "record wrote lines")
    tmux("send-keys", "-t", "rec", "C-c")
    wait_until(lambda: os.path.exists(done), "record ended")
    assert open(done).read().strip() == "130", "record ends with status 130 on Ctrl-C"
    read_csv(csv)
    final = open(fifo + ".final").read().split()
    assert final[2] == "transfer=stopped" and final[1] != "starts=0", f"no transfer left running: {final}"
    assert "samples" in open(err).read(), "summary on stderr"


def test_ctrl_c_while_snapshot_waits_for_its_first_snapshot(host):
    """One comes after 800 ms."""
    h = host(ZEB, "snapshot", "--period", "800")
    h.go()
    wait_until(lambda: subprocess.run(["pgrep", "-x", "-P", str(h.proc.pid), "zeb"],
                                      capture_output=True).returncode == 0, "snapshot runs")
    time.sleep(0.5)  # into its wait for the first snapshot
    h.proc.send_signal(signal.SIGINT)  # board_host passes it on
    status, out, err = h.finish()
    final = h.final()
    assert status == 130 and out == "", f"{status} {out!r} {err!r}"
    assert final[1] == "starts=1" and final[2] == "transfer=stopped", f"snapshot stopped the transfer: {final}"


SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]


@pytest.mark.parametrize("sig", SIGNALS, ids=[s.name for s in SIGNALS])
def test_record_ends_by_signal_with_a_complete_file(host, work, sig):
    csv = os.path.join(work, f"s{int(sig)}.csv")
    h = host(ZEB, "record", "di", "-o", csv, host_args=["--network-running"])
    h.go()
    wait_until(lambda: os.path.exists(csv) and lines_of(csv) > 5, "record wrote lines")
    h.proc.send_signal(sig)
    status, out, err = h.finish()
    final = h.final()
    assert status == 128 + sig and f"ended by signal {int(sig)}" in err and final[2] == "transfer=stopped", \
        f"{status} {err!r} {final}"
    read_csv(csv)


@pytest.mark.parametrize("sig", SIGNALS, ids=[s.name for s in SIGNALS])
def test_watch_ends_by_signal(host, sig):
    h = host(ZEB, "watch", "do", host_args=["--network-running"], stdin=subprocess.PIPE)
    h.go()
    first = h.proc.stdout.readline()
    wait_until(lambda: zeb_child(h), "watch catches signals")
    h.proc.send_signal(sig)
    h.proc.wait(timeout=60)  # with its input still open
    status, out, err = h.finish()
    assert status == 128 + sig and first.startswith("zeb watch do") and "\x1b" not in first + out, \
        f"{status} {first!r} {out!r} {err!r}"


def test_wait_json_prints_its_document_when_a_signal_ends_it(host):
    h = host(ZEB, "--json", "wait", "0x80", "--equals", "0x55", "--timeout", "60")
    h.go()
    wait_until(lambda: zeb_child(h), "zeb catches signals")
    h.proc.send_signal(signal.SIGINT)
    status, out, err = h.finish()
    doc = json.loads(out)
    assert status == 130 and doc.get("met") is False and doc.get("signal") == 2 and doc.get("address") == 0x80, \
        f"{status} {out!r} {err!r}"


def test_snapshot_json_prints_an_error_document_when_a_signal_ends_it(host):
    h = host(ZEB, "--json", "snapshot", "--period", "800")
    h.go()
    wait_until(lambda: zeb_child(h), "zeb catches signals")
    h.proc.send_signal(signal.SIGINT)
    status, out, err = h.finish()
    doc = json.loads(out)
    assert status == 130 and doc.get("error", {}).get("exit_status") == 130, f"{status} {out!r} {err!r}"
