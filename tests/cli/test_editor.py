"""zeb beside the editor: a board that the running editor holds is reached through the
editor's local socket, with the output and exit statuses of a board opened directly.
Against the real editor (tests/editor_session.py) and, for the faults a real editor does
not make on demand, a stand-in that holds the port and serves the socket (fake_editor.py)."""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile

import pytest

from conftest import BIN, SIM, Sim, wait_until, zeb
from editor_session import EditorSession
from json_vocabulary import Vocabulary

NOTICE = "zeb: board 0 is held by the editor; going through its socket "
# Distinct words in Do, Di, C1 and DRC of both chips, so that outputs show real values.
PATTERN = {base: [(base + 2 * k) * 0x11 & 0xFFFF ^ 0x5A00 for k in range(64)] for base in (0x080, 0x100, 0x180, 0x500)}


def sim_write(env, address, *words):
    r = subprocess.run([SIM, "ctl", "write", "0", hex(address), *map(hex, words)], env=env, capture_output=True,
                       text=True, timeout=60)
    assert r.stdout.startswith("ok"), r.stdout + r.stderr


@pytest.fixture(scope="module")
def session(module_dir):
    s = EditorSession(os.path.join(module_dir, "editor"), BIN)
    s.start()
    yield s
    s.stop()


@pytest.fixture(scope="module")
def direct(module_dir, session):
    """The same chip contents on a board that nothing holds: the outputs to match."""
    sim = Sim(module_dir, "--boards", "1")
    for address, words in PATTERN.items():
        sim_write(sim.env, address, *words)
        session.sim_write(address, *words)
    wait_until(lambda: session.result("get", address=0x500, count=64)["words"] == PATTERN[0x500],
               "the editor polled the words", 60)
    yield sim
    sim.stop()


def normal(args, text):
    """Output without the times that differ from run to run."""
    if "--json" in args:
        doc = json.loads(text)
        doc.pop("waited_s", None)
        return doc
    return re.sub(r"after \d+\.\d+ s", "after T s", text)


SAME = [
    (["get", "0x102"], 0),
    (["get", "ssr", "--json"], 0),
    (["dump", "di"], 0),
    (["dump", "all"], 0),
    (["dump", "0x4FC", "16", "--json"], 0),
    (["regs"], 0),
    (["regs", "--json"], 0),
    (["snapshot"], 0),
    (["snapshot", "--period", "20", "--json"], 0),
    (["assert", "0x102", "--equals", hex(PATTERN[0x100][1])], 0),
    (["assert", "0x102", "--equals", "0", "--json"], 3),
    (["wait", "0x502", "--equals", hex(PATTERN[0x500][1])], 0),
    (["wait", "0x502", "--equals", "1", "--timeout", "0.3", "--json"], 3),
]


@pytest.mark.parametrize("args, status", SAME, ids=[" ".join(a) for a, _ in SAME])
def test_the_output_is_that_of_the_board_opened_directly(session, direct, args, status):
    through = zeb(*args, env=session.env)
    alone = zeb(*args, env=direct.env)
    assert (through.returncode, alone.returncode) == (status, status), through.stderr + alone.stderr
    assert normal(args, through.stdout) == normal(args, alone.stdout)
    assert through.stderr.count(NOTICE) == 1 and NOTICE not in alone.stderr, through.stderr


def test_record_takes_its_samples_from_the_editor(session, direct):
    args = ["record", "di", "drc", "ssr", "--count", "6", "--period", "50", "--json"]
    through = zeb(*args, env=session.env)
    alone = zeb(*args, env=direct.env)
    assert through.returncode == 0 == alone.returncode, through.stderr
    lines = [json.loads(line) for line in through.stdout.splitlines()]
    assert len(lines) == 6 and Vocabulary().problems(lines[0]) == []
    assert {tuple(sorted(line)) for line in lines} == {tuple(sorted(json.loads(line))) for line in alone.stdout.splitlines()}
    assert {line["area"]: line["words"] for line in lines if line["area"] != "regs"} == \
        {"di": PATTERN[0x100], "drc": PATTERN[0x500]}
    assert through.stderr.count(NOTICE) == 1, through.stderr


def test_set_and_load_reach_the_chip_and_get_sees_it(session, direct, work):
    r = zeb("set", "0x110", "0xBEEF", env=session.env)
    assert r.returncode == 0 and r.stderr == NOTICE + session.socket_path + "\n", r.stderr
    assert session.sim_read(0x110) == [0xBEEF]
    table = os.path.join(work, "t.bin")
    with open(table, "wb") as f:
        f.write(bytes([0x34, 0x12, 0x78, 0x56]))
    assert zeb("load", table, "0x184", env=session.env).returncode == 0
    assert session.sim_read(0x184, 2) == [0x1234, 0x5678]
    session.sim_write(0x130, 0x4321)  # from the editor's next poll on
    wait_until(lambda: zeb("get", "0x130", env=session.env).stdout == "0x4321\n", "zeb get saw the chip's word")


