"""zeb mqtt against a real mosquitto on a free loopback port and an emulated board.

Run inside zeb-sim-run (one board) with ZEB_BIN naming the folder of zeb; the chip is
changed behind the bridge's back through the emulator's control channel. Waits are
generous and nothing is timed: the lag is the benchmark's business.
"""
import contextlib
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import uuid

import paho.mqtt.client as paho
import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from json_vocabulary import UTC, Vocabulary  # noqa: E402
from zebb610usb.sim import SimBoard, SimControl  # noqa: E402

ZEB = os.path.join(os.environ["ZEB_BIN"], "zeb")
MOSQUITTO = "/usr/sbin/mosquitto"
WAIT = 30.0
VOCABULARY = Vocabulary()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Broker:
    """A mosquitto of its own, restartable on the same port."""

    def __init__(self, folder, extra=""):
        self.port = free_port()
        self.conf = os.path.join(folder, f"mosquitto-{self.port}.conf")
        with open(self.conf, "w") as f:
            f.write(f"listener {self.port} 127.0.0.1\nset_tcp_nodelay true\npersistence false\n{extra}")
            if "password_file" not in extra:
                f.write("allow_anonymous true\n")
        self.proc = None
        self.start()

    def start(self):
        self.proc = subprocess.Popen([MOSQUITTO, "-c", self.conf], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        end = time.monotonic() + WAIT
        while time.monotonic() < end:
            with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", self.port), 0.5):
                return
            time.sleep(0.01)
        raise RuntimeError("mosquitto did not start")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)

    @property
    def url(self):
        return f"mqtt://127.0.0.1:{self.port}"


class Subscriber:
    """Everything under a topic filter, with a wait for a message that matches. It
    subscribes again after a reconnect."""

    def __init__(self, broker, topics, login=None):
        self.messages = []
        self.cond = threading.Condition()
        self.client = paho.Client(client_id="test-" + uuid.uuid4().hex[:8], clean_session=True)
        if login:
            self.client.username_pw_set(*login)
        self.client.on_connect = lambda c, u, f, rc: c.subscribe(topics, qos=1)
        self.client.on_message = self._message
        self.client.reconnect_delay_set(0.2, 1)
        self.client.connect("127.0.0.1", broker.port)
        self.client.loop_start()

    def _message(self, client, userdata, msg):
        with self.cond:
            self.messages.append((msg.topic, msg.payload.decode(), msg.retain))
            self.cond.notify_all()

    def wait(self, topic, match=lambda payload: True, after=0):
        """The first payload on `topic` from message number `after` on that `match`
        accepts (a JSON payload parsed); fails the test when none comes."""
        def find():
            for t, p, _ in self.messages[after:]:
                if t == topic:
                    with contextlib.suppress(ValueError):
                        p = json.loads(p)
                    if match(p):
                        return p
            return None
        with self.cond:
            found = self.cond.wait_for(find, WAIT)
        assert found is not None, f"nothing on {topic} that matches; got {self.messages[after:]}"
        return found

    def mark(self):
        with self.cond:
            return len(self.messages)

    def close(self):
        # Disconnecting first ends the network thread at once; loop_stop() alone waits
        # out the thread's 1 s select.
        self.client.disconnect()
        self.client.loop_stop()


def wait_for(predicate, what):
    end = time.monotonic() + WAIT
    while not predicate():
        assert time.monotonic() < end, "never happened: " + what
        time.sleep(0.02)


def publish(broker, topic, payload, login=None):
    client = paho.Client(client_id="pub-" + uuid.uuid4().hex[:8])
    if login:
        client.username_pw_set(*login)
    client.connect("127.0.0.1", broker.port)
    client.loop_start()
    client.publish(topic, payload, qos=1).wait_for_publish(WAIT)
    client.disconnect()  # before loop_stop(), as in Subscriber.close()
    client.loop_stop()


@pytest.fixture(scope="module")
def folder():
    with tempfile.TemporaryDirectory(prefix="zebmqtt.") as d:
        yield d


@pytest.fixture(scope="module")
def broker(folder):
    """One broker for the tests that leave it running: each has a topic root of its own."""
    b = Broker(folder)
    yield b
    b.stop()


