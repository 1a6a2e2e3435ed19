"""The module beside a running editor: zebb610usb.editor against the real editor on an
emulated board (tests/editor_session.py), open() and the pytest plugin going through it.

The emulated boards are visible only to processes started under zeb-sim-run, so what
needs the board library (open(), the plugin) runs in a Python of the session's
environment; the socket's client runs here. Needs ZEB_BIN_DIR (the build's bin/)."""
import json
import os
import signal
import socket
import subprocess
import sys
import textwrap
import threading

import pytest

import zebb610usb
from zebb610usb import editor as zeb_editor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from editor_session import WAIT, EditorSession, wait_for  # noqa: E402

EXAMPLE_SUITE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "bench_suite")
SERIAL = "ZEB6100000"
SCR, SSR, RUN = 0x580, 0x582, 0x0080
DO, DI = 0x080, 0x100


@pytest.fixture(scope="module")
def session(tmp_path_factory):
    with EditorSession(tmp_path_factory.mktemp("editor")) as s:
        yield s


@pytest.fixture
def editor(session):
    with zeb_editor.connect(path=session.socket_path, timeout=WAIT) as e:
        yield e


def run_python(session, code, *args, env=None):
    """Runs ``code`` in a Python that sees the emulated board; returns its output. A
    failed assertion there fails the test with its stderr."""
    r = subprocess.run([sys.executable, "-c", textwrap.dedent(code), *map(str, args)], env=env or session.env,
                       capture_output=True, text=True, timeout=300, stdin=subprocess.DEVNULL)
    assert r.returncode == 0, f"exit {r.returncode}\n{r.stdout}\n{r.stderr}"
    return r.stdout


def network(editor, running):
    editor.set(SCR, 1 if running else 0)
    wait_for(lambda: bool(editor.get(SSR).value & RUN) == running, f"network running={running}")


# The client.

def test_the_socket_path_is_the_editors(session, monkeypatch):
    monkeypatch.setenv("XDG_RUNTIME_DIR", session.runtime_dir)
    assert zeb_editor.socket_path(SERIAL) == session.socket_path
    with zeb_editor.connect(SERIAL) as e:
        assert e.info()["serial"] == SERIAL and e.pid == session.editor.pid
        # Every command the editor serves has its method here ("watch.add": watch_add).
        served = {c["cmd"] for c in e.commands()}
        assert {"get", "set", "snapshot", "watch.add", "record.start", "subscribe"} <= served
        assert all(callable(getattr(e, cmd.replace(".", "_"), None)) for cmd in served)


def test_words_and_blocks_reach_the_chip(editor, session):
    editor.set(DO, 0x1234)
    editor.set_block(DO + 2, [0xA001, 0xA002, 0xA003])
    assert session.sim_read(DO, 4) == [0x1234, 0xA001, 0xA002, 0xA003]
    # Behind the editor's back: seen from the next poll on.
    session.sim_write(DO + 8, 0xBEEF)
    wait_for(lambda: editor.get(DO + 8).value == 0xBEEF, "the poll brought 0BEEFh")
    word = editor.get(DO)
    assert (word.address, word.value, word.source) == (DO, 0x1234, "poll") and word.age_ms >= 0
    block = editor.get_block(DO, 5)
    assert block.words == (0x1234, 0xA001, 0xA002, 0xA003, 0xBEEF) and block.area is None
    area = editor.area("do")
    assert (area.address, area.area, len(area.words)) == (DO, "do", 64) and area.words[:5] == block.words
    assert editor.get("ssr").address == SSR
    editor.set(0xF00, 0x0F0F)  # from 800h on: the board itself
    assert editor.get(0xF00)[1:] == (0x0F0F, 0, "board") and session.sim_read(0xF00) == [0x0F0F]


