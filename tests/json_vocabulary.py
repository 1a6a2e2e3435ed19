"""docs/json.md as the tests read it: its tables of areas, registers and keys, and a
check of a tool's output against them. Used by the zeb tests and the Python module's
tests, so that the document is the one source of the names and keys."""
import os
import re

DOC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs", "json.md")
UTC = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z")
CSV_TIME_COLUMNS = ("t_s", "utc", "mono_s", "area", "trigger")
KINDS = {"integer", "number", "text", "boolean", "utc", "area", "register", "words", "list", "object"}


def _tables(text):
    """{section title: [row cells]} of every table under a "## " heading."""
    tables, section = {}, None
    for line in text.splitlines():
        if line.startswith("## "):
            section = line[3:].strip()
        elif line.startswith("|") and section and not re.match(r"\|\s*-", line):
            cells = [c.strip().strip("`") for c in line.strip().strip("|").split("|")]
            tables.setdefault(section, []).append(cells)
    return {title: rows[1:] for title, rows in tables.items()}  # without the header row


class Vocabulary:
    def __init__(self, path=DOC):
        with open(path, encoding="utf-8") as f:
            tables = _tables(f.read())
        self.areas = {row[0]: (int(row[2], 16), int(row[3])) for row in tables["Areas"]}
        self.area_aliases = {a.strip("` ").lower(): row[0] for row in tables["Areas"]
                             for a in row[1].split(",") if a.strip()}
        self.area_labels = {row[0]: row[4] for row in tables["Areas"]}
        self.registers = {row[0]: int(row[2], 16) for row in tables["Registers"]}
        self.keys = {}
        for key, value, _ in tables["Keys"]:
            kind, _, null = value.partition(" or ")
            if kind not in KINDS or null not in ("", "null"):
                raise ValueError(f"docs/json.md: key {key}: unknown kind {value!r}")
            self.keys[key] = (kind, null == "null")

    def _fits(self, kind, value):
        if kind == "integer":
            return isinstance(value, int) and not isinstance(value, bool)
        if kind == "number":
            return isinstance(value, (int, float)) and not isinstance(value, bool)
        if kind == "text":
            return isinstance(value, str) and value != ""  # "none" is null, never ""
        if kind == "boolean":
            return isinstance(value, bool)
        if kind == "utc":
            return isinstance(value, str) and UTC.fullmatch(value) is not None
        if kind == "area":
            return value in self.areas
        if kind == "register":
            return value in self.registers
        if kind == "words":
            return isinstance(value, list) and all(
                isinstance(w, int) and not isinstance(w, bool) and 0 <= w <= 0xFFFF for w in value)
        if kind == "list":
            return isinstance(value, list)
        return isinstance(value, dict)

    def problems(self, document, where="$"):
        """What in a JSON document (parsed) breaks the vocabulary: unknown keys, values
        of the wrong kind, "" for none. An empty list when it keeps to it."""
        found = []
        if isinstance(document, list):
            for k, item in enumerate(document):
                found += self.problems(item, f"{where}[{k}]")
        elif isinstance(document, dict):
            for key, value in document.items():
                at = f"{where}.{key}"
                if key not in self.keys:
                    found.append(f"{at}: key not in docs/json.md")
                    continue
                kind, nullable = self.keys[key]
                if value is None:
                    if not nullable:
                        found.append(f"{at}: null, but docs/json.md does not allow it")
                elif not self._fits(kind, value):
                    found.append(f"{at}: {value!r} is no {kind}")
                if isinstance(value, (dict, list)) and kind != "words":
                    found += self.problems(value, at)
        elif isinstance(document, str) and document == "":
            found.append(f"{where}: \"\" (none is null)")
        return found

    def word_label(self, address):
        """A word's label in a recording's column heading: "SSR", "Di 05h"; "" for none."""
        for name, where in self.registers.items():
            if where == address:
                return name
        for name, (first, words) in self.areas.items():
            if first <= address < first + 2 * words:
                return f"{self.area_labels[name]} {(address - first) // 2:02X}h"
        return ""

    def csv_problems(self, header, rows):
        """What in a recording as CSV (header and rows as lists of cells) breaks it. The
        word columns must carry the documented labels, as zeb record and the Python
        module write them (the editor's rows may carry labels of the user's own)."""
        found = []
        if header[:5] != list(CSV_TIME_COLUMNS):
            found.append(f"header {header[:5]}: not {', '.join(CSV_TIME_COLUMNS)}")
        for column in header[5:]:
            m = re.fullmatch(r"(?:(.+) )?\(([0-9A-F]{3})h\)", column)
            if not m or int(m[2], 16) % 2:
                found.append(f"header column {column!r}: not a word such as Di 00h (100h)")
            elif (m[1] or "") != self.word_label(int(m[2], 16)):
                found.append(f"header column {column!r}: the label of {m[2]}h is {self.word_label(int(m[2], 16))!r}")
        for n, row in enumerate(rows, 2):
            if len(row) != len(header) or len(row) < len(CSV_TIME_COLUMNS):
                found.append(f"line {n}: {len(row)} fields where the header has {len(header)} (at least 5)")
                continue
            if not re.fullmatch(r"-?\d+\.\d{6}", row[0]):
                found.append(f"line {n}: t_s {row[0]!r}")
            if not UTC.fullmatch(row[1]):
                found.append(f"line {n}: utc {row[1]!r}")
            if not re.fullmatch(r"\d+\.\d{6}", row[2]):
                found.append(f"line {n}: mono_s {row[2]!r}")
            elif all(re.fullmatch(r"-?\d+\.\d{6}", cell) for cell in (row[0], rows[0][0], rows[0][2])) and \
                    abs(float(row[2]) - float(row[0]) - (float(rows[0][2]) - float(rows[0][0]))) > 2e-6:
                found.append(f"line {n}: t_s and mono_s do not count from one origin")
            if row[3] and row[3] not in self.areas:
                found.append(f"line {n}: area {row[3]!r}")
            if row[4] not in ("", "1"):
                found.append(f"line {n}: trigger {row[4]!r}")
            if any(cell and not re.fullmatch(r"-?\d+", cell) for cell in row[5:]):
                found.append(f"line {n}: a word that is not a decimal number")
            elif any(cell and not -0x8000 <= int(cell) <= 0xFFFF for cell in row[5:]):
                found.append(f"line {n}: a word out of 16 bits")
            if not any(row[5:]):
                found.append(f"line {n}: no word")
        return found


if __name__ == "__main__":
    # json_vocabulary.py CSV_FILE...: checks recordings as CSV against the document.
    import sys
    problems = []
    for name in sys.argv[1:]:
        with open(name, newline="") as f:
            lines = [line.split(",") for line in f.read().splitlines()]
        problems += [f"{name}: {p}" for p in Vocabulary().csv_problems(lines[0], lines[1:])]
        if len(lines) < 2:
            problems.append(f"{name}: no samples")
    print("\n".join(problems) or "the recordings keep to docs/json.md")
    sys.exit(1 if problems else 0)
