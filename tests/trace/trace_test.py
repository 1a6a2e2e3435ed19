#!/usr/bin/env python3
"""Traces end to end: the library's ZEB_TRACE file read with a parser written from
docs/trace-format.md alone, its file rules and bound, the dissector under tshark,
zeb trace and the replay.

Usage: trace_test.py GROUP BIN_DIR SESSION   (GROUP: library, dissector, cli, replay)
"""
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
GROUP, BIN, SESSION = sys.argv[1], sys.argv[2], sys.argv[3]
SIM_RUN = os.path.join(BIN, "zeb-sim-run")
ZEB = os.path.join(BIN, "zeb")
DISSECTOR = os.path.join(ROOT, "packaging", "wireshark", "zeb610.lua")

KIND_FRAME, KIND_CALL, KIND_RESULT, KIND_MARKER = 1, 2, 3, 4
TO_BOARD, TO_HOST = 1, 2
RESYNC, JUNK = 1, 2
FUNCTIONS = {1: "ZebGetVersion", 3: "ZebCountDevice", 4: "ZebOpenHandle", 5: "ZebCloseHandle",
             6: "ZebBoardID", 7: "ZebSearchBoard", 8: "ZebReadWord", 9: "ZebWriteWord",
             10: "ZebReadData", 11: "ZebWriteData", 12: "ZebStartAutoTrans",
             13: "ZebStopAutoTrans", 14: "ZebReadCTL", 15: "ZebReadDI", 16: "ZebReadDRC"}


def read_pcapng(path):
    """The zeb610 records of a file, as dicts; checks the framing on the way."""
    data = open(path, "rb").read()
    at, records, tsresol = 0, [], None
    while at < len(data):
        block_type, length = struct.unpack_from("<II", data, at)
        assert length % 4 == 0 and struct.unpack_from("<I", data, at + length - 4)[0] == length
        if block_type == 0x0A0D0D0A:
            assert struct.unpack_from("<I", data, at + 8)[0] == 0x1A2B3C4D
        elif block_type == 1:
            link_type, = struct.unpack_from("<H", data, at + 8)
            assert link_type == 252
            assert data[at + 16:at + 21] == bytes([9, 0, 1, 0, 9]), "if_tsresol 9"
            tsresol = 9
        elif block_type == 6:
            assert tsresol == 9
            high, low, captured = struct.unpack_from("<III", data, at + 12)
            packet = data[at + 28:at + 28 + captured]
            assert packet[:16] == bytes.fromhex("000c00087a65623631300000") + bytes(4)
            records.append(parse_pdu(packet[16:], high << 32 | low))
        at += length
    return records


def parse_pdu(pdu, ns):
    version, kind, direction, flags, board, port_len, handle = struct.unpack_from(">BBBBHHQ", pdu)
    assert version == 1
    port = pdu[16:16 + port_len].decode()
    body = pdu[16 + port_len:]
    r = dict(ns=ns, kind=kind, dir=direction, flags=flags, board=board, handle=handle, port=port)
    if kind == KIND_FRAME:
        r["bytes"] = body
    elif kind == KIND_CALL:
        r["function"], count = body[0], body[1]
        r["args"] = list(struct.unpack_from(">%dq" % count, body, 4))
    elif kind == KIND_RESULT:
        r["function"] = body[0]
        r["result"], r["error"] = struct.unpack_from(">qi", body, 4)
        r["output"] = body[16:]
    elif kind == KIND_MARKER:
        r["marker"], r["text"] = body[0], body[1:].decode()
    return r


def session(env_extra, boards=2, extra_args=()):
    env = dict(os.environ, **env_extra)
    return subprocess.run([SIM_RUN, "--boards", str(boards), *extra_args, "--", SESSION, str(boards)],
                          env=env, capture_output=True, text=True, timeout=120)


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zeb-trace-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)


