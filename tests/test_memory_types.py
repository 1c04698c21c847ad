"""The memory taxonomy vocabularies, the type-to-category map and the lenient parsers."""
import pytest
from hypothesis import given, strategies as st

import vellumcrest_core as vc

TYPES = ["claim", "preference", "directive", "commitment", "episode", "summary"]
SOURCES = ["user", "user-inferred", "assistant", "external", "derived"]
TYPE_TO_CATEGORY = {
    "claim": "claim",
    "preference": "pref",
    "directive": "rule",
    "commitment": "goal",
    "episode": "epi",
    "summary": "sum",
}
# Every character with the Unicode White_Space property.
WHITE_SPACE = "\t\n\x0b\x0c\r \x85\xa0\u1680" + "".join(map(chr, range(0x2000, 0x200B))) + "\u2028\u2029\u202f\u205f\u3000"


def reference_lenient(s, names, default):
    """Trim White_Space, fold A-Z only, compare exactly."""
    key = s.strip(WHITE_SPACE)
    key = "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in key)
    return key if key in names else default


def test_lists_and_map():
    assert vc.get_valid_memory_types() == TYPES
    mapping = vc.get_type_to_category()
    assert type(mapping) is dict and list(mapping.items()) == list(TYPE_TO_CATEGORY.items())
    # Fresh objects on every call.
    vc.get_valid_memory_types().append("x")
    mapping["x"] = "y"
    assert vc.get_valid_memory_types() == TYPES and "x" not in vc.get_type_to_category()


@pytest.mark.parametrize(
    "value, category",
    [*TYPE_TO_CATEGORY.items(), ("Directive", None), ("directive ", None), ("fact", None), ("pref", None), ("", None)],
)
def test_exact_lookups(value, category):
    assert vc.py_map_type_to_category(value) == category
    assert vc.py_is_valid_memory_type(value) is (category is not None)


@pytest.mark.parametrize(
    "fn, text, expected",
    [
        (vc.parse_memory_type_v1, "  Preference\n", "preference"),
        (vc.parse_memory_type_v1, "PREFERENCE", "preference"),
        (vc.parse_memory_type_v1, "", "claim"),
        (vc.parse_memory_type_v1, "preferences", "claim"),
        (vc.parse_memory_type_v1, "\u3000Summary\u2029", "summary"),
        (vc.parse_memory_type_v1, "epi sode", "claim"),
        (vc.parse_memory_source, "ASSISTANT", "assistant"),
        (vc.parse_memory_source, "User-Inferred", "user-inferred"),
        (vc.parse_memory_source, "user_inferred", "user-inferred"),
        (vc.parse_memory_source, "unknown", "user-inferred"),
        (vc.parse_memory_source, "\u00dcser", "user-inferred"),  # non-ASCII capitals are not folded
        (vc.parse_memory_source, "\xa0Derived\x85", "derived"),
        (vc.parse_memory_source, "user.", "user-inferred"),
        (vc.parse_pin_status, " PINNED ", "pinned"),
        (vc.parse_pin_status, "pin", "unpinned"),
        (vc.parse_pin_status, "true", "unpinned"),
        (vc.parse_pin_status, "", "unpinned"),
        (vc.parse_pin_status, "unpinned", "unpinned"),
        (vc.parse_pin_status, "\u212apinned", "unpinned"),  # Kelvin sign is not an ASCII letter
        (vc.parse_pin_status, "pin\u200bned", "unpinned"),  # U+200B is not White_Space
    ],
)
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
