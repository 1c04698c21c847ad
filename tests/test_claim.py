"""Compact claims, legacy parsing and entity identity."""
import json
import re

import pytest
from hypothesis import given, strategies as st

import vellumcrest_core as vc
from hostile import json_texts, value_or_error
from oracles.json_layout import dumps
from oracles.text import entity_id as reference_entity_id
from oracles.text import normalize_entity_name as reference_normalize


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


# ---- compact claims ----------------------------------------------------------------

BASE = {"t": "Bob prefers tea", "c": "pref", "cf": 0.9, "i": 7, "sa": "openclaw"}
BASE_TEXT = '{"t":"Bob prefers tea","c":"pref","cf":0.9,"i":7,"sa":"openclaw"}'
KEYS = ["t", "c", "cf", "i", "cc", "sa", "sc", "ea", "e", "sup", "sby", "vf", "st"]
CATEGORIES = ["fact", "pref", "dec", "epi", "goal", "ctx", "sum", "rule", "ent", "dig"]
ENTITY_TYPES = ["person", "project", "tool", "company", "concept", "place"]


def reference_claim(claim):
    """The canonical text of a valid compact claim, written independently."""
    out = {}
    for k in KEYS:
        v = claim.get(k)
        if v is None or (k == "cc" and v == 1) or (k == "e" and v == []) or (k == "st" and v == "a"):
            continue
        if k == "cf":
            v = float(v)
        if k == "e":
            v = [{"n": e["n"], "tp": e["tp"], **({"r": e["r"]} if e.get("r") is not None else {})} for e in v]
        out[k] = v
    return dumps(out)


def legacy(t, sa="unknown"):
    return dumps({"t": t, "c": "fact", "cf": 0.7, "i": 5, "sa": sa})


def claim(**members):
    return json.dumps({**BASE, **members})


@pytest.mark.parametrize(
    "text, expected",
    [
        (json.dumps(BASE), BASE_TEXT),
        (json.dumps(dict(reversed(list({**BASE, "x": [1, {"y": None}], "text": "t"}.items())))), BASE_TEXT),
        (claim(cc=1, st="a", e=[], sc=None, ea=None, sup=None, sby=None, vf=None), BASE_TEXT),
        (claim(st="p", cc=2), '{"t":"Bob prefers tea","c":"pref","cf":0.9,"i":7,"cc":2,"sa":"openclaw","st":"p"}'),
        (claim(cf=1, i=0, cc=0), '{"t":"Bob prefers tea","c":"pref","cf":1.0,"i":0,"cc":0,"sa":"openclaw"}'),
        (claim(cf=-0.0, i=255, cc=4294967295),
         '{"t":"Bob prefers tea","c":"pref","cf":-0.0,"i":255,"cc":4294967295,"sa":"openclaw"}'),
        (claim(cf=1e300), '{"t":"Bob prefers tea","c":"pref","cf":1e300,"i":7,"sa":"openclaw"}'),
        (claim(cf=12345678901234567890), '{"t":"Bob prefers tea","c":"pref","cf":1.2345678901234567e19,"i":7,"sa":"openclaw"}'),
        (claim(vf="v", sby="b", sup="a", e=[{"tp": "person", "r": None, "n": "Bob"}, {"n": "Tea", "tp": "concept", "r": "drink"}],
               ea="2024-05-01T10:00:00Z", sc="s", st="r"),
         '{"t":"Bob prefers tea","c":"pref","cf":0.9,"i":7,"sa":"openclaw","sc":"s","ea":"2024-05-01T10:00:00Z",'
         '"e":[{"n":"Bob","tp":"person"},{"n":"Tea","tp":"concept","r":"drink"}],"sup":"a","sby":"b","vf":"v","st":"r"}'),
        (claim(st="s"), BASE_TEXT[:-1] + ',"st":"s"}'),
        (claim(st="c"), BASE_TEXT[:-1] + ',"st":"c"}'),
    ],
)
def test_canonical_text(text, expected):
    assert vc.canonicalize_claim(text) == expected
    assert vc.canonicalize_claim(expected) == expected
    assert vc.parse_claim_or_legacy(text) == expected