@pytest.fixture(scope="module")
def board():
    control = SimControl()
    serial = control.info(0)["serial"]
    b = SimBoard(control, serial)
    yield b
    control.close()


@pytest.fixture
def prefix():
    return "t" + uuid.uuid4().hex[:8]  # a topic root of its own: no retained message of another test


class Bridge:
    def __init__(self, board, broker, prefix, *args, env=None):
        self.root = f"{prefix}/{board.serial}"
        self.proc = subprocess.Popen([ZEB, "--board", board.serial, "mqtt", "--broker", broker.url,
                                      "--prefix", prefix, *args], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     env=env)

    def end(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        out, err = self.proc.communicate(timeout=WAIT)
        return self.proc.returncode, err


@pytest.fixture
def bridge(board, broker, prefix):
    started = []

    def start(*args, env=None):
        b = Bridge(board, broker, prefix, *args, env=env)
        started.append(b)
        return b
    yield start
    for b in started:
        b.end(signal.SIGKILL)


@pytest.fixture
def sub(broker, prefix):
    s = Subscriber(broker, f"{prefix}/#")
    yield s
    s.close()


def test_words_status_and_clean_end(board, broker, bridge, sub):
    board.write_words(0x100, [0, 0])
    board.write_word(0x900, 0x0042)
    b = bridge("--words", "0x100,ssr,0x900", "--interval", "50")
    sub.wait(f"{b.root}/status", lambda p: p == {"state": "online"})
    sub.wait(f"{b.root}/link", lambda p: p == "answering")
    first = sub.wait(f"{b.root}/word/100")
    assert first["value"] == 0 and first["label"] == "Di 00h"
    assert sub.wait(f"{b.root}/word/582")["label"] == "SSR"
    far = sub.wait(f"{b.root}/word/900")
    assert far["value"] == 0x42 and far["label"] is None
    for payload in (first, far):
        assert VOCABULARY.problems(payload) == [] and UTC.fullmatch(payload["utc"])

    # A change through the emulator's control channel arrives.
    board.write_word(0x100, 0x1234)
    sub.wait(f"{b.root}/word/100", lambda p: p["value"] == 0x1234)
    board.write_word(0x900, 0x0043)
    sub.wait(f"{b.root}/word/900", lambda p: p["value"] == 0x43)

    status, err = b.end(signal.SIGTERM)
    assert status == 128 + signal.SIGTERM, err
    sub.wait(f"{b.root}/status", lambda p: p == {"state": "offline"})
    # The board was closed: another program opens it.
    r = subprocess.run([ZEB, "--board", board.serial, "get", "0x100"], capture_output=True, text=True, timeout=WAIT)
    assert r.returncode == 0 and r.stdout.strip() == "0x1234", r.stderr


def test_will_says_offline_when_killed(bridge, sub):
    b = bridge("--words", "0x100")
    sub.wait(f"{b.root}/status", lambda p: p == {"state": "online"})
    mark = sub.mark()
    b.end(signal.SIGKILL)
    sub.wait(f"{b.root}/status", lambda p: p == {"state": "offline"}, after=mark)


def test_link_rides_out_silence_and_replug(board, bridge, sub):
    board.write_word(0x102, 7)
    b = bridge("--words", "0x102")
    sub.wait(f"{b.root}/link", lambda p: p == "answering")
    mark = sub.mark()
    with board.fault("no-answer"):
        sub.wait(f"{b.root}/link", lambda p: p == "silent", after=mark)
        mark = sub.mark()
    sub.wait(f"{b.root}/link", lambda p: p == "answering", after=mark)
    mark = sub.mark()
    board.unplug()
    sub.wait(f"{b.root}/link", lambda p: p == "unplugged", after=mark)
    mark = sub.mark()
    board.replug()  # power-cycled: memory cleared
    sub.wait(f"{b.root}/link", lambda p: p == "answering", after=mark)
    # The reopened board is read again.
    board.write_word(0x102, 9)
    sub.wait(f"{b.root}/word/102", lambda p: p["value"] == 9, after=mark)
    assert b.proc.poll() is None


WRITES = [
    # (request, ok, error kind, word 0x104 afterwards)
    ({"id": "a1", "address": 0x104, "value": 0xBEEF}, True, None, 0xBEEF),
    ({"id": "a2", "address": 0x106, "value": 1}, False, "refused", 0x5555),  # not allowed
    ({"id": "a3", "address": 0x104, "value": 0x10000}, False, "usage", 0x5555),
    ({"id": "a4", "address": 0x105, "value": 1}, False, "usage", 0x5555),
    ({"id": "a5", "address": "0x104", "value": 1}, False, "usage", 0x5555),
    ({"id": "a6", "value": 1}, False, "usage", 0x5555),
    ({"id": "a7", "address": 0x104, "value": 1, "extra": 1}, False, "usage", 0x5555),
    ({"address": 0x104, "value": 1}, False, "usage", 0x5555),
    ("not json", False, "usage", 0x5555),
]


@pytest.mark.parametrize("request_, ok, kind, after", WRITES)
def test_set_requests(board, broker, bridge, sub, request_, ok, kind, after):
    board.write_words(0x104, [0x5555, 0x5555])
    b = bridge("--words", "0x104", "--allow-write", "0x104,ssr")
    sub.wait(f"{b.root}/word/104", lambda p: p["value"] == 0x5555)
    publish(broker, f"{b.root}/set", request_ if isinstance(request_, str) else json.dumps(request_))
    result = sub.wait(f"{b.root}/set/result")
    assert result["ok"] is ok
    assert result["id"] == (request_.get("id") if isinstance(request_, dict) else None)
    assert (result["error"] or {}).get("kind") == kind
    if not ok:
        assert result["error"]["message"]
    assert VOCABULARY.problems(result) == []
    assert board.read_word(0x104) == after and board.read_word(0x106) == 0x5555
    if ok:
        sub.wait(f"{b.root}/word/104", lambda p: p["value"] == after)


def test_an_oversized_request_is_turned_away(board, broker, bridge, sub):
    board.write_word(0x104, 0x5555)
    b = bridge("--words", "0x104", "--allow-write", "0x104")
    sub.wait(f"{b.root}/word/104")
    publish(broker, f"{b.root}/set", json.dumps({"id": "big", "address": 0x104, "value": 1, "pad": "x" * 5000}))
    result = sub.wait(f"{b.root}/set/result")
    assert result["ok"] is False and result["id"] is None and result["error"]["kind"] == "refused"
    assert "turned away" in result["error"]["message"] and VOCABULARY.problems(result) == []
    assert board.read_word(0x104) == 0x5555 and b.proc.poll() is None


def test_write_to_a_silent_board_is_not_reported_done(board, broker, bridge, sub):
    board.write_word(0x108, 1)
    b = bridge("--words", "0x108", "--allow-write", "0x108")
    sub.wait(f"{b.root}/word/108")
    with board.fault("no-answer"):
        publish(broker, f"{b.root}/set", json.dumps({"id": "s", "address": 0x108, "value": 2}))
        result = sub.wait(f"{b.root}/set/result")
    assert result["ok"] is False and result["error"]["kind"] == "failure"


def test_broker_restart_brings_current_values(board, folder, prefix):
    broker = Broker(folder)  # of its own: stopped and started again
    b = Bridge(board, broker, prefix, "--words", "0x10A")
    sub = Subscriber(broker, f"{prefix}/#")
    try:
        board.write_word(0x10A, 1)
        sub.wait(f"{b.root}/word/10A", lambda p: p["value"] == 1)
        broker.stop()
        board.write_word(0x10A, 2)
        # The bridge reads on while the broker is away: it read the 2, and its next read
        # shows it has dealt with that one.
        reads = board.mark()
        wait_for(lambda: sum(f.command in (0x01, 0x21) for f in board.received_frames(reads)) >= 2,
                 "two reads of the board while the broker is away")
        board.write_word(0x10A, 3)
        mark = sub.mark()
        broker.start()  # no persistence: the retained messages are gone
        assert sub.wait(f"{b.root}/status", after=mark) == {"state": "online"}
        assert sub.wait(f"{b.root}/word/10A", after=mark)["value"] == 3
        values = [json.loads(p)["value"] for t, p, _ in sub.messages[mark:] if t == f"{b.root}/word/10A"]
        assert 2 not in values, "a backlog was sent"
        assert b.proc.poll() is None
    finally:
        sub.close()
        b.end(signal.SIGKILL)
        broker.stop()


WATCH_LIST = ("# ZEBeditor610J watch list: address, format, plotted, label\n"
              "0x100\thex\t1\tinput ramp\n"
              "0x582\tunsigned\t0\t\n"
              "0x10C\tsigned\t1\tDi 06h\n"
              "trigger\t0x100\t3\tsingle\t0\tFFFF\t0000\t25\n")


def test_watch_list_from_the_editor(board, folder, bridge, sub):
    path = os.path.join(folder, "list.watch")
    with open(path, "w") as f:
        f.write(WATCH_LIST)
    b = bridge("--watch", path)
    assert sub.wait(f"{b.root}/word/100")["label"] == "input ramp"
    assert sub.wait(f"{b.root}/word/582")["label"] == "SSR"
    assert sub.wait(f"{b.root}/word/10C")["label"] == "Di 06h"


def run_zeb(*args, env=None):
    return subprocess.run([ZEB, *args], capture_output=True, text=True, timeout=WAIT, stdin=subprocess.DEVNULL,
                          env=env)


BAD_STARTS = [
    # (arguments after the broker, exit status, what stderr says)
    (["--words", "0x100", "--watch", "x"], 2, "either --watch FILE or --words LIST"),
    (["--words", "0x101"], 2, "odd"),
    (["--words", "0x100", "--allow-write", "nosuch"], 2, "--allow-write"),
    (["--watch", "{folder}/bad.watch"], 2, "line 2: unknown format \"octal\""),
    (["--watch", "{folder}/missing.watch"], 2, "missing.watch"),
    (["--words", "0x100", "--prefix", "a/#"], 2, "--prefix"),
]


@pytest.mark.parametrize("args, status, words", BAD_STARTS)
def test_refused_arguments(broker, folder, args, status, words):
    with open(os.path.join(folder, "bad.watch"), "w") as f:
        f.write("# list\n0x100\toctal\t1\t\n")
    r = run_zeb("mqtt", "--broker", broker.url, *[a.format(folder=folder) for a in args])
    assert r.returncode == status and words in r.stderr, r.stderr


def test_start_up_failures_name_what_failed(board, broker, folder):
    # The port held by another program: the words of every zeb command.
    import zebb610usb
    with zebb610usb.open(serial=board.serial):
        held = run_zeb("--board", board.serial, "get", "0x100")
        r = run_zeb("--board", board.serial, "mqtt", "--broker", broker.url, "--words", "0x100")
    assert held.returncode == 1 and "held" in held.stderr, held.stderr
    assert r.returncode == 1 and r.stderr == held.stderr, r.stderr
    # No broker on the port.
    r = run_zeb("--board", board.serial, "mqtt", "--broker", f"mqtt://127.0.0.1:{free_port()}", "--words", "0x100")
    assert r.returncode == 1 and "cannot reach the MQTT broker" in r.stderr, r.stderr
    # No such board.
    r = run_zeb("--board", "7", "mqtt", "--broker", "mqtt://127.0.0.1:1", "--words", "0x100")
    assert r.returncode == 1 and "board 7 is not attached" in r.stderr, r.stderr
    # A broker with logins: a wrong password is refused, the right one from a file or
    # the environment is taken.
    locked = locked_broker(folder, {"bridge": "right"})
    try:
        secret = os.path.join(folder, "secret")
        with open(secret, "w") as f:
            f.write("wrong\n")
        base = ["--board", board.serial, "mqtt", "--broker", locked.url, "--words", "0x100", "--username", "bridge"]
        r = run_zeb(*base, "--password-file", secret)
        assert r.returncode == 1 and "refused the login" in r.stderr, r.stderr
        env = dict(os.environ, ZEB_MQTT_PASSWORD="right")
        proc = subprocess.Popen([ZEB, *base], env=env, stderr=subprocess.PIPE, text=True)
        try:
            # The bridge's start-up line comes once the broker took the login.
            line = proc.stderr.readline()
            assert "zeb mqtt: board" in line, line
        finally:
            proc.send_signal(signal.SIGTERM)
            proc.wait(WAIT)
        assert proc.returncode == 128 + signal.SIGTERM
    finally:
        locked.stop()


def locked_broker(folder, users, extra=""):
    """A broker that takes only these users ({name: password})."""
    passwords = os.path.join(folder, f"passwords-{uuid.uuid4().hex[:8]}")
    with open(passwords, "w") as f:
        f.writelines(f"{user}:{password}\n" for user, password in users.items())
    subprocess.run(["mosquitto_passwd", "-U", passwords], check=True)
    # mosquitto started as root reads its files as its own user.
    os.chmod(folder, 0o711)
    os.chmod(passwords, 0o644)
    return Broker(folder, f"allow_anonymous false\npassword_file {passwords}\n{extra}")


# The ACL of cli/README.md: everyone reads, the bridge publishes, only engineer writes.
ACL = ("pattern read zeb/#\n"
       "user bridge\ntopic readwrite zeb/#\n"
       "user engineer\ntopic write zeb/+/set\ntopic read zeb/+/set/result\n")


def test_acl_lets_only_some_users_write(board, folder):
    acl = os.path.join(folder, "zeb.acl")
    with open(acl, "w") as f:
        f.write(ACL)
    os.chmod(acl, 0o644)
    broker = locked_broker(folder, {"bridge": "b", "engineer": "e", "viewer": "v"}, f"acl_file {acl}\n")
    env = dict(os.environ, ZEB_MQTT_PASSWORD="b")
    proc = subprocess.Popen([ZEB, "--board", board.serial, "mqtt", "--broker", broker.url, "--username", "bridge",
                             "--words", "0x10E", "--allow-write", "0x10E"], env=env, stdin=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    root = f"zeb/{board.serial}"
    viewer = Subscriber(broker, "zeb/#", login=("viewer", "v"))
    try:
        board.write_word(0x10E, 0)
        viewer.wait(f"{root}/word/10E", lambda p: p["value"] == 0)
        publish(broker, f"{root}/set", json.dumps({"id": "v", "address": 0x10E, "value": 1}), login=("viewer", "v"))
        publish(broker, f"{root}/set", json.dumps({"id": "e", "address": 0x10E, "value": 2}), login=("engineer", "e"))
        assert viewer.wait(f"{root}/set/result")["id"] == "e"
        assert board.read_word(0x10E) == 2
        assert all(json.loads(p)["id"] != "v" for t, p, _ in viewer.messages if t.endswith("/set/result"))
    finally:
        viewer.close()
        proc.send_signal(signal.SIGTERM)
        proc.wait(WAIT)
        broker.stop()


def test_tls_with_a_ca_file(board, folder, prefix):
    # A CA of its own and a certificate for 127.0.0.1 that it signed.
    tls = os.path.join(folder, "tls")
    os.makedirs(tls, exist_ok=True)
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=tls)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=zeb test CA",
            "-keyout", "ca.key", "-out", "ca.pem")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", "server.key",
            "-out", "server.csr")
    with open(os.path.join(tls, "san.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-days", "2", "-extfile", "san.ext", "-out", "server.pem")
    os.chmod(folder, 0o711)
    os.chmod(tls, 0o755)
    for name in ("ca.pem", "server.pem", "server.key"):
        os.chmod(os.path.join(tls, name), 0o644)
    broker = Broker(folder, f"cafile {tls}/ca.pem\ncertfile {tls}/server.pem\nkeyfile {tls}/server.key\n")
    try:
        base = [ZEB, "--board", board.serial, "mqtt", "--broker", f"mqtts://127.0.0.1:{broker.port}",
                "--words", "0x100", "--prefix", prefix]
        # Without the CA the system's certificates do not trust the broker: said at once,
        # not after the wait for an answer.
        r = subprocess.run(base, capture_output=True, text=True, timeout=WAIT, stdin=subprocess.DEVNULL)
        assert r.returncode == 1 and "cannot reach the MQTT broker" in r.stderr and "certificate" in r.stderr, r.stderr
        proc = subprocess.Popen([*base, "--cafile", os.path.join(tls, "ca.pem")], stdin=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)
        try:
            line = proc.stderr.readline()
            assert "zeb mqtt: board" in line, line + proc.stderr.read()
        finally:
            proc.send_signal(signal.SIGTERM)
            proc.wait(WAIT)
        assert proc.returncode == 128 + signal.SIGTERM
    finally:
        broker.stop()
