"""zeb record: snapshots and block reads, CSV and JSON lines, summary, plot."""
import json
import os
import re
import subprocess

import pytest

from conftest import SIM, ZEB, Sim, read_csv
from json_vocabulary import Vocabulary  # docs/json.md, the tools' one vocabulary


@pytest.fixture(scope="module")
def board(module_dir):
    sim = Sim(module_dir, "--network-running")
    yield sim
    assert sim.stop() == 0


@pytest.fixture(scope="module")
def recorded(board, module_dir):
    """Di and DRC for a second at 10 ms, as CSV and a plot of four words."""
    csv, png = os.path.join(module_dir, "r.csv"), os.path.join(module_dir, "di.png")
    r = board.expect(["record", "di", "drc", "--duration", "1", "--period", "10", "-o", csv, "--plot", png,
                      "--words", "0x100,0x102,0x500,0x506"], 0, err="largest gap between samples")
    header, rows = read_csv(csv)
    return r, header, rows, png


def test_summary_without_sequence_numbers(recorded):
    r = recorded[0]
    assert "missed or repeated ones cannot be told" in r.stderr, r.stderr


def test_csv_keeps_to_the_document(recorded):
    _, header, rows, _ = recorded
    assert Vocabulary().csv_problems(header, rows) == []


def test_csv_header_labels_each_word_with_its_address(recorded):
    header = recorded[1]
    assert header[:6] == ["t_s", "utc", "mono_s", "area", "trigger", "Di 00h (100h)"] \
        and header[-1] == "DRC 3Fh (57Eh)" and len(header) == 5 + 128, header[:7]


def test_csv_samples(recorded):
    _, _, rows, _ = recorded
    di = [row for row in rows if row[3] == "di"]
    drc = [row for row in rows if row[3] == "drc"]
    # A snapshot every 10 ms for 1 s: about 100; fewer when the machine is busy, a few more
    # when an unchanged snapshot is written again.
    assert 20 <= len(di) <= 150 and len(drc) == len(di), f"di {len(di)}, drc {len(drc)}"
    times = [float(row[2]) for row in di]
    assert all(a < b for a, b in zip(times, times[1:])), "timestamps increase"
    assert 0 <= float(rows[0][0]) < float(rows[-1][0]), "t_s counts from the start of the recording"
    assert all(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z", row[1]) for row in rows), "UTC stamps"
    words = [[int(w) for w in row[5:69]] for row in di]
    assert all(w[k] == (w[0] + k) & 0xFFFF for w in words for k in range(64)), "each Di row is the ramp"
    assert all(a[0] <= b[0] for a, b in zip(words, words[1:])) and words[-1][0] > words[0][0], "the Di ramp rises"
    assert all(row[5 + 64:] == [""] * 64 for row in di), "a Di row leaves the DRC columns empty"


def test_the_plot_is_a_png(recorded):
    png = recorded[3]
    with open(png, "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n" and os.path.getsize(png) > 10000


def test_block_reads_as_json_lines(board):
    r = board.expect(["record", "regs", "do", "--count", "6", "--period", "20", "--format", "jsonl"], 0)
    lines = [json.loads(line) for line in r.stdout.splitlines()]
    assert len(lines) == 6 and [line["area"] for line in lines[:2]] == ["regs", "do"], "jsonl lines and areas"
    assert len(lines[0]["words"]) == 11 and lines[0]["words"][0] == 1 and lines[1]["address"] == 0x80, lines[0]
    assert set(lines[0]) == {"mono_s", "utc", "area", "register", "address", "words"}, "jsonl keys"
    # One line as the document writes it: no blanks, mono_s with six decimals.
    assert re.fullmatch(r'\{"mono_s":\d+\.\d{6},"utc":"[^"]+","area":"regs","register":null,"address":1408,'
                        r'"words":\[[\d,]+\]\}', r.stdout.splitlines()[0]), r.stdout.splitlines()[0]


@pytest.mark.parametrize("out_args", [[], ["-o", "-"]])
def test_json_keeps_standard_output_for_the_data(board, out_args):
    """The recording lands on stdout, not on stderr."""
    r = board.expect(["--json", "record", "di", "--count", "3", *out_args], 0)
    lines = [json.loads(line) for line in r.stdout.splitlines()]
    assert len(lines) == 3 and all(line["area"] == "di" for line in lines), r.stdout
    assert '"area"' not in r.stderr, r.stderr


def test_a_character_device_is_an_output(board):
    board.expect(["record", "di", "--count", "3", "-o", "/dev/null"], 0)


def test_a_fifo_is_an_output(board, work):
    fifo = os.path.join(work, "r.fifo")
    os.mkfifo(fifo)
    reader = subprocess.Popen(["cat", fifo], stdout=subprocess.PIPE, text=True)
    try:
        board.expect(["record", "di", "--count", "3", "-o", fifo], 0)
        lines = reader.communicate(timeout=60)[0].splitlines()
        assert len(lines) == 4 and lines[0].startswith("t_s,utc,mono_s,area,trigger"), lines
    finally:
        reader.kill()
        reader.wait()


@pytest.mark.parametrize("reader", ["| head -2", "-o FIFO"])
def test_the_reader_goes_away(board, work, reader):
    """Exit 141, no error, and a summary of the lines the pipe took."""
    err, fifo = os.path.join(work, "head.err"), os.path.join(work, "r.fifo")
    os.mkfifo(fifo)
    script = {"| head -2": f"'{ZEB}' record di 2>'{err}' | head -2; echo status=${{PIPESTATUS[0]}}",
              "-o FIFO": f"head -2 '{fifo}' & '{ZEB}' record di -o '{fifo}' 2>'{err}'; echo status=$?; wait"}[reader]
    r = subprocess.run(["bash", "-c", script], capture_output=True, text=True, timeout=60, env=board.env)
    text = open(err).read()
    m = re.search(r"^zeb record: (\d+) samples? written in [\d.]+ s \(di (\d+)\); "
                  r"the reader of the output went away$", text, re.M)
    assert r.stdout.splitlines()[-1:] == ["status=141"] and len(r.stdout.splitlines()) == 3, f"{r.stdout!r} {text!r}"
    assert m and m[1] == m[2] and int(m[1]) >= 1 and "zeb: " not in text, text


def test_counter_snapshots_tell_missed_and_repeated_ones(work):
    r = subprocess.run([SIM, "--counter-snapshots", "--", ZEB, "record", "ctl", "--count", "20", "-o",
                        os.path.join(work, "c.csv")], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0 and re.search(r"snapshots: 20 written, \d+ missed, \d+ repeated", r.stderr), r.stderr
