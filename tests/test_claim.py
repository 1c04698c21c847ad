"""Compact claims, legacy parsing and entity identity."""
import hashlib
import unicodedata

import pytest
from hypothesis import given, strategies as st

import vellumcrest_core as vc
from test_memory_types import WHITE_SPACE


def reference_normalize(name):
    words, word = [], ""
    for ch in name:
        if ch in WHITE_SPACE:
            if word:
                words.append(word)
            word = ""
        else:
            word += ch
    if word:
        words.append(word)
    # str.lower() of one character alone: no final-sigma context.
    lowered = "".join(ch.lower() for ch in " ".join(words))
    return unicodedata.normalize("NFC", lowered)


def reference_entity_id(name):
    return hashlib.sha256(reference_normalize(name).encode()).hexdigest()[:16]


@pytest.mark.parametrize(
    "name, normalized, entity_id",
    [
        ("Bob Smith", "bob smith", "7e50351d7a4c5116"),
        ("  Bob\tSMITH", "bob smith", "7e50351d7a4c5116"),
        ("", "", "e3b0c44298fc1c14"),
        (" \t\u3000\u2028\x85 ", "", "e3b0c44298fc1c14"),
        ("ΟΔΥΣΣΕΥΣ", "οδυσσευσ", None),  # the final capital sigma stays σ
        ("Jose\u0301", "jos\u00e9", None),
        ("Jos\u00e9", "jos\u00e9", None),
        ("\u0130stanbul", "i\u0307stanbul", None),  # one character becomes two
        ("A\u00a0\u00a0b\u200bC", "a b\u200bc", None),  # U+200B is not White_Space
    ],
)
def test_entity_names(name, normalized, entity_id):
    assert vc.normalize_entity_name(name) == normalized
    assert vc.deterministic_entity_id(name) == (entity_id or reference_entity_id(name))


def test_composition_forms_share_an_identifier():
    assert vc.deterministic_entity_id("Ren\u00e9e  Dupr\u00e9") == vc.deterministic_entity_id("RENE\u0301E Dupre\u0301")


# Characters below U+3000 (assigned alike in the Unicode versions of Python and ICU).
names = st.text(alphabet=st.characters(max_codepoint=0x2FFF, exclude_categories=["Cs"]))


@given(names)
def test_entity_names_match_reference(name):
    assert vc.normalize_entity_name(name) == reference_normalize(name)
    entity_id = vc.deterministic_entity_id(name)
    assert entity_id == reference_entity_id(name) and len(entity_id) == 16