class Library(Scratch):
    def test_session_is_traced_call_by_call_and_frame_by_frame(self):
        trace = self.path("s.pcapng")
        run = session({"ZEB_TRACE": trace})
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(stat.S_IMODE(os.stat(trace).st_mode), 0o600)
        records = read_pcapng(trace)
        first = records[0]
        self.assertEqual((first["kind"], first["marker"]), (KIND_MARKER, 1))
        self.assertIn("pid=", first["text"])
        self.assertIn("exe=" + os.path.realpath(SESSION), first["text"])

        # Every call has its result with the last error the program saw.
        calls = [r for r in records if r["kind"] == KIND_CALL]
        results = [r for r in records if r["kind"] == KIND_RESULT]
        self.assertEqual([FUNCTIONS[c["function"]] for c in calls], [FUNCTIONS[r["function"]] for r in results])
        lines = run.stdout.splitlines()
        errors = [int(line.split(" error ")[1].split()[0]) for line in lines]
        self.assertEqual(len(lines), len(results))  # the session prints one line per call
        self.assertEqual([r["error"] for r in results], errors)
        reads = [r for r in results if r["function"] == 8]
        self.assertIn(6, errors)
        read_080 = next(r for r in reads if r["error"] == 0)
        self.assertEqual(read_080["output"], bytes([0x12, 0x34]))
        opens = [r for r in results if r["function"] == 4]
        self.assertEqual([(o["board"], o["port"]) for o in opens], [(0, "/dev/ttyACM0"), (1, "/dev/ttyACM1")])
        self.assertTrue(all(o["handle"] == o["result"] for o in opens))

        frames = [r for r in records if r["kind"] == KIND_FRAME]
        requests = [f for f in frames if f["dir"] == TO_BOARD]
        answers = [f for f in frames if f["dir"] == TO_HOST and not f["flags"] & JUNK]
        self.assertTrue(any(f["flags"] & RESYNC for f in requests), "resync requests")
        self.assertTrue(any(f["flags"] & RESYNC for f in answers), "resync answers")
        self.assertTrue(any(f["flags"] & JUNK and f["bytes"] == b"ABC" for f in frames), "junk bytes")
        snapshots = [f for f in answers if f["bytes"][1] == 0xA0]
        self.assertGreaterEqual(len(snapshots), 2)
        self.assertEqual(len(snapshots[0]["bytes"]), 384 + 5)
        # The word write and its answer, whole.
        self.assertIn(bytes.fromhex("0211000400801234 03".replace(" ", "")), [f["bytes"] for f in requests])
        # Each record names its board: frames of board 1 carry its port.
        self.assertTrue(any(f["port"] == "/dev/ttyACM1" and f["board"] == 1 for f in frames))

    def test_file_rules(self):
        # (what is there before, the file the trace must go to)
        cases = [
            ("nothing", "t"),
            ("file", "t.1"),
            ("file and .1", "t.2"),
            ("symbolic link", "t.1"),
            ("dangling link", "t.1"),
        ]
        for name, expected in cases:
            with self.subTest(name):
                folder = tempfile.mkdtemp(dir=self.dir)
                trace = os.path.join(folder, "t")
                target = os.path.join(folder, "target")
                if name in ("file", "file and .1"):
                    open(trace, "w").write("keep")
                if name == "file and .1":
                    open(trace + ".1", "w").write("keep")
                if name == "symbolic link":
                    open(target, "w").write("keep")
                    os.symlink(target, trace)
                if name == "dangling link":
                    os.symlink(target, trace)
                run = session({"ZEB_TRACE": trace}, boards=1)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(read_pcapng(os.path.join(folder, expected))[0]["marker"], 1)
                for kept in (trace, trace + ".1", target):
                    if os.path.isfile(kept) and os.path.join(folder, expected) != kept:
                        self.assertEqual(open(kept).read(), "keep", kept)
                self.assertFalse(os.path.exists(target) and name == "dangling link")

    def test_folder_that_cannot_be_written_leaves_the_program_working(self):
        plain = session({}, boards=1)
        folders = [self.path("missing/folder")]
        if os.geteuid() != 0:  # root writes into a read-only folder all the same
            locked = self.path("locked")
            os.mkdir(locked, 0o500)
            folders.append(locked)
        for folder in folders:
            with self.subTest(folder):
                run = session({"ZEB_TRACE": os.path.join(folder, "t")}, boards=1)
                self.assertEqual(run.returncode, 0)
                self.assertEqual(run.stdout, plain.stdout)
                self.assertEqual(run.stderr.count("cannot write the trace"), 1, run.stderr)

    def test_bound_stops_with_one_marker(self):
        trace = self.path("b")
        run = session({"ZEB_TRACE": trace, "ZEB_TRACE_MAX": "6000"})
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertLessEqual(os.path.getsize(trace), 6000)
        records = read_pcapng(trace)
        markers = [r for r in records if r["kind"] == KIND_MARKER and r["marker"] == 2]
        self.assertEqual(len(markers), 1)
        self.assertIs(records[-1], markers[0])
        self.assertGreater(len(records), 5)


