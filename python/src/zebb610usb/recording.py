"""The one recording format of zeb record, the editor's Watch export and this module:
CSV for spreadsheets and JSON lines in the vocabulary of zeb --json (docs/json.md).

CSV: a header line ``t_s,utc,mono_s,area,trigger`` and a column per word, headed
``<label> (<address>h)`` ("Di 00h (100h)"); a line per sample with its words as decimal
numbers and the other columns empty. JSON lines: one object per sample, the keys of
``Sample.as_dict()``. The functions return text; the ``write_*`` ones write it to a file.
"""
from __future__ import annotations

import datetime
import json
from dataclasses import dataclass
from typing import Iterable, Sequence, TextIO

from .board import AREA_LABELS, AREAS, REGISTERS, Sample, area_name, register_name, utc_text

HEADER = ("t_s", "utc", "mono_s", "area", "trigger")
_REGISTER_AT = {address: name for name, address in REGISTERS.items()}


@dataclass(frozen=True)
class Column:
    """One word's column. A signed column writes the word as two's complement."""
    label: str
    address: int
    signed: bool = False

    @property
    def heading(self) -> str:
        where = f"({self.address:03X}h)"
        return f"{self.label} {where}" if self.label else where


def word_label(address: int) -> str:
    """A register's name ("SSR"), else the word's area and index ("Di 05h"); "" for a
    word in no area."""
    if address in _REGISTER_AT:
        return _REGISTER_AT[address]
    for name, (first, words) in AREAS.items():
        if first <= address < first + 2 * words:
            return f"{AREA_LABELS[name]} {(address - first) // 2:02X}h"
    return ""


def columns_for(address: int, words: int) -> list[Column]:
    """The columns of ``words`` words from ``address`` on."""
    return [Column(word_label(a), a) for a in range(address, address + 2 * words, 2)]


def columns_of(names: Iterable[str]) -> list[Column]:
    """The columns of areas and registers by name ("di", "ctl", "ssr"), as zeb record
    takes them."""
    columns = []
    for name in names:
        area = area_name(name)
        if area is not None:
            columns += columns_for(*AREAS[area])
            continue
        register = register_name(name)
        if register is None:
            raise ValueError(f"unknown area or register {name!r}")
        columns += columns_for(REGISTERS[register], 1)
    return columns


def csv_field(text: str) -> str:
    """A CSV text field: a leading ' when it starts with =, +, -, @, a tab or a carriage
    return (labels are typed by users, and a spreadsheet runs such a cell as a formula),
    then quoted when it holds a comma, a quote or a line break. Numbers are not written
    through it."""
    if text[:1] in ("=", "+", "-", "@", "\t", "\r"):
        text = "'" + text
    if not any(c in text for c in ',"\r\n'):
        return text
    return '"' + text.replace('"', '""') + '"'


def _utc(when: datetime.datetime | str) -> str:
    return when if isinstance(when, str) else utc_text(when)


def jsonl_line(sample: Sample) -> str:
    """The sample as one JSON line, newline included; zeb record --format jsonl writes
    the same bytes."""
    return (f'{{"mono_s":{sample.mono_s:.6f},"utc":{json.dumps(_utc(sample.utc), ensure_ascii=False)},'
            f'"area":{json.dumps(sample.area, ensure_ascii=False)},'
            f'"register":{json.dumps(sample.register, ensure_ascii=False)},'
            f'"address":{sample.address},"words":[{",".join(str(w) for w in sample.words)}]}}\n')


class CsvWriter:
    """The CSV of a recording with these columns; t_s counts seconds from ``origin``
    (monotonic seconds)."""

    def __init__(self, columns: Sequence[Column], origin: float):
        self.columns = list(columns)
        self.origin = origin
        self._column_of: dict[int, int] = {}
        for k, column in enumerate(self.columns):
            self._column_of.setdefault(column.address, k)

    def header(self) -> str:
        return ",".join(HEADER + tuple(csv_field(c.heading) for c in self.columns)) + "\n"

    def line(self, sample: Sample, trigger: bool = False) -> str:
        """A sample's line: its words fill their columns, the others stay empty."""
        values: list[int | None] = [None] * len(self.columns)
        for k, word in enumerate(sample.words):
            column = self._column_of.get(sample.address + 2 * k)
            if column is not None:
                values[column] = word
        return self.values_line(sample.mono_s, sample.utc, sample.area, trigger, values)

    def values_line(self, mono_s: float, utc: datetime.datetime | str, area: str | None, trigger: bool,
                    values: Sequence[int | None]) -> str:
        """A line with a word, or None, for each column."""
        cells = [f"{mono_s - self.origin:.6f}", csv_field(_utc(utc)), f"{mono_s:.6f}", csv_field(area or ""),
                 "1" if trigger else ""]
        for column, value in zip(self.columns, values):
            if value is None:
                cells.append("")
            else:
                cells.append(str(value - 0x10000 if column.signed and value >= 0x8000 else value))
        cells += [""] * (len(self.columns) - len(values))
        return ",".join(cells) + "\n"


def write_csv(out: TextIO, samples: Sequence[Sample], columns: Sequence[Column] | None = None,
              origin: float | None = None) -> int:
    """Writes the samples as CSV; the columns default to every word of the samples in
    address order, the origin to the first sample's time. Returns the lines written."""
    if columns is None:
        addresses = sorted({s.address + 2 * k for s in samples for k in range(len(s.words))})
        columns = [Column(word_label(a), a) for a in addresses]
    if origin is None:
        origin = samples[0].mono_s if samples else 0.0
    writer = CsvWriter(columns, origin)
    out.write(writer.header())
    for sample in samples:
        out.write(writer.line(sample))
    return len(samples)


def write_jsonl(out: TextIO, samples: Iterable[Sample]) -> int:
    """Writes the samples as JSON lines. Returns the lines written."""
    count = 0
    for sample in samples:
        out.write(jsonl_line(sample))
        count += 1
    return count