@pytest.mark.parametrize(
    "text, fault",
    [
        (claim(c="preference"), "unknown variant `preference`, expected one of `fact`, `pref`, `dec`, `epi`, `goal`, "
                                "`ctx`, `sum`, `rule`, `ent`, `dig`"),
        (claim(st="P"), "unknown variant `P`, expected one of `a`, `s`, `r`, `c`, `p`"),
        (claim(e=[{"n": "x", "tp": "Person"}]), "unknown variant `Person`, expected one of `person`, `project`"),
        (claim(e=[{"tp": "person"}]), "missing field `n`"),
        (claim(i=7.0), "invalid type: floating point `7.0`, expected u8"),
        (claim(i=256), "invalid value: integer `256`, expected u8"),
        (claim(i=-1), "invalid value: integer `-1`, expected u8"),
        (claim(cc=4294967296), "invalid value: integer `4294967296`, expected u32"),
        (claim(cc=1.0), "invalid type: floating point `1.0`, expected u32"),
        (claim(cc=None), "invalid type: null, expected u32"),
        (claim(st=None), "expected value"),
        (claim(e=None), "invalid type: null, expected a sequence"),
        (claim(e={}), "invalid type: map, expected a sequence"),
        (claim(cf="0.9"), 'invalid type: string "0.9", expected f64'),
        (claim(cf=None), "invalid type: null, expected f64"),
        (claim(t=None), "invalid type: null, expected a string"),
        (claim(sa=5), "invalid type: integer `5`, expected a string"),
        (json.dumps({k: v for k, v in BASE.items() if k != "cf"}), "missing field `cf`"),
        ('{"t":"a","c":"fact","cf":1,"i":1,"sa":"x","t":"b"}', "duplicate field `t`"),
        ('{"t":"a","c":"fact","cf":1,"i":1,"sa":"x","st":"a","st":"a"}', "duplicate field `st`"),
        ("I like tea", "expected value at line 1 column 1"),
        ('"I like tea"', "invalid type: string \"I like tea\", expected struct Claim"),
        (json.dumps(BASE) + "{}", "trailing characters"),
    ],
)
def test_canonicalize_refuses(text, fault):
    with pytest.raises(ValueError) as info:
        vc.canonicalize_claim(text)
    message = str(info.value)
    assert message.startswith("invalid claim JSON: " + fault)
    assert re.search(r" at line \d+ column \d+$", message)


@pytest.mark.parametrize(
    "blob, expected",
    [
        ("I like tea", legacy("I like tea")),
        ("", legacy("")),
        ("  I like tea\n", legacy("  I like tea\n")),  # not JSON: the whole input, spaces kept
        ('"I like tea"', legacy("I like tea")),
        ('"a\\nb \\u00e9"', legacy("a\nb é")),
        ("42", legacy("42")),
        (" true ", legacy(" true ")),
        ("null", legacy("null")),
        ("[1, 2]", legacy("[1, 2]")),
        ("{}", legacy("{}")),
        ('{"a":"agent-7","s":"conversation","t":"I like tea"}', legacy("I like tea", "agent-7")),
        ('{"text":"I like tea","metadata":{"source":"import"}}', legacy("I like tea", "import")),
        ('{"t":"I like tea","text":"ignored"}', legacy("I like tea")),
        # a present but non-string "t" decides alone: the whole input, "text" not consulted
        ('{"t":3,"text":"I like tea"}', legacy('{"t":3,"text":"I like tea"}')),
        ('{"t":null,"text":"I like tea"}', legacy('{"t":null,"text":"I like tea"}')),
        ('{"text":["x"]}', legacy('{"text":["x"]}')),
        ('{"other":"x"}', legacy('{"other":"x"}')),
        # "a" wins over metadata.source; a non-string "a" gives unknown without looking further
        ('{"t":"x","a":"agent","metadata":{"source":"import"}}', legacy("x", "agent")),
        ('{"t":"x","a":1,"metadata":{"source":"import"}}', legacy("x")),
        ('{"t":"x","a":null,"metadata":{"source":"import"}}', legacy("x")),
        ('{"t":"x","metadata":{"source":7}}', legacy("x")),
        ('{"t":"x","metadata":"source"}', legacy("x")),
        ('{"t":"x","metadata":{"other":"y"}}', legacy("x")),
        # repeated keys in a legacy object: the last one counts
        ('{"t":"first","t":"second","a":"p","a":"q"}', legacy("second", "q")),
        # a claim missing a required key is not repaired
        ('{"t":"x","c":"pref","i":9,"sa":"agent","a":"env","st":"p"}', legacy("x", "env")),
        ('{"t":"x","c":"pref","cf":0.5,"i":9,"sa":"agent","st":"p","cc":1.5}', legacy("x")),
        ('{"t":"x"} trailing', legacy('{"t":"x"} trailing')),
    ],
)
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