def expected_fields(r):
    """What the dissector must show for a record, worked out from the bytes by the layout."""
    out = {"zeb610.kind": str(r["kind"]), "zeb610.dir": str(r["dir"])}
    if r["kind"] in (KIND_CALL, KIND_RESULT):
        out["zeb610.call"] = str(r["function"])
    if r["kind"] == KIND_RESULT:
        out["zeb610.result"], out["zeb610.error"] = str(r["result"]), str(r["error"])
    if r["kind"] != KIND_FRAME or r["flags"] & JUNK:
        return out
    b = r["bytes"]
    cmd = b[1]
    out["zeb610.cmd"] = "0x%02x" % cmd
    if r["dir"] == TO_BOARD:
        if cmd in (0x01, 0x11, 0x21, 0x22):
            out["zeb610.addr"] = "0x%04x" % struct.unpack_from(">H", b, 4)
        if cmd == 0x11:
            out["zeb610.value"] = "0x%04x" % struct.unpack_from(">H", b, 6)
        if cmd in (0x21, 0x22):
            out["zeb610.count"] = str(struct.unpack_from(">H", b, 6)[0])
    elif cmd == 0xA0:
        out["zeb610.count"] = str(len(b) - 5)
    else:
        out["zeb610.status"] = "0x%02x" % b[4]
        if cmd == 0x01 and len(b) == 8:
            out["zeb610.value"] = "0x%04x" % struct.unpack_from(">H", b, 5)
        if cmd == 0x21:
            out["zeb610.count"] = str(len(b) - 6)
    return out


TSHARK_FIELDS = ["frame.protocols", "zeb610.kind", "zeb610.dir", "zeb610.cmd", "zeb610.addr", "zeb610.count",
                 "zeb610.status", "zeb610.value", "zeb610.call", "zeb610.result", "zeb610.error", "zeb610.time",
                 "_ws.expert.message"]


def tshark(trace, *extra):
    return subprocess.run(["tshark", "-X", "lua_script:" + DISSECTOR, "-r", trace, *extra],
                          capture_output=True, text=True, timeout=120, check=True).stdout


