"""The memory taxonomy vocabularies, the type-to-category map and the lenient parsers."""
import json
import re

import pytest
from hypothesis import given, strategies as st

import vellumcrest_core as vc
from testsupport.hostile import json_texts, value_or_error
from testsupport.oracles.text import WHITE_SPACE
from testsupport.cases.memory_types import (
    EXACT_LOOKUPS, LENIENT_PARSERS, OTHER_SCHEMA_VERSIONS, SOURCES, TYPES, TYPE_TO_CATEGORY,
    VALIDATE_REFUSES_WITH_READER_DESCRIPTION, VALIDATE_WRITES_CANONICAL_TEXT, reference_lenient, reference_v1, v1,
)


def test_lists_and_map():
    assert vc.get_valid_memory_types() == TYPES
    mapping = vc.get_type_to_category()
    assert type(mapping) is dict and list(mapping.items()) == list(TYPE_TO_CATEGORY.items())
    # Fresh objects on every call.
    vc.get_valid_memory_types().append("x")
    mapping["x"] = "y"
    assert vc.get_valid_memory_types() == TYPES and "x" not in vc.get_type_to_category()


@pytest.mark.parametrize("value, category", EXACT_LOOKUPS)
def test_exact_lookups(value, category):
    assert vc.py_map_type_to_category(value) == category
    assert vc.py_is_valid_memory_type(value) is (category is not None)


@pytest.mark.parametrize("fn, text, expected", LENIENT_PARSERS)
def test_lenient_parsers(fn, text, expected):
    assert fn(text) == expected


names = st.sampled_from(TYPES + SOURCES + ["pinned", "unpinned"])
padding = st.text(alphabet=WHITE_SPACE + "\u200b\x1c", max_size=3)


@given(st.one_of(st.text(), st.builds(lambda a, n, b: a + n.upper() + b, padding, names, padding)))
def test_lenient_parsers_match_reference(s):
    assert vc.parse_memory_type_v1(s) == reference_lenient(s, TYPES, "claim")
    assert vc.parse_memory_source(s) == reference_lenient(s, SOURCES, "user-inferred")
    assert vc.parse_pin_status(s) == reference_lenient(s, ["pinned"], "unpinned")


@pytest.mark.parametrize(
    "fn", [vc.parse_memory_type_v1, vc.parse_memory_source, vc.parse_pin_status, vc.py_map_type_to_category]
)
def test_non_str_argument_is_a_type_error(fn):
    with pytest.raises(TypeError):
        fn(b"claim")


# ---- MemoryClaimV1 ---------------------------------------------------------------


@pytest.mark.parametrize("text, expected", VALIDATE_WRITES_CANONICAL_TEXT)
def test_validate_writes_canonical_text(text, expected):
    assert vc.validate_memory_claim_v1(text) == expected
    assert vc.validate_memory_claim_v1(expected) == expected


@pytest.mark.parametrize("text, fault", VALIDATE_REFUSES_WITH_READER_DESCRIPTION)
def test_validate_refuses_with_reader_description(text, fault):
    with pytest.raises(ValueError) as info:
        vc.validate_memory_claim_v1(text)
    message = str(info.value)
    assert message.startswith("invalid v1 claim: " + fault)
    assert re.search(r" at line \d+ column \d+$", message)


@pytest.mark.parametrize("version", OTHER_SCHEMA_VERSIONS)
def test_validate_refuses_other_schema_versions(version):
    with pytest.raises(ValueError) as info:
        vc.validate_memory_claim_v1(v1(schema_version=version, pin_status="pinned"))
    assert str(info.value) == f"unsupported schema_version {version}: only 1.0 is supported"


texts = st.text(max_size=12)
maybe = lambda s: st.one_of(st.none(), s)  # noqa: E731
entities = st.lists(st.fixed_dictionaries(
    {"name": texts, "type": st.sampled_from(["person", "project", "tool", "company", "concept", "place"])},
    optional={"role": maybe(texts)}), max_size=3)
metadata = st.fixed_dictionaries({}, optional={
    **{k: maybe(texts) for k in ["subtype", "session_id", "context", "import_source"]},
    **{k: st.lists(texts, max_size=2) for k in ["key_outcomes", "open_threads", "lessons", "topics_discussed",
                                                 "files_affected"]},
})
v1_claims = st.fixed_dictionaries(
    {"id": texts, "text": st.text(), "type": st.sampled_from(TYPES), "source": st.sampled_from(SOURCES),
     "created_at": texts},
    optional={
        "schema_version": st.just("1.0"),
        "scope": st.sampled_from(["work", "personal", "health", "family", "creative", "finance", "misc",
                                  "unspecified"]),
        "volatility": st.sampled_from(["stable", "updatable", "ephemeral"]),
        "entities": entities,
        "reasoning": maybe(texts), "expires_at": maybe(texts), "superseded_by": maybe(texts),
        "importance": maybe(st.integers(0, 255)),
        "confidence": maybe(st.one_of(st.floats(allow_nan=False, allow_infinity=False),
                                      st.integers(-2**63, 2**63 - 1))),
        "pin_status": maybe(st.sampled_from(["pinned", "unpinned"])),
        "metadata": maybe(metadata),
        "unknown_member": st.recursive(st.none() | st.booleans() | st.integers() | texts,
                                       lambda c: st.lists(c, max_size=2) | st.dictionaries(texts, c, max_size=2)),
    },
)


@given(v1_claims, st.randoms(use_true_random=False), st.booleans())
def test_validate_matches_reference_and_is_idempotent(claim, rnd, ascii_only):
    items = list(claim.items())
    rnd.shuffle(items)
    text = json.dumps(dict(items), ensure_ascii=ascii_only)
    canonical = vc.validate_memory_claim_v1(text)
    assert canonical == reference_v1(claim)
    assert vc.validate_memory_claim_v1(canonical) == canonical
    assert vc.is_pinned_claim_json(text) is (claim.get("pin_status") == "pinned")


V1_MEMBERS = ["id", "text", "type", "source", "created_at", "schema_version", "scope", "volatility", "entities",
              "reasoning", "expires_at", "importance", "confidence", "superseded_by", "pin_status", "metadata",
              "name", "role", "lessons", "subtype", "t", "c", "cf", "i", "sa", "st"]


@given(json_texts(V1_MEMBERS, TYPES + SOURCES + ["pinned", "unpinned", "work", "stable", "person", "1.0", "p"]))
def test_hostile_claims_fail_cleanly(text):
    out = value_or_error(vc.validate_memory_claim_v1, text)
    assert isinstance(out, str) and vc.validate_memory_claim_v1(out) == out or str(out).startswith(
        ("invalid v1 claim: ", "unsupported schema_version "))
    assert isinstance(vc.is_pinned_claim_json(text), bool)
