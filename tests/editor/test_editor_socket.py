"""The real editor's local socket against an emulated board (tests/editor_session.py): what
a script reads and writes reaches the chip, the keyboard's rules hold, the windows show
what scripts do, and no client can disturb the editor or the other clients."""
import json
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from editor_session import EditorSession, wait_for  # noqa: E402
from json_vocabulary import Vocabulary  # noqa: E402

SHOTS = os.environ.get("ZEB_SCREENSHOT_DIR")


@pytest.fixture(scope="class")
def session(tmp_path_factory):
    with EditorSession(tmp_path_factory.mktemp("editor-socket")) as s:
        yield s


def value_of(s, address):
    return s.result("get", address=address)["value"]


class TestRequests:
    def test_get_and_set_reach_the_chip(self, session):
        s = session
        # A write goes to the board at once and reads back as written at once, from
        # another connection too, before the next poll has reloaded the wrapper's cache.
        with s.connect() as reader:
            assert s.result("set", address=0x80, value=0x1234) == {"address": 0x80, "count": 1}
            assert reader.request("get", address=0x80)["result"]["value"] == 0x1234
            s.result("set", address=0x80, words=[0x4321, 0x5678])
            assert reader.request("get", address=0x80, count=2)["result"]["words"] == [0x4321, 0x5678]
            s.result("set", address=0x80, value=0x1234)
        assert s.sim_read(0x80) == [0x1234]
        wait_for(lambda: value_of(s, 0x80) == 0x1234, "the poll shows the word written")
        got = s.result("get", address=0x80)
        assert got["source"] == "poll" and got["age_ms"] >= 0
        # A block, and the chip changed behind the editor's back: the poll picks it up.
        assert s.result("set", address=0xA0, words=[1, 2, 0xFFFF]) == {"address": 0xA0, "count": 3}
        assert s.sim_read(0xA0, 3) == [1, 2, 0xFFFF]
        s.sim_write(0x502, 0xBEEF)
        wait_for(lambda: s.result("get", address=0xA0, count=3)["words"] == [1, 2, 0xFFFF], "the block")
        wait_for(lambda: value_of(s, 0x502) == 0xBEEF, "a word the chip changed")
        do = s.result("get", area="do")
        assert do["area"] == "do" and do["address"] == 0x80 and len(do["words"]) == 64 and do["words"][0] == 0x1234
        # Registers by name; address 0 comes from the poll itself.
        s.result("set", register="hpr", value=0x0042)
        assert s.sim_read(0x584) == [0x42]
        wait_for(lambda: s.result("get", register="HPR")["value"] == 0x42, "HPR read back by name")
        s.sim_write(0, 0x5A5A)
        wait_for(lambda: value_of(s, 0) == 0x5A5A, "address 0 from the poll")
        snap = s.result("snapshot")
        assert [b["area"] for b in snap["blocks"]] == ["control", "di", "drc"]
        assert snap["blocks"][0]["words"][0] == 0x5A5A and snap["blocks"][2]["words"][1] == 0xBEEF

    def test_reads_from_800h_on_go_to_the_board(self, session):
        s = session
        before = s.sim_read(0x800)[0]
        got = s.result("get", address=0x800)
        assert got == {"address": 0x800, "value": before, "age_ms": 0, "source": "board"}

    def test_info_names_the_board_and_the_link(self, session):
        info = session.result("info")
        assert info["serial"] == "ZEB6100000" and info["link"] == "live" and info["board"] == 0
        assert info["versions"]["api"] == 1
        assert session.socket_path == os.path.join(session.runtime_dir, "zeb610", "editor-ZEB6100000.sock")
        folder = os.stat(os.path.dirname(session.socket_path))
        assert folder.st_mode & 0o777 == 0o700 and folder.st_uid == os.getuid()

    def test_a_watch_from_a_script_shows_in_the_window(self, session):
        s = session
        assert s.result("watch.add", address=0x102, label="inlet", format="signed") == {"address": 0x102,
                                                                                        "label": "inlet"}
        window = s.window("ウォッチ＆トレンド")
        assert window
        s.sim_write(0x102, 0xFFFE)
        rows = wait_for(lambda: [r for r in s.result("watch.list")["watch"] if r["value"] == 0xFFFE],
                        "the watched word sampled")
        assert rows[0]["label"] == "inlet" and rows[0]["format"] == "signed"
        if SHOTS:
            s.screenshot(os.path.join(SHOTS, "editor-socket-watch.png"), window)
        # Events after each answered poll, with the watched words.
        with s.connect() as client:
            assert client.request("subscribe", events=["watch", "link"])["result"] == {"events": ["watch", "link"]}
            event = client.event("watch")
            assert {"address": 0x102, "value": 0xFFFE} in event["values"] and "utc" in event
            s.sim_write(0x102, 7)
            wait_for(lambda: {"address": 0x102, "value": 7} in client.event("watch")["values"], "a new value")
            # The link: silent while the board does not answer, when writes are refused.
            s.sim_ctl("fault", 0, "no-answer", -1)
            assert client.event("link") == {"event": "link", "link": "silent"}
            refused = s.request("set", address=0x80, value=1)
            assert refused["error"]["code"] == "refused" and "does not answer" in refused["error"]["message"]
            assert s.request("get", address=0x800)["error"]["code"] == "refused"
            s.sim_ctl("clear", 0)
            assert client.event("link") == {"event": "link", "link": "live"}
            assert client.request("unsubscribe")["result"] == {"events": []}
        assert s.result("watch.remove", address=0x102) == {"address": 0x102}
        assert all(r["address"] != 0x102 for r in s.result("watch.list")["watch"])

    def test_trigger_and_recording(self, session, tmp_path):
        s = session
        assert s.result("trigger.arm", address=0x104, condition="changes") == {"state": "armed"}
        assert any(r["address"] == 0x104 for r in s.result("watch.list")["watch"]), "the trigger's word is watched"
        # Once the word has been sampled, a change between two samples fires it.
        rows = wait_for(lambda: [r for r in s.result("watch.list")["watch"]
                                 if r["address"] == 0x104 and r["value"] is not None], "the word sampled")
        s.result("set", address=0x104, value=(rows[0]["value"] + 1) & 0xFFFF)
        wait_for(lambda: s.result("trigger.state")["fired"] >= 1, "the trigger fired")
        assert s.result("trigger.disarm") == {"state": "off"}
        rec = str(tmp_path / "rec.csv")
        assert s.result("record.start", file=rec, register="SCR") == {"file": rec, "area": None, "register": "SCR",
                                                                     "from": "poll"}
        again = s.request("record.start", file=str(tmp_path / "other.csv"))
        assert again["error"]["code"] == "refused"
        wait_for(lambda: os.path.getsize(rec) > 0 and open(rec).read().count("\n") >= 4, "samples recorded")
        stopped = s.result("record.stop")
        with open(rec) as f:
            lines = f.read().splitlines()
        assert lines[0] == "t_s,utc,mono_s,area,trigger,SCR (580h)"
        assert stopped == {"file": rec, "count": len(lines) - 1}
        vocabulary = Vocabulary()
        assert vocabulary.csv_problems(lines[0].split(","), [line.split(",") for line in lines[1:]]) == []
        # JSON lines of an area, in the vocabulary of zeb record.
        rec = str(tmp_path / "rec.jsonl")
        assert s.result("record.start", file=rec, format="jsonl", area="DRC")["area"] == "drc"
        wait_for(lambda: open(rec).read().count("\n") >= 3, "samples recorded")
        count = s.result("record.stop")["count"]
        with open(rec) as f:
            samples = [json.loads(line) for line in f]
        assert len(samples) == count
        assert all(vocabulary.problems(sample) == [] for sample in samples)
        assert samples[0]["area"] == "drc" and samples[0]["address"] == 0x500 and len(samples[0]["words"]) == 64

    def test_a_protected_word_is_refused_while_the_network_runs(self, session):
        s = session
        # The network started as the keyboard starts it: 0001 into SCR.
        s.result("set", register="SCR", value=1)
        wait_for(lambda: s.result("info")["network"] == "RUN", "the editor sees the network run")
        answer = s.request("set", address=0x10A, value=0x1111)
        assert answer["ok"] is False and answer["error"]["code"] == "refused"
        assert "Di 05h (10Ah) is write-protected" in answer["error"]["message"]
        # C1 to C7 too; the network leaves them alone, so the chip shows nothing was written.
        before = s.sim_read(0x180)
        answer = s.request("set", address=0x17E, words=[0x1111, 0x2222])
        assert answer["error"]["code"] == "refused" and "(17Eh)" in answer["error"]["message"]
        assert s.request("set", address=0x180, value=0x3333)["error"]["code"] == "refused"
        assert s.sim_read(0x180) == before
        # The Do area is not protected.
        s.result("set", address=0x82, value=0x2222)
        assert s.sim_read(0x82) == [0x2222]
        s.result("set", register="SCR", value=0)
        wait_for(lambda: s.result("info")["network"] == "STOP", "the network stopped")


