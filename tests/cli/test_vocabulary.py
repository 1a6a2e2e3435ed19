"""Every JSON document and recording of zeb keeps to docs/json.md: its names, keys,
numbers as numbers, null for none, the time keys."""
import json
import os

import pytest

from conftest import Sim, read_csv
from json_vocabulary import Vocabulary  # docs/json.md, the tools' one vocabulary

VOCABULARY = Vocabulary()

# In order: a later command reads what an earlier one wrote. {dir}: the module's folder.
DOCUMENTS = [
    (["list", "--json"], 0),
    (["set", "0x80", "0x1234", "--json"], 0),
    (["dump", "0x7FC", "3", "--json"], 0),
    (["snapshot", "--json"], 0),
    (["assert", "0x80", "--equals", "0x1234", "--json"], 0),
    (["wait", "0x80", "--equals", "1", "--timeout", "0.1", "--json"], 3),
    (["wait", "0x100", "--changes", "--json"], 0),
    (["save", "{dir}/v.bin", "0x80", "2", "--json"], 0),
    (["load", "{dir}/v.bin", "0x80", "--json"], 0),
    (["doctor", "--json"], 0),
    (["get", "0x581", "--json"], 2),
    (["get", "0", "--board", "ZEB6109999", "--json"], 1),
    (["record", "ctl", "ssr", "c1", "--count", "6", "--json"], 0),
]


@pytest.fixture(scope="module")
def boards(module_dir):
    sim = Sim(module_dir, "--boards", "2", "--network-running")
    yield sim
    assert sim.stop() == 0


def documents(boards, module_dir, args, status=0):
    """The command's JSON document, or its JSON lines for record."""
    r = boards.expect([a.replace("{dir}", module_dir) for a in args], status)
    lines = r.stdout.splitlines() if "record" in args else [r.stdout]
    try:
        return [json.loads(line) for line in lines]
    except ValueError:
        raise AssertionError(f"zeb {' '.join(args)}: not JSON: {r.stdout!r}") from None


def test_zebs_areas_are_the_documents(boards, module_dir):
    dumped = documents(boards, module_dir, ["dump", "--json"])[0]
    assert VOCABULARY.problems(dumped) == []
    assert {b["area"]: (b["address"], len(b["words"])) for b in dumped["blocks"]} == VOCABULARY.areas


def test_zebs_registers_are_the_documents(boards, module_dir):
    regs = documents(boards, module_dir, ["regs", "--json"])[0]
    assert VOCABULARY.problems(regs) == []
    assert {r["name"]: r["address"] for r in regs["registers"]} == VOCABULARY.registers


@pytest.mark.parametrize("alias, name", VOCABULARY.area_aliases.items())
def test_every_alias_is_taken_and_the_output_writes_the_name(boards, module_dir, alias, name):
    doc = documents(boards, module_dir, ["dump", alias.upper(), "--json"])[0]
    assert doc["blocks"][0]["area"] == name and VOCABULARY.problems(doc) == []


@pytest.mark.parametrize("typed, address", sorted(
    (typed, address) for name, address in VOCABULARY.registers.items()
    for typed in {name, name.lower(), name.replace("(", "").replace(")", "")}))
def test_every_register_name_is_taken(boards, module_dir, typed, address):
    doc = documents(boards, module_dir, ["get", typed, "--json"])[0]
    assert doc["address"] == address and VOCABULARY.problems(doc) == []


@pytest.mark.parametrize("args, status", DOCUMENTS, ids=[" ".join(a) for a, _ in DOCUMENTS])
def test_document_keeps_to_the_vocabulary(boards, module_dir, args, status):
    for document in documents(boards, module_dir, args, status):
        assert VOCABULARY.problems(document) == []


def test_a_register_recorded_alone_is_in_area_regs(boards, module_dir):
    """Named under "register"; ctl is control."""
    lines = documents(boards, module_dir, ["record", "ctl", "ssr", "c1", "--count", "6", "--json"])
    assert {(line["area"], line["register"]) for line in lines} == {("control", None), ("regs", "SSR"), ("c1", None)}
    assert all(len(line["words"]) == 1 for line in lines if line["register"]), "a register's line holds one word"


def test_doctor_writes_null_for_none(boards, module_dir):
    """A board without a serial number, an answer not tried: null, never ""."""
    doctor = documents(boards, module_dir, ["doctor", "--json"])[0]
    assert "" not in [v for b in doctor["boards"] for v in b.values()], doctor


def test_the_same_recording_as_csv(boards, module_dir):
    csv = os.path.join(module_dir, "v.csv")
    boards.expect(["record", "ctl", "ssr", "--count", "4", "-o", csv], 0)
    header, rows = read_csv(csv)
    assert VOCABULARY.csv_problems(header, rows) == []
    assert {row[3] for row in rows} == {"control", "regs"}, [row[3] for row in rows]