class Dissector(Scratch):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="zeb-trace-")
        cls.trace = os.path.join(cls.folder, "session.pcapng")
        run = session({"ZEB_TRACE": cls.trace})
        assert run.returncode == 0, run.stderr
        cls.records = read_pcapng(cls.trace)
        args = ["-2", "-T", "fields", "-E", "separator=|", "-E", "occurrence=a", "-E", "aggregator=;"]
        for field in TSHARK_FIELDS:
            args += ["-e", field]
        cls.rows = [dict(zip(TSHARK_FIELDS, line.split("|"))) for line in tshark(cls.trace, *args).splitlines()]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, True)

    def test_every_record_shows_its_fields(self):
        self.assertEqual(len(self.rows), len(self.records))
        for number, (r, row) in enumerate(zip(self.records, self.rows), 1):
            self.assertTrue(row["frame.protocols"].endswith(":zeb610"), (number, row["frame.protocols"]))
            for field, value in expected_fields(r).items():
                self.assertEqual(row[field], value, "packet %d, %s" % (number, field))

    def test_expert_notes(self):
        def notes(word):
            return [i for i, row in enumerate(self.rows) if word in row["_ws.expert.message"]]
        late = notes("came late")
        self.assertEqual(len(late), 1, "one late answer")
        self.assertEqual(self.records[late[0]]["bytes"][1], 0x01)
        self.assertGreater(float(self.rows[late[0]]["zeb610.time"]), 0.020)
        # The silent board: the request and the two resyncs after it.
        none = notes("no answer")
        self.assertEqual(len(none), 3)
        self.assertEqual([self.records[i]["flags"] & RESYNC for i in none], [0, RESYNC, RESYNC])
        self.assertEqual([i for i, r in enumerate(self.records) if r["kind"] == KIND_FRAME and r["flags"] & RESYNC],
                         notes("Resync"))
        self.assertEqual([i for i, r in enumerate(self.records) if r["kind"] == KIND_FRAME and r["flags"] & JUNK],
                         notes("not part of a frame"))
        # Every answer has its response time.
        answers = [i for i, r in enumerate(self.records) if r["kind"] == KIND_FRAME and r["dir"] == TO_HOST
                   and not r["flags"] & JUNK and r["bytes"][1] != 0xA0]
        self.assertTrue(all(self.rows[i]["zeb610.time"] for i in answers))


def zeb(*args, **kwargs):
    return subprocess.run([ZEB, *args], capture_output=True, text=True, timeout=120, **kwargs)


