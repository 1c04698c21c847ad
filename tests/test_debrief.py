"""The extraction, compaction and debrief prompts, and the reader of debrief answers."""
import json

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vellumcrest_core as vc
from testsupport.oracles.conversation import debrief_items as reference
from testsupport.cases.debrief import (
    COMPACTION, DEBRIEF, DEBRIEF_ANSWERS, DEBRIEF_IMPORTANCE, DEBRIEF_TYPE, EXTRACTION, FENCE, GOOD, OUTPUT, RULE, item,
)

# Characters for random texts: ASCII, escapes, every UTF-8 width, White_Space beyond ASCII.
CHARS = st.sampled_from('ab Z0"\\\x01\n\t\u00e9\u017f\u20ac\U0001f600\u3000\u2028\x85')

# ---- the prompts, line by line --------------------------------------------------------


GETTERS = [
    (vc.get_extraction_system_prompt, EXTRACTION, "\r\n"),
    (vc.get_compaction_system_prompt, COMPACTION, "\r\n"),
    (vc.get_debrief_system_prompt, DEBRIEF, "\n"),
]


@pytest.mark.parametrize("getter, lines, eol", GETTERS)
def test_prompt_text(getter, lines, eol):
    text = getter()
    assert text == eol.join(lines)
    # one line ending throughout, no leading or trailing blank line, no final line break
    assert text.replace(eol, "").count("\n") == 0 and text.replace(eol, "").count("\r") == 0
    assert lines[0] and lines[-1] and not text.endswith("\n")
    # a new string with the same content on every call
    again = getter()
    assert again == text and again is not text


@pytest.mark.parametrize("getter", [vc.get_extraction_system_prompt, vc.get_compaction_system_prompt])
def test_headings_between_rules(getter):
    lines = getter().split("\r\n")
    rules = [i for i, line in enumerate(lines) if "\u2550" in line]
    assert all(lines[i] == RULE for i in rules)
    assert len(rules) % 2 == 0
    headings = [lines[i + 1] for i in rules[::2]]
    assert all(rules[k + 1] == rules[k] + 2 for k in range(0, len(rules), 2))
    expected = ["TYPE (6 values)", "SOURCE (provenance, CRITICAL)", "SCOPE (life domain)", "ENTITIES",
                "REASONING (only for claims that are decisions)", "OUTPUT FORMAT (no markdown, no code fences)"]
    if getter is vc.get_compaction_system_prompt:
        expected[2] = "SCOPE"
        expected.insert(5, "FORMAT-AGNOSTIC PARSING (IMPORTANT)")
    assert headings == expected
    # the type and source lines name the vocabularies in declaration order
    types = lines[lines.index("TYPE (6 values)") + 2:][:6]
    assert [t.split(" ")[0] for t in types] == vc.get_valid_memory_types()
    sources = lines[lines.index("SOURCE (provenance, CRITICAL)") + 2:][:5]
    assert [s.split(" ")[0] for s in sources] == ["user", "user-inferred", "assistant", "external", "derived"]
    # the example output is the one JSON shape both prompts ask for
    start = lines.index("OUTPUT FORMAT (no markdown, no code fences)") + 2
    example = "\n".join(lines[start:start + len(OUTPUT)]).replace("N,", "7,")
    fact = json.loads(example)["facts"][0]
    assert list(fact) == ["text", "type", "source", "scope", "importance", "confidence", "action", "reasoning",
                          "entities"]


def test_placeholders():
    assert vc.get_debrief_system_prompt().count("{already_stored_facts}") == 1
    for text in (vc.get_extraction_system_prompt(), vc.get_compaction_system_prompt()):
        assert "{already" not in text and "{}" not in text


def test_compaction_differences():
    extraction, compaction = vc.get_extraction_system_prompt(), vc.get_compaction_system_prompt()
    assert "DO NOT cluster" in extraction and "DO NOT cluster" not in compaction
    assert "FORMAT-AGNOSTIC" not in extraction
    assert (compaction.index("REASONING (only") < compaction.index("FORMAT-AGNOSTIC PARSING (IMPORTANT)")
            < compaction.index("OUTPUT FORMAT"))


# ---- reading the debrief answer ---------------------------------------------------------


@pytest.mark.parametrize("answer, items", DEBRIEF_ANSWERS)
def test_debrief_answers(answer, items):
    assert vc.parse_debrief_response(answer) == items


@pytest.mark.parametrize("type_json, type_", DEBRIEF_TYPE)
def test_debrief_type(type_json, type_):
    member = "" if type_json is None else f', "type": {type_json}'
    assert vc.parse_debrief_response(f'[{{"text": "hello world"{member}}}]') == [item("hello world", type_)]


@pytest.mark.parametrize("importance_json, importance", DEBRIEF_IMPORTANCE)
def test_debrief_importance(importance_json, importance):
    member = "" if importance_json is None else f', "importance": {importance_json}'
    out = vc.parse_debrief_response(f'[{{"text": "hello world"{member}}}]')
    assert out == ([] if importance is None else [item("hello world", "context", importance)])


def test_debrief_items_are_plain_dicts():
    [d] = vc.parse_debrief_response("[" + GOOD + "]")
    assert type(d) is dict and list(d) == ["text", "type", "importance"]
    assert type(d["importance"]) is int and type(d["text"]) is str


element_st = st.one_of(
    st.fixed_dictionaries({}, optional={
        "text": st.text(st.sampled_from("ab \u00e9\U0001f600\u3000"), max_size=12)
        | st.builds(lambda n: "x" * n + "\u00e9" * 3, st.integers(500, 515)) | st.integers(),
        "type": st.sampled_from(["summary", "context", "Summary", "x"]) | st.none(),
        "importance": st.integers(-3, 20) | st.floats(0, 12, allow_nan=False) | st.text(CHARS, max_size=2) | st.none(),
    }),
    st.integers(), st.text(CHARS, max_size=3), st.none(),
)


@settings(max_examples=300)
@given(st.lists(element_st, max_size=9), st.sampled_from(["{}", FENCE + "json\n{}\n" + FENCE, " {} ", "x{}"]))
def test_debrief_matches_reference(elements_, wrapping):
    answer = wrapping.replace("{}", json.dumps(elements_, ensure_ascii=False))
    assert vc.parse_debrief_response(answer) == reference(answer)


@settings(max_examples=300)
@given(st.text(CHARS, max_size=80) | st.text(st.sampled_from('[]{}"`:, \ntextimportance0123'), max_size=80))
def test_debrief_never_fails(answer):
    out = vc.parse_debrief_response(answer)
    assert len(out) <= 5
    for d in out:
        assert 5 <= len(d["text"].encode()) <= 512 and d["type"] in ("summary", "context")
        assert 6 <= d["importance"] <= 10