class TestClients:
    def test_a_pipe_that_closes_its_writing_side_gets_every_answer(self, session):
        # As `printf ... | socat - UNIX-CONNECT:...` does: requests, then end-of-file.
        with socket.socket(socket.AF_UNIX) as c:
            c.settimeout(60)
            c.connect(session.socket_path)
            lines = [json.dumps({"id": k, "cmd": "get", "args": {"address": 0x80 + 2 * k}}) for k in range(20)]
            c.sendall(("\n".join(lines) + "\n").encode())
            c.shutdown(socket.SHUT_WR)
            got = b""
            while chunk := c.recv(65536):
                got += chunk
        assert [json.loads(line)["id"] for line in got.splitlines()] == list(range(20))

    def test_garbage_and_a_10_mb_line_get_an_error_and_others_go_on(self, session):
        s = session
        with s.connect() as garbage, s.connect() as flood, s.connect() as other:
            garbage.send_bytes(b"\x00\xffnot json\r\n")
            answer = json.loads(garbage.line())
            assert answer["id"] is None and answer["error"]["code"] == "usage"
            flood.send_bytes(b"{" + b"x" * (10 * 1024 * 1024))
            answer = json.loads(flood.line())
            assert answer["id"] is None and answer["error"]["code"] == "usage" and "longer than" in \
                answer["error"]["message"]
            assert other.request("info")["ok"] is True
            flood.send_bytes(b"\n")
            assert flood.request("info")["ok"] is True, "the flooding connection goes on after its line"
            assert garbage.request("get", address=0x80)["ok"] is True
        assert s.result("info")["link"] == "live"

    def test_a_client_that_never_reads_is_let_go(self, session):
        s = session
        # 3000 answers of 1024 words each (at least 6 MB) that the client does not read:
        # the editor closes the connection once more than 1 MiB of them waits to be sent.
        with s.connect() as greedy, s.connect() as gone:
            gone.send_bytes(b'{"id":1,"cmd":"get","args":{"addr')  # and goes away mid-line
            gone.close()
            line = json.dumps({"cmd": "get", "args": {"address": 0, "count": 1024}}).encode() + b"\n"
            greedy.send_bytes(line * 3000)
            assert s.result("info")["link"] == "live", "the editor answers others meanwhile"
            # Closed by the editor, seen without reading what waits in the socket.
            watcher = select.poll()
            watcher.register(greedy.sock, select.POLLRDHUP | select.POLLHUP | select.POLLERR)
            wait_for(lambda: watcher.poll(0), "the editor closed the connection")
            answers = 0
            try:
                while answers < 3000 and (reply := greedy.line()) is not None:
                    answers += 1
                    assert json.loads(reply)["ok"] is True
            except ConnectionResetError:
                pass
            assert 0 < answers < 3000, "closed after %d answers" % answers
        assert s.result("info")["link"] == "live"

    def test_two_clients_at_once(self, session):
        s = session
        with s.connect() as a, s.connect() as b:
            a.send({"id": "a1", "cmd": "set", "args": {"address": 0xC0, "value": 0xA}})
            b.send({"id": "b1", "cmd": "set", "args": {"address": 0xC2, "value": 0xB}})
            b.send({"id": "b2", "cmd": "get", "args": {"address": 0x800}})
            assert a.answer("a1")["ok"] and b.answer("b1")["ok"] and b.answer("b2")["ok"]
        assert s.sim_read(0xC0, 2) == [0xA, 0xB]

    def test_a_client_of_another_user_is_refused(self, session):
        if os.getuid() != 0:
            pytest.skip("needs root to run a client under another user id")
        if shutil.which("setpriv") is None:
            pytest.skip("setpriv is not installed")
        # It gets past the folder (dac_override) and connects: the editor closes it unanswered.
        script = ("import socket,sys\n"
                  "s=socket.socket(socket.AF_UNIX); s.settimeout(60); s.connect(sys.argv[1])\n"
                  "print('connected')\n"
                  "try:\n"
                  "    s.sendall(b'{\"id\":1,\"cmd\":\"info\"}\\n'); data=s.recv(4096)\n"
                  "except (BrokenPipeError, ConnectionResetError):\n"
                  "    data=b''\n"
                  "print(repr(data))\n")
        r = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                            "--inh-caps=+dac_override", "--ambient-caps=+dac_override",
                            sys.executable, "-c", script, session.socket_path],
                           capture_output=True, text=True, timeout=120)
        assert r.returncode == 0, r.stderr
        assert r.stdout.split() == ["connected", "b''"], "closed without an answer"
        assert session.result("info")["link"] == "live", "the editor goes on"


