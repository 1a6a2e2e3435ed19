"""Areas and registers by the names every tool writes: the documented ones, taken
wherever an address or an area is."""
import os
import re
import sys

import pytest

import zebb610usb

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests"))


def test_the_names_are_the_documented_ones():
    """The module's tables (read from chip_map.json, which zeb and the editor are built
    from too) are the ones docs/json.md states."""
    try:
        from json_vocabulary import Vocabulary
    except ImportError:
        pytest.skip("not in the source tree")
    vocabulary = Vocabulary()
    assert zebb610usb.AREAS == vocabulary.areas and list(zebb610usb.AREAS) == list(vocabulary.areas)
    assert zebb610usb.AREA_ALIASES == vocabulary.area_aliases
    assert zebb610usb.REGISTERS == vocabulary.registers and list(zebb610usb.REGISTERS) == list(vocabulary.registers)
    assert zebb610usb.board.AREA_LABELS == vocabulary.area_labels


@pytest.mark.parametrize("given, area", [("ctl", "control"), ("CONTROL", "control"), ("Di", "di"),
                                         ("regs", "regs"), ("ssr", None)])
def test_area_names_fold_as_zeb_s(given, area):
    assert zebb610usb.area_name(given) == area


@pytest.mark.parametrize("given, register", [("ssr", "SSR"), ("CCR(1)", "CCR(1)"), ("ccr1", "CCR(1)"),
                                             ("Int0R", "INT0R"), ("di", None)])
def test_register_names_fold_as_zeb_s(given, register):
    assert zebb610usb.register_name(given) == register


def test_a_register_name_stands_for_its_address(board):
    board.write_word("bcr", 0x0102)
    assert board.read_word(0x58E) == 0x0102 and board.read_word("BCR") == 0x0102
    assert board.read_words("scr", 11) == board.read_words(0x580, 11)
    assert board.wait_for("ccr(1)", board.read_word(0x590)) == board.read_word("CCR1")
    with pytest.raises(TypeError, match="or a register name .*, not 'nowhere'"):
        board.read_word("nowhere")


def test_record_takes_registers_and_zeb_s_area_names(running_network):
    samples = running_network.record(["ssr", "ctl", "di"], 10)
    taken = [next(samples) for _ in range(12)]
    samples.close()
    assert {s.area for s in taken} == {"regs", "control", "di"}
    ssr = [s for s in taken if s.area == "regs"]
    assert all(s.register == "SSR" for s in ssr)
    assert all(s.address == 0x582 and len(s.words) == 1 and s.words[0] & 0x80 for s in ssr)
    control = [s for s in taken if s.area == "control"]
    assert all(s.address == 0x000 and len(s.words) == 64 for s in control)


def test_a_bad_area_is_named_with_each_choice_once(board):
    with pytest.raises(ValueError) as raised:
        board.record(["nowhere"], 10)
    message = str(raised.value)
    for name in list(zebb610usb.AREAS) + list(zebb610usb.REGISTERS):
        assert len(re.findall(rf"(?<![\w(]){re.escape(name)}(?![\w)])", message)) == 1, (name, message)
    with pytest.raises(ValueError, match="overlaps"):
        board.record(["ctl", "control"], 10)