def test_snapshot_watch_and_events(editor, session):
    snapshot = editor.snapshot()
    assert sorted(snapshot.areas) == ["control", "di", "drc"]
    assert all(len(words) == 64 for words in snapshot.areas.values()) and snapshot.period > 0
    assert editor.watch_add(DO + 0x10, label="pump")["label"] == "pump"
    listed = {w["address"]: w for w in editor.watch_list()}
    assert listed[DO + 0x10]["label"] == "pump"
    assert editor.subscribe(["watch"]) == ["watch"]
    session.sim_write(DO + 0x10, 0x0777)
    seen = next(e for e in editor.events(timeout=WAIT)
                if {"address": DO + 0x10, "value": 0x0777} in e["values"])
    assert seen["event"] == "watch"
    # Events that come while a request waits for its answer are kept, in order.
    wait_for(lambda: editor.get(DO).value is not None and len(editor._events) >= 3, "events kept")
    kept = list(editor.events(timeout=0))
    assert len(kept) >= 3 and all(e["event"] == "watch" for e in kept)
    editor.unsubscribe()
    editor.watch_remove(DO + 0x10)
    assert DO + 0x10 not in {w["address"] for w in editor.watch_list()}


def test_trigger_and_recording(editor, session, tmp_path):
    assert editor.trigger_arm(DO + 0x20, "equals", value=0x55, mask=0xFF) == "armed"
    # The trigger compares each sample with the one before: its word, added by arming,
    # needs its first sample before a change can be seen.
    wait_for(lambda: any(w["address"] == DO + 0x20 and w["value"] is not None for w in editor.watch_list()),
             "the trigger's word sampled")
    session.sim_write(DO + 0x20, 0x1255)
    wait_for(lambda: editor.trigger_state()["state"] in ("filling", "captured"), "the trigger fired")
    editor.trigger_disarm()
    assert editor.trigger_state()["state"] == "off"
    file = tmp_path / "do.jsonl"
    editor.record_start(str(file), format="jsonl", area="do")
    with pytest.raises(zebb610usb.NoAnswerError) as raised:  # one recording at a time
        editor.record_start(str(tmp_path / "again.csv"))
    assert raised.value.editor_code == "refused"
    wait_for(lambda: file.exists() and file.read_text().count("\n") >= 3, "three samples recorded")
    assert editor.record_stop()["count"] >= 3
    sample = json.loads(file.read_text().splitlines()[0])
    assert sample["area"] == "do" and sample["words"][0x20 // 2] == 0x1255


@pytest.mark.parametrize("cmd, args, fragment", [
    ("get", {"address": DO + 1}, ""),                     # odd
    ("get", {"address": DO, "count": 1025}, ""),          # too many words
    ("set", {"address": DO}, ""),                         # no value
    ("get", {"address": DO, "colour": "red"}, "colour"),  # a misspelt argument
    ("jump", {}, "jump"),                                 # no such command
])
def test_usage_errors_raise_argument_error(editor, cmd, args, fragment):
    with pytest.raises(zebb610usb.ArgumentError) as raised:
        editor.request(cmd, **args)
    assert raised.value.editor_code == "usage" and isinstance(raised.value, ValueError)
    assert fragment in str(raised.value) and str(raised.value)
    assert editor.get(DO).address == DO  # the connection goes on


def test_a_protected_write_is_refused_with_the_editors_words(editor, session):
    network(editor, True)
    try:
        with pytest.raises(zebb610usb.NoAnswerError) as raised:
            editor.set(DI + 0x0A, 0x0001)
        assert raised.value.editor_code == "refused" and "write-protected" in str(raised.value)
    finally:
        network(editor, False)
    editor.set(DI + 0x0A, 0x0001)
    assert session.sim_read(DI + 0x0A) == [0x0001]


def test_an_editor_that_stops_answering_times_out_and_its_late_answer_is_dropped(session):
    with zeb_editor.connect(path=session.socket_path, timeout=1.0) as e:
        os.kill(session.editor.pid, signal.SIGSTOP)
        try:
            with pytest.raises(zebb610usb.NoAnswerError, match="did not answer within 1 s"):
                e.get(DO)
        finally:
            os.kill(session.editor.pid, signal.SIGCONT)
        # The late answer to the get comes first; the info gets its own.
        assert e.info()["serial"] == SERIAL


def test_a_request_over_the_line_limit_is_refused_before_sending(editor):
    with pytest.raises(ValueError, match="65536"):
        editor.request("watch.add", address=DO, label="x" * zeb_editor.LINE_LIMIT)
    assert editor.get(DO).address == DO


@pytest.mark.parametrize("mode, words", [(0o755, "may be entered by others"), (0o710, "mode 0710")])
def test_a_folder_others_may_enter_is_refused(tmp_path, mode, words):
    folder = tmp_path / "zeb610"
    folder.mkdir()
    path = str(folder / f"editor-{SERIAL}.sock")
    server = socket.socket(socket.AF_UNIX)
    server.bind(path)
    server.listen()
    try:
        os.chmod(folder, mode)
        with pytest.raises(zebb610usb.EditorError, match=words):
            zeb_editor.connect(path=path)
        os.chmod(folder, 0o700)
        zeb_editor.connect(path=path).close()
        os.rename(folder, tmp_path / "real")
        os.symlink(tmp_path / "real", folder)
        with pytest.raises(zebb610usb.EditorError, match="link"):
            zeb_editor.connect(path=path)
    finally:
        server.close()
    with pytest.raises(zebb610usb.NoEditorError):
        zeb_editor.connect(path=str(tmp_path / "real" / "editor-other.sock"))


@pytest.mark.skipif(os.getuid() != 0, reason="needs root to serve as another user")
def test_a_socket_served_by_another_user_is_refused(tmp_path):
    folder = tmp_path / "zeb610"
    folder.mkdir(mode=0o700)
    path = str(folder / "editor-x.sock")
    server = socket.socket(socket.AF_UNIX)
    server.bind(path)
    child = os.fork()
    if child == 0:  # listens as nobody: the connection's peer is that user
        try:
            os.setuid(65534)
            server.listen()
            server.accept()[0].recv(1)
        finally:
            os._exit(0)
    try:
        wait_for(lambda: _listening(path), "the other user's server listens")
        with pytest.raises(zebb610usb.EditorError, match="user 65534"):
            zeb_editor.connect(path=path)
    finally:
        os.kill(child, 9)
        os.waitpid(child, 0)
        server.close()


def _listening(path):
    probe = socket.socket(socket.AF_UNIX)
    try:
        probe.connect(path)
        return True
    except OSError:
        return False
    finally:
        probe.close()


def test_the_editor_closing_ends_every_wait(tmp_path):
    with EditorSession(tmp_path) as s:
        e = zeb_editor.connect(path=s.socket_path, timeout=WAIT)
        e.subscribe(["link"])
        outcome = []

        def wait_for_events():
            try:
                for _ in e.events():
                    pass
            except zebb610usb.EditorClosedError as error:
                outcome.append(error)
        waiter = threading.Thread(target=wait_for_events)
        waiter.start()
        assert s.close_editor() == 0
        waiter.join(WAIT)
        assert not waiter.is_alive() and "the editor closed it" in str(outcome[0])
        with pytest.raises(zebb610usb.EditorClosedError):
            e.get(DO)
        assert e.closed and isinstance(outcome[0], ConnectionError)


# open() and the plugin.

def test_open_goes_through_the_editor(session):
    out = run_python(session, """
        import array, json, warnings, zebb610usb
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            board = zebb610usb.open(0)
        assert board.via_editor and [w.category for w in caught] == [zebb610usb.ThroughEditorWarning]
        assert "held by the editor" in str(caught[0].message)
        try:
            zebb610usb.open(0, editor=False)
            raise AssertionError("open(editor=False) opened a held board")
        except zebb610usb.PortBusyError:
            pass
        with zebb610usb.open(serial="ZEB6100000") as by_serial:   # a second client beside the first
            assert by_serial.via_editor and by_serial.serial == "ZEB6100000"
        with board:
            board.write_word(0x080, 0x4321)
            reads = [board.read_word(0x080) for _ in range(300)]   # each read sees the write
            board.write_block(0x0C0, array.array("H", range(0x700, 0x710)))
            block = board.read_words(0x0C0, 16)
            ssr = board.read_word("ssr")
            number = board.board_number()
            with board.auto_transfer(10) as transfer:
                di = transfer.di()
            samples = board.record(["di", "ssr"], period=10)
            areas = sorted({next(samples).area for _ in range(12)})
            samples.close()
            board.write_word(0x580, 1)
            board.wait_for(0x582, 0x80, mask=0x80, timeout=10)
            try:
                board.write_word(0x10A, 1)
                refused = None
            except zebb610usb.NoAnswerError as error:
                refused = [error.editor_code, str(error)]
            board.write_word(0x580, 0)
        print(json.dumps({"reads": sorted(set(reads)), "block": block, "ssr": ssr, "number": number,
                          "di": len(di), "areas": areas, "refused": refused, "closed": board.closed}))
    """)
    result = json.loads(out)
    assert result["reads"] == [0x4321] and result["block"] == list(range(0x700, 0x710))
    assert session.sim_read(0x080) == [0x4321] and session.sim_read(0x0C0, 16) == list(range(0x700, 0x710))
    assert result["number"] == session.sim_read(0xF02)[0] & 3 and result["di"] == 128
    assert result["areas"] == ["di", "regs"] and result["closed"]
    assert result["refused"][0] == "refused" and "write-protected" in result["refused"][1]
    assert session.sim_read(SCR) == [0]


BENCH_FAILURE = """
def test_do_fails(zeb_board):
    zeb_board.write_word(0x080, 0x1111)
    assert zeb_board.read_word(0x080) == 0x2222
"""


def test_plugin_artefacts_through_the_editor(session, tmp_path):
    """A board the plugin takes for a real one (no emulator control channel): its record
    and memory dump are read through the editor."""
    (tmp_path / "test_fails.py").write_text(BENCH_FAILURE)
    env = dict(session.env)
    env.pop("ZEB_SIM_CONTROL")
    r = subprocess.run([sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-p", "zebb610usb.pytest_plugin",
                        "--zeb-board", SERIAL, "--zeb-record", "2", "--zeb-artefacts", str(tmp_path / "artefacts"),
                        str(tmp_path / "test_fails.py")], env=env, capture_output=True, text=True, timeout=300,
                       cwd=tmp_path)
    assert r.returncode == 1, r.stdout + r.stderr
    assert "ThroughEditorWarning" in r.stdout and "0x1111 == 0x2222" in r.stdout
    folder = next((tmp_path / "artefacts").glob("*test_do_fails"))
    assert "080: 1111" in (folder / f"{SERIAL}.memory.txt").read_text()
    samples = [json.loads(line) for line in (folder / f"{SERIAL}.record.jsonl").read_text().splitlines()]
    assert {s["area"] for s in samples} == {"control", "di", "drc"}


def test_example_bench_suite_beside_the_editor(session, tmp_path):
    """The example suite, as python.example_bench_suite runs it, with the editor holding
    the board: every test passes through the editor."""
    r = subprocess.run([sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-p", "zebb610usb.pytest_plugin",
                        "-v", "--zeb-sim", "--zeb-artefacts", str(tmp_path / "artefacts"), EXAMPLE_SUITE],
                       env=session.env, capture_output=True, text=True, timeout=600, cwd=tmp_path)
    assert r.returncode == 0, r.stdout + r.stderr
    assert "ThroughEditorWarning" in r.stdout and " passed" in r.stdout and "skipped" not in r.stdout
    assert session.result("info")["link"] == "live"
