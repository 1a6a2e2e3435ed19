"""One table of exit statuses: the general help, the subcommands' help, the man page and
the README agree."""
import os
import re

import pytest

from conftest import BIN, expect, zeb


@pytest.fixture(scope="module")
def general():
    return zeb("--help").stdout


@pytest.fixture(scope="module")
def table(general):
    assert "Exit status:" in general, "the help has an exit status table: " + general
    return general[general.index("Exit status:"):].strip()


@pytest.fixture(scope="module")
def rows(table):
    """status: its words, continuation lines joined."""
    rows = {}
    for line in table.splitlines()[1:]:
        if re.match(r"  \d", line):
            status = line.split()[0]
            rows[status] = line
        elif line.startswith("   ") and rows:
            rows[status] += " " + line.strip()
    return rows


def test_the_help_names_the_program_not_its_path(general):
    assert re.search(r"^Usage: zeb \[OPTIONS\]", general, re.M) and BIN not in general, general[:200]


@pytest.fixture(scope="module")
def man_page():
    man = os.path.join(BIN, "..", "cli", "zeb.1")
    if not os.path.exists(man):
        pytest.skip("no man page built")
    page = open(man).read()
    body = dict(re.findall(r"^\.SH \"?([^\"\n]+)\"?\n(.*?)(?=^\.SH |\Z)", page, re.M | re.S))
    return page, body


def test_man_page_sections(man_page):
    """A section per subject, the subcommands in a section of their own, not inside OPTIONS."""
    page, _ = man_page
    sections = re.findall(r"^\.SH \"?([^\"\n]+)", page, re.M)
    assert sections[:5] == ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "SUBCOMMANDS"]
    assert {"NUMBERS", "EXIT STATUS", "JSON", "EXAMPLES"} <= set(sections), sections


def test_man_page_has_a_subsection_per_subcommand(man_page, general):
    _, body = man_page
    subcommands = re.findall(r"^  (\w+) ", general[general.index("Subcommands:"):general.index("Numbers:")], re.M)
    assert len(subcommands) >= 13 and all(f'.SS "zeb {name}' in body.get("SUBCOMMANDS", "") for name in subcommands), \
        subcommands


def test_man_page_options_hold_the_tools_options_only(man_page):
    _, body = man_page
    assert ".SS" not in body.get("OPTIONS", "") and "record" not in body.get("OPTIONS", ""), body.get("OPTIONS", "")[:300]


@pytest.mark.parametrize("heading", ["Positionals:", "Options:", "Subcommands:", "Exit status:", "Numbers:"])
def test_man_page_leaves_no_help_heading_in_running_text(man_page, heading):
    assert heading not in man_page[0]


def test_man_page_option_description_is_a_paragraph_of_its_own(man_page):
    assert re.search(r'^\.TP\n\\fB\\-\\-period\\fR UINT\ntransfer and sampling period', man_page[0], re.M)


def test_the_table_lists_the_statuses(rows):
    assert list(rows) == ["0", "1", "2", "3", "4", "5", "6", "7", "128+N", "141"]


def test_file_errors_are_listed_under_2(rows, table):
    assert "a file that cannot be used" in rows.get("2", "") and "a file" not in rows.get("1", ""), table


@pytest.mark.parametrize("status, words", [
    ("3", "zeb assert found it false"), ("3", "zeb wait timed out"), ("128+N", "record"), ("128+N", "watch"),
    ("128+N", "wait"), ("128+N", "snapshot"), ("4", "--board"),
])
def test_the_table_says(rows, status, words):
    assert words in rows.get(status, ""), rows.get(status)


@pytest.mark.parametrize("args, words", [
    (["assert", "--help"], "exit 0 when the condition holds, 3 when not"),
    (["wait", "--help"], "(exit 0), or time out (exit 3)"),
])
def test_a_subcommands_help_gives_the_tables_numbers(args, words):
    expect(args, 0, out=words)


def test_the_manual_states_the_table_word_for_word(table):
    readme = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cli", "README.md")).read()
    assert " ".join(table.split()) in " ".join(readme.replace("`", "").split())
