"""The recording writer against the golden files that zeb's writer is checked against
too (tests/golden): the same fixed samples give the same bytes in both languages."""
import datetime
import io
import json
import os
from pathlib import Path

import pytest

from zebb610usb import Sample
from zebb610usb.recording import Column, CsvWriter, columns_of, csv_field, word_label, write_csv, write_jsonl

GOLDEN = Path(__file__).resolve().parents[2] / "tests" / "golden"
FIXED = json.loads((GOLDEN / "record_samples.json").read_text())


def samples():
    return [Sample(s["mono_s"], datetime.datetime.strptime(s["utc"], "%Y-%m-%dT%H:%M:%S.%fZ")
                   .replace(tzinfo=datetime.timezone.utc), s["area"], s["address"], tuple(s["words"]), s["register"])
            for s in FIXED["record"]["samples"]]


def golden(name, text):
    """Compares with the golden file; ZEB_GOLDEN_UPDATE=1 writes it instead."""
    path = GOLDEN / name
    if os.environ.get("ZEB_GOLDEN_UPDATE") == "1":
        path.write_bytes(text.encode())
    assert text.encode() == path.read_bytes()


def test_record_csv():
    record = FIXED["record"]
    out = io.StringIO()
    assert write_csv(out, samples(), columns_of(record["sources"]), origin=record["origin"]) == 4
    golden("record.csv", out.getvalue())


def test_record_jsonl():
    out = io.StringIO()
    assert write_jsonl(out, samples()) == 4
    golden("record.jsonl", out.getvalue())
    # Each line is the sample's as_dict(), in the vocabulary of zeb --json.
    assert [json.loads(line) for line in out.getvalue().splitlines()] == [s.as_dict() for s in samples()]


def test_watch_csv():
    watch = FIXED["watch"]
    writer = CsvWriter([Column(c["label"], c["address"], c["signed"]) for c in watch["columns"]], watch["origin"])
    text = writer.header() + "".join(writer.values_line(line["mono_s"], line["utc"], None, line["trigger"],
                                                        line["values"]) for line in watch["lines"])
    golden("watch.csv", text)


@pytest.mark.parametrize("text, field", FIXED["csv_fields"])
def test_csv_fields_that_look_like_formulas(text, field):
    """A text cell a spreadsheet would run as a formula stays text (zeb's writer meets the
    same cases)."""
    assert csv_field(text) == field


@pytest.mark.parametrize("address, label", [
    (0x000, "Control 00h"), (0x0FE, "Do 3Fh"), (0x10A, "Di 05h"), (0x17E, "Di 3Fh"), (0x500, "DRC 00h"),
    (0x582, "SSR"), (0x590, "CCR(1)"), (0x596, ""), (0xF02, ""),
])
def test_word_labels(address, label):
    assert word_label(address) == label


def test_columns_by_name():
    assert [c.heading for c in columns_of(["ctl"])][:2] == ["Control 00h (000h)", "Control 01h (002h)"]
    assert [c.heading for c in columns_of(["ccr1", "SSR"])] == ["CCR(1) (590h)", "SSR (582h)"]
    with pytest.raises(ValueError, match="nosuch"):
        columns_of(["nosuch"])


def test_a_line_fills_only_its_own_columns():
    writer = CsvWriter(columns_of(["ssr", "do"]), 0.0)
    line = writer.line(Sample(1.5, "2026-12-14T04:15:50.000000Z", "do", 0x80, (1, 2)))
    assert line == "1.500000,2026-12-14T04:15:50.000000Z,1.500000,do,,,1,2" + "," * 62 + "\n"