@pytest.mark.parametrize("args", [["get", "0x581"], ["set", "0x80", "0x10000"], ["dump", "nowhere"]])
def test_a_bad_argument_is_still_refused_with_2(session, args):
    r = zeb(*args, env=session.env)
    assert r.returncode == 2 and NOTICE not in r.stderr, r.stderr


@pytest.mark.parametrize("args", [["--no-editor", "get", "0x100"], ["get", "0x100", "--no-editor"]])
def test_no_editor_refuses_the_held_board(session, args):
    r = zeb(*args, env=session.env)
    assert r.returncode == 1 and f"is held by process {session.editor.pid}" in r.stderr and NOTICE not in r.stderr, \
        r.stderr


def test_doctor_names_the_editor(session):
    r = zeb("doctor", env=session.env)
    assert r.returncode == 6, r.stdout + r.stderr
    assert r.stdout.startswith("zeb doctor: board 0 (/dev/ttyACM0) is held by the editor; zeb commands go through "
                               "its socket") and f"editor      serves {session.socket_path}" in r.stdout, r.stdout
    doc = json.loads(zeb("doctor", "--json", env=session.env).stdout)
    assert doc["exit_status"] == 6 and doc["boards"][0]["editor_socket"] == session.socket_path \
        and Vocabulary().problems(doc) == [], doc


def test_a_protected_word_is_refused_while_the_network_runs(session):
    """C1 to C7 keep still while the network runs (Di changes): the word is seen untouched."""
    before = session.sim_read(0x1FE)
    session.sim_ctl("network", 0, "start")
    try:
        wait_until(lambda: session.result("info")["network"] == "RUN", "the editor saw the network run", 60)
        r = zeb("set", "0x1FE", "0x0001", env=session.env)
        assert r.returncode == 1 and "write-protected" in r.stderr, r.stderr
        assert session.sim_read(0x1FE) == before
    finally:
        session.sim_ctl("network", 0, "stop")


@pytest.mark.skipif(not (shutil.which("mosquitto", path="/usr/sbin:/usr/bin") and shutil.which("mosquitto_sub")),
                    reason="needs mosquitto and mosquitto_sub")
