"""Compact claims, legacy parsing and entity identity."""
import json
import re

import pytest
from hypothesis import given, strategies as st

import vellumcrest_core as vc
from testsupport.hostile import json_texts, value_or_error
from testsupport.oracles.text import entity_id as reference_entity_id
from testsupport.oracles.text import normalize_entity_name as reference_normalize
from testsupport.cases.claim import (
    CANONICALIZE_REFUSES, CANONICAL_TEXT, ENTITY_NAMES, ENTITY_TYPES, KEYS, LEGACY_FALLBACKS, reference_claim,
)


@pytest.mark.parametrize("name, normalized, entity_id", ENTITY_NAMES)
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


# ---- compact claims ----------------------------------------------------------------

CATEGORIES = ["fact", "pref", "dec", "epi", "goal", "ctx", "sum", "rule", "ent", "dig"]


@pytest.mark.parametrize("text, expected", CANONICAL_TEXT)
def test_canonical_text(text, expected):
    assert vc.canonicalize_claim(text) == expected
    assert vc.canonicalize_claim(expected) == expected
    assert vc.parse_claim_or_legacy(text) == expected


@pytest.mark.parametrize("text, fault", CANONICALIZE_REFUSES)
def test_canonicalize_refuses(text, fault):
    with pytest.raises(ValueError) as info:
        vc.canonicalize_claim(text)
    message = str(info.value)
    assert message.startswith("invalid claim JSON: " + fault)
    assert re.search(r" at line \d+ column \d+$", message)


@pytest.mark.parametrize("blob, expected", LEGACY_FALLBACKS)
def test_legacy_fallbacks(blob, expected):
    assert vc.parse_claim_or_legacy(blob) == expected


entity_refs = st.lists(st.fixed_dictionaries({"n": st.text(max_size=8), "tp": st.sampled_from(ENTITY_TYPES)},
                                             optional={"r": st.one_of(st.none(), st.text(max_size=8))}), max_size=3)
optional_text = st.one_of(st.none(), st.text(max_size=12))
claims = st.fixed_dictionaries(
    {"t": st.text(), "c": st.sampled_from(CATEGORIES),
     "cf": st.one_of(st.floats(allow_nan=False, allow_infinity=False), st.integers(-2**63, 2**63 - 1)),
     "i": st.integers(0, 255), "sa": st.text(max_size=12)},
    optional={"cc": st.integers(0, 2**32 - 1), "sc": optional_text, "ea": optional_text, "e": entity_refs,
              "sup": optional_text, "sby": optional_text, "vf": optional_text,
              "st": st.sampled_from(["a", "s", "r", "c", "p"]), "extra": st.text(max_size=4)},
)


@given(claims, st.randoms(use_true_random=False), st.booleans())
def test_canonical_text_matches_reference_and_is_idempotent(c, rnd, ascii_only):
    items = list(c.items())
    rnd.shuffle(items)
    text = json.dumps(dict(items), ensure_ascii=ascii_only)
    canonical = vc.canonicalize_claim(text)
    assert canonical == reference_claim(c)
    assert vc.canonicalize_claim(canonical) == canonical
    assert vc.parse_claim_or_legacy(text) == canonical


@given(st.text())
def test_parse_claim_or_legacy_never_fails(blob):
    out = json.loads(vc.parse_claim_or_legacy(blob))
    assert list(out)[:4] == ["t", "c", "cf", "i"]


@given(json_texts(KEYS + ["n", "tp", "r", "text", "a", "metadata", "source"], CATEGORIES + ENTITY_TYPES + ["a", "p"]))
def test_hostile_claims_fail_cleanly(text):
    out = value_or_error(vc.canonicalize_claim, text)
    if isinstance(out, ValueError):
        assert str(out).startswith("invalid claim JSON: ")
    else:
        assert vc.canonicalize_claim(out) == out == vc.parse_claim_or_legacy(text)
    assert list(json.loads(vc.parse_claim_or_legacy(text)))[:4] == ["t", "c", "cf", "i"]