class Cli(Scratch):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="zeb-trace-")
        cls.trace = os.path.join(cls.folder, "session.pcapng")
        run = session({"ZEB_TRACE": cls.trace})
        assert run.returncode == 0, run.stderr
        cls.records = read_pcapng(cls.trace)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, True)

    def test_one_line_per_record_decoded(self):
        run = zeb("trace", self.trace)
        self.assertEqual(run.returncode, 0, run.stderr)
        # A small file takes little memory: not the 1 GiB zeb trace accepts at most.
        with open(os.devnull, "w") as sink:
            proc = subprocess.Popen([ZEB, "trace", self.trace], stdout=sink)
            _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        self.assertEqual(proc.returncode, 0)
        self.assertLess(usage.ru_maxrss, 512 * 1024)  # kB
        lines = run.stdout.splitlines()
        self.assertEqual(len(lines), len(self.records))
        times = [float(line.split()[0]) for line in lines]
        self.assertEqual(times[0], 0.0)
        for line, r in zip(lines, self.records):
            text = line.split(None, 2)[2]
            if r["kind"] == KIND_FRAME and not r["flags"] & JUNK:
                f = expected_fields(r)
                self.assertTrue(text.startswith(">" if r["dir"] == TO_BOARD else "<"), line)
                if "zeb610.addr" in f:
                    self.assertIn(" %03X" % int(f["zeb610.addr"], 16), text)
                if "zeb610.value" in f:
                    self.assertIn("%04X" % int(f["zeb610.value"], 16), text)
                self.assertEqual("[resync]" in text, bool(r["flags"] & RESYNC), line)
            elif r["kind"] == KIND_RESULT:
                self.assertIn("%s = " % FUNCTIONS[r["function"]], text)
                self.assertIn("error %d" % r["error"], text)
        self.assertEqual(sum("[late]" in line for line in lines), 1)
        self.assertEqual(sum("[no answer]" in line for line in lines), 3)
        self.assertIn("> write word 080 = 1234", run.stdout)
        self.assertIn("< 3 bytes outside frames: 41 42 43  [junk]", run.stdout)
        self.assertRegex(run.stdout, r"< read word done 1234  \d+\.\d{3} ms")

    def test_json_lines_keep_to_the_vocabulary(self):
        sys.path.insert(0, os.path.join(ROOT, "tests"))
        import json
        import json_vocabulary
        vocabulary = json_vocabulary.Vocabulary()
        run = zeb("trace", "--json", self.trace)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = [json.loads(line) for line in run.stdout.splitlines()]
        self.assertEqual(len(lines), len(self.records))
        for line in lines:
            self.assertEqual(vocabulary.problems(line), [])
        late = [line for line in lines if line.get("late")]
        self.assertEqual(len(late), 1)
        self.assertGreater(late[0]["response_s"], 0.020)
        self.assertEqual(sum(1 for line in lines if line.get("answered") is False), 3)

    def test_trace_option_traces_one_command(self):
        trace = self.path("get.pcapng")
        run = subprocess.run([SIM_RUN, "--", ZEB, "--trace", trace, "get", "0x582"], capture_output=True, text=True,
                             timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        records = read_pcapng(trace)
        calls = [FUNCTIONS[r["function"]] for r in records if r["kind"] == KIND_CALL]
        self.assertEqual(calls[0], "ZebOpenHandle")
        self.assertIn("ZebReadWord", calls)
        self.assertEqual(calls[-1], "ZebCloseHandle")
        read = next(r for r in records if r["kind"] == KIND_CALL and r["function"] == 8)
        self.assertEqual(read["args"][0], 0x582)

    def test_damaged_and_missing_files(self):
        whole = open(self.trace, "rb").read()
        cut = self.path("cut")
        open(cut, "wb").write(whole[:2000])
        garbage = self.path("garbage")
        open(garbage, "wb").write(b"not a trace at all")
        # (file, exit status, lines on stdout, words on stderr)
        cases = [(cut, 1, True, "ends inside a block"), (garbage, 1, False, "not a pcapng file"),
                 (self.path("missing"), 2, False, "missing")]
        for path, status, some_lines, words in cases:
            with self.subTest(os.path.basename(path)):
                run = zeb("trace", path)
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertEqual(bool(run.stdout), some_lines)
                self.assertIn(words, run.stderr.replace("does not exist", "missing").replace("No such", "missing"))


class Replay(Scratch):
    def test_session_replays_with_the_same_results_and_failures(self):
        trace = self.path("session.pcapng")
        original = session({"ZEB_TRACE": trace})
        self.assertEqual(original.returncode, 0, original.stderr)
        self.assertIn("error 6", original.stdout)
        # No control channel: the faults come from the trace alone.
        replayed = subprocess.run([SIM_RUN, "--replay", trace, "--no-control", "--", SESSION, "2"],
                                  capture_output=True, text=True, timeout=120)
        self.assertEqual(replayed.returncode, 0, replayed.stderr)
        self.assertEqual(replayed.stdout, original.stdout)
        self.assertIn("board 0: 0 requests without a match", replayed.stderr)
        self.assertIn("board 1: 0 requests without a match", replayed.stderr)

    def test_unmatched_request_is_answered_from_the_traced_memory_and_reported(self):
        trace = self.path("dump.pcapng")
        script = ('"$1" ctl write 0 0x100 0x1111 0x2222 0x3333 >/dev/null && "$2" --trace "$3" dump 0x100 3 --json')
        original = subprocess.run([SIM_RUN, "--", "sh", "-c", script, "sh", SIM_RUN, ZEB, trace],
                                  capture_output=True, text=True, timeout=120)
        self.assertEqual(original.returncode, 0, original.stderr)
        replay = [SIM_RUN, "--replay", trace, "--"]
        again = subprocess.run(replay + [ZEB, "dump", "0x100", "3", "--json"], capture_output=True, text=True,
                               timeout=120)
        self.assertEqual(again.stdout, original.stdout)
        other = subprocess.run(replay + [ZEB, "get", "0x102"], capture_output=True, text=True, timeout=120)
        self.assertEqual(other.returncode, 0, other.stderr)
        self.assertEqual(other.stdout.strip(), "0x2222")
        self.assertIn("board 0: 1 requests without a match in the trace, answered from memory: 02010002010203",
                      other.stderr)

    def test_trace_that_is_no_trace_is_refused(self):
        garbage = self.path("garbage")
        open(garbage, "wb").write(b"\0" * 64)
        run = subprocess.run([SIM_RUN, "--replay", garbage, "--", "true"], capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 2)
        self.assertIn("holds no trace", run.stderr)


if __name__ == "__main__":
    groups = {"library": Library, "dissector": Dissector, "cli": Cli, "replay": Replay}
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(groups[GROUP])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