def test_mqtt_publishes_the_words_it_reads_through_the_editor(session, direct, work):
    if zeb("mqtt", "--help").returncode != 0:
        pytest.skip("zeb is built without zeb mqtt")
    session.sim_write(0x900, 0x0042)  # read from the board between two polls
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    conf = os.path.join(work, "mosquitto.conf")
    with open(conf, "w") as f:
        f.write(f"listener {port} 127.0.0.1\nallow_anonymous true\npersistence false\n")
    broker = subprocess.Popen([shutil.which("mosquitto", path="/usr/sbin:/usr/bin"), "-c", conf],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    bridge = None
    try:
        def listening():
            try:
                socket.create_connection(("127.0.0.1", port), 0.5).close()
                return True
            except OSError:
                return False
        wait_until(listening, "mosquitto listens")
        bridge = subprocess.Popen([os.path.join(BIN, "zeb"), "mqtt", "--broker", f"mqtt://127.0.0.1:{port}",
                                   "--prefix", "t", "--words", "0x182,0x900", "--interval", "50"], env=session.env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                  text=True)
        words = {}
        for address in ("182", "900"):
            r = subprocess.run(["mosquitto_sub", "-p", str(port), "-t", f"t/{session.info['serial']}/word/{address}",
                                "-C", "1", "-W", "60"], capture_output=True, text=True, timeout=90)
            words[address] = json.loads(r.stdout)["value"]
        assert words == {"182": PATTERN[0x180][1], "900": 0x0042}, words
    finally:
        if bridge is not None:
            bridge.kill()
            assert NOTICE in bridge.communicate()[1]
        broker.kill()
        broker.wait()


def test_the_editor_closing_ends_wait_and_watch_with_an_error(session, work):
    """Last: the editor goes away under a wait and a watch, which end at once with 1."""
    running = {}
    for name, args in {"wait": ["wait", "0x100", "--equals", "0xDEAD", "--timeout", "600"],
                       "watch": ["watch", "di", "--interval", "50"]}.items():
        err = open(os.path.join(work, name + ".err"), "w+")
        running[name] = (subprocess.Popen([os.path.join(BIN, "zeb"), *args], env=session.env, stdin=subprocess.PIPE,
                                          stdout=subprocess.DEVNULL, stderr=err), err)
    try:
        for name, (proc, err) in running.items():
            wait_until(lambda: NOTICE in open(err.name).read() or proc.poll() is not None, name + " went through")
            assert proc.poll() is None, open(err.name).read()
        session.close_editor()
        for name, (proc, err) in running.items():
            assert proc.wait(timeout=60) == 1, name
            assert "the editor closed its socket " + session.socket_path in open(err.name).read(), name
    finally:
        for proc, err in running.values():
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            err.close()


# The stand-in: what zeb makes of each answer.
FAULTS = [
    ("events", ["get", "0x100"], 0, "skips the event line"),
    ("usage", ["get", "0x100"], 2, "board 0, through the editor: the fake editor says usage"),
    ("refused", ["set", "0x100", "1"], 1, "board 0, through the editor: the fake editor says refused"),
    ("failure", ["get", "0x100"], 1, "the fake editor says failure ("),
    ("stale", ["get", "0x100"], 1, "its last poll of the board is 5.00 s old"),
    ("silent", ["get", "0x100"], 1, "the editor did not answer within 10 s on its socket"),
    ("close", ["dump", "di"], 1, "the editor closed its socket"),
]


class FakeEditor:
    """fake_editor.py serving its socket beside a board of its own, which it holds: `env`
    and `path` (the socket) for zeb."""

    def __init__(self, folder, behaviour, folder_mode=0o700):
        self.sim = Sim(folder, "--boards", "1")
        self.runtime = tempfile.mkdtemp(prefix="zeb-rt-", dir="/tmp")
        self.proc = None
        try:
            board = json.loads(zeb("list", "--json", env=self.sim.env).stdout)["boards"][0]
            self.path = os.path.join(self.runtime, "zeb610", "editor-" + board["serial"] + ".sock")
            self.env = dict(self.sim.env, XDG_RUNTIME_DIR=self.runtime)
            self.proc = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(__file__), "fake_editor.py"),
                                          self.path, board["device"], board["serial"], behaviour], env=self.env,
                                         stdout=subprocess.PIPE, text=True)
            assert self.proc.stdout.readline() == "ready\n"
            os.chmod(os.path.dirname(self.path), folder_mode)
        except BaseException:
            self.stop()
            raise

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
        if self.proc is not None:
            self.proc.wait()
            self.proc.stdout.close()
        self.sim.stop()
        shutil.rmtree(self.runtime, ignore_errors=True)


@pytest.fixture
def fake(work):
    """Starts a FakeEditor in this test's folder: fake(behaviour, folder_mode) -> (env, socket)."""
    started = []

    def start(behaviour, folder_mode=0o700):
        started.append(FakeEditor(work, behaviour, folder_mode))
        return started[-1].env, started[-1].path
    yield start
    for item in started:
        item.stop()


SILENT = next(f for f in FAULTS if f[0] == "silent")


@pytest.fixture(scope="module", autouse=True)
def silent_editor(module_dir):
    """The stand-in that never answers, asked by zeb from the module's start on: zeb's 10 s
    wait for the answer passes while the other tests run. (stand-in, zeb process)"""
    folder = os.path.join(module_dir, "silent")
    os.makedirs(folder)
    editor = FakeEditor(folder, "silent")
    proc = subprocess.Popen([os.path.join(BIN, "zeb"), *SILENT[1]], env=editor.env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    yield editor, proc
    if proc.poll() is None:
        proc.kill()
    proc.communicate()
    editor.stop()


@pytest.mark.parametrize("behaviour, args, status, words", FAULTS, ids=[f[0] for f in FAULTS])
def test_what_the_editor_answers(request, fake, behaviour, args, status, words):
    if behaviour == "silent":
        editor, proc = request.getfixturevalue("silent_editor")
        env, path = editor.env, editor.path
        out, err = proc.communicate(timeout=60)
        r = subprocess.CompletedProcess(proc.args, proc.returncode, out, err)
    else:
        env, path = fake(behaviour)
        r = zeb(*args, env=env)
    assert r.returncode == status and r.stderr.startswith(NOTICE + path + "\n"), r.stderr
    if status == 0:
        assert r.stdout == "0x1234\n", r.stdout
    else:
        assert words in r.stderr, r.stderr


def test_a_socket_in_a_folder_others_may_enter_is_not_used(fake):
    env, path = fake("events", folder_mode=0o755)
    r = zeb("get", "0x100", env=env)
    assert r.returncode == 1 and "is held by process" in r.stderr and f"the editor's socket {path} is not used" \
        in r.stderr and NOTICE not in r.stderr, r.stderr