class TestStart:
    @pytest.mark.parametrize("case", ["stale file", "another editor", "open folder"])
    def test_the_socket_file_and_its_folder(self, tmp_path, case):
        # A short path: a socket's path has room for 107 bytes.
        runtime = tempfile.mkdtemp(prefix="zeb-rt-", dir="/tmp")
        folder = os.path.join(runtime, "zeb610")
        os.makedirs(folder)
        os.chmod(runtime, 0o700)
        os.chmod(folder, 0o755 if case == "open folder" else 0o700)
        path = os.path.join(folder, "editor-ZEB6100000.sock")
        listener = socket.socket(socket.AF_UNIX)
        listener.bind(path)
        if case == "stale file":
            listener.close()  # the file stays, as a crashed editor leaves it
        else:
            listener.listen(1)
        try:
            session = EditorSession(tmp_path / "work", runtime_dir=str(runtime))
            if case == "stale file":
                with session as s:
                    assert s.socket_path == path and s.result("info")["link"] == "live"
            else:
                with pytest.raises(AssertionError) as refused:
                    session.start()
                words = "another editor serves it already" if case == "another editor" else "mode 0755"
                assert "cannot serve scripts on " + path + ": " in str(refused.value)
                assert words in str(refused.value)
        finally:
            listener.close()
            shutil.rmtree(runtime, ignore_errors=True)


class TestClose:
    def test_closing_the_editor_ends_every_connection(self, tmp_path):
        with EditorSession(tmp_path) as s:
            rec = str(tmp_path / "rec.csv")
            s.result("record.start", file=rec)
            wait_for(lambda: open(rec).read().count("\n") >= 2, "a sample recorded")
            with s.connect() as waiting, s.connect() as subscribed:
                subscribed.request("subscribe", events=["link"])
                waiting.send_bytes(b'{"id":1,"cmd":"in')  # half a request
                assert s.close_editor() == 0
                assert waiting.line() is None and subscribed.line() is None
            assert not os.path.exists(s.socket_path), "the socket file is removed"
            with open(rec) as f:
                text = f.read()
            assert text.endswith("\n") and len(text.splitlines()) >= 2, "the recording ends with whole lines"
            assert "serving scripts on " + s.socket_path in s.log()
