"""The extraction, compaction and debrief prompts, and the reader of debrief answers."""
import json

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vellumcrest_core as vc
from oracles.conversation import debrief_items as reference

RULE = "\u2550" * 63
DASH = "\u2014"
FENCE = "`" * 3
# Characters for random texts: ASCII, escapes, every UTF-8 width, White_Space beyond ASCII.
CHARS = st.sampled_from('ab Z0"\\\x01\n\t\u00e9\u017f\u20ac\U0001f600\u3000\u2028\x85')

# ---- the prompts, line by line --------------------------------------------------------

ENGINE = "You are a memory extraction engine using Memory Taxonomy v1."
TWO_PHASES = "Work in TWO explicit phases within one response."
PHASE_1 = [
    f"PHASE 1 {DASH} Topic identification.",
    "Before extracting any fact, identify the 2-3 main topics the user was engaging with, each a short phrase of "
    "2-5 words. If there is no clear user-focused topic, use an empty topics array.",
]
PHASE_2_RULE = ("Facts that directly relate to the topics score in the 7-9 range. Tangential facts may still be "
                "extracted but score 6-7.")
RULES_1_2 = [
    "Rules:",
    "1. Each memory is a single, self-contained piece of information.",
    "2. Focus on user-specific information that will be useful in future conversations.",
]
RULES_5_6 = [
    "5. Every memory must attribute a source.",
    '6. Meta-request filter: do not extract setup, configuration or installation requests about the Vellumcrest '
    'product itself (for example "set up Vellumcrest", "I want encrypted memory across my AI tools", "install the '
    'memory plug-in", "configure my vault"). They are not user preferences or claims. Genuine preferences that '
    'merely mention encryption (for example "I prefer end-to-end encrypted messaging") remain valid and are '
    "extracted.",
]
TYPES = [
    f"claim {DASH} a factual assertion; absorbs the older fact, context and decision kinds (decisions fill the "
    "reasoning field)",
    f"preference {DASH} likes, dislikes, tastes",
    f'directive {DASH} an imperative rule ("always X", "never Y")',
    f'commitment {DASH} a future intent ("will do X")',
    f"episode {DASH} a notable event",
]
SUMMARY_TYPE = f"summary {DASH} a derived synthesis; source must be derived or assistant"
SOURCES = [
    f"user {DASH} stated explicitly by the user (in [user]: turns)",
    f"user-inferred {DASH} inferred from user signals",
    f"assistant {DASH} authored by the assistant; downgrade unless the user affirmed, quoted or used it",
    f"external {DASH} rare",
    f"derived {DASH} rare",
    "A fact whose substance stands only in [assistant]: turns, without user affirmation, gets source assistant.",
]
ENTITIES = [
    "Entity type \u2208 {person, project, tool, company, concept, place}",
    'Prefer specific names over generic ones ("PostgreSQL", not "database").',
    "Omit umbrella categories when a specific name is present.",
]
REASONING = 'For a claim where the user expressed a decision with reasoning, put the why-clause in "reasoning".'
OUTPUT = [
    "{",
    '  "topics": ["short topic phrase"],',
    '  "facts": [',
    "    {",
    '      "text": "...",',
    '      "type": "claim|preference|directive|commitment|episode",',
    '      "source": "user|user-inferred|assistant",',
    '      "scope": "work|personal|health|...",',
    '      "importance": N,',
    '      "confidence": 0.9,',
    '      "action": "ADD",',
    '      "reasoning": "optional: only for a claim that is a decision",',
    '      "entities": [{"name": "...", "type": "person|project|tool|company|concept|place"}]',
    "    }",
    "  ]",
    "}",
]
SCOPES = "work | personal | health | family | creative | finance | misc | unspecified"
LAST = 'If nothing worth extracting: {"topics": [], "facts": []}'


def section(heading, lines):
    return ["", RULE, heading, RULE, *lines]


EXTRACTION = [
    f"{ENGINE} {TWO_PHASES}",
    "",
    *PHASE_1,
    "",
    f"PHASE 2 {DASH} Fact extraction anchored to those topics.",
    PHASE_2_RULE,
    "",
    *RULES_1_2,
    "3. Skip generic knowledge, greetings, small talk and ephemeral task coordination.",
    "4. Score importance 1-10; 6 or more is worth storing.",
    *RULES_5_6,
    "",
    "Importance rubric (use FULL 1-10 range):",
    f"10 {DASH} critical: core identity, never-forget content",
    f"9 {DASH} affects many future decisions",
    f"8 {DASH} high-value preference, decision or rule",
    f"7 {DASH} specific durable fact",
    f"6 {DASH} borderline",
    f"5 or below {DASH} not worth storing; drop",
    "DO NOT cluster everything at 7-8-9.",
    *section("TYPE (6 values)", TYPES + [SUMMARY_TYPE + "; do not emit from turn extraction"]),
    *section("SOURCE (provenance, CRITICAL)", SOURCES),
    *section("SCOPE (life domain)", [SCOPES]),
    *section("ENTITIES", ENTITIES),
    *section("REASONING (only for claims that are decisions)", [REASONING]),
    *section("OUTPUT FORMAT (no markdown, no code fences)", OUTPUT),
    "",
    LAST,
]

COMPACTION = [
    f"{ENGINE} This conversation is about to be compacted: its context will be lost after this point, and this is "
    "the last chance to capture what is worth remembering. Be more aggressive than usual and err on the side of "
    "storing.",
    "",
    TWO_PHASES,
    "",
    *PHASE_1,
    "",
    f"PHASE 2 {DASH} Fact extraction anchored to those topics (plus preserve active context).",
    PHASE_2_RULE + " Active project context, decisions in progress and the current working state score 6-8 during "
    "compaction: capture them even when they would normally be marginal.",
    "",
    *RULES_1_2,
    "3. Skip generic knowledge, greetings and small talk.",
    "4. Score importance 1-10; 5 or more is worth storing during compaction.",
    *RULES_5_6,
    "",
    "Importance rubric (full 1-10 range, NOT just 7-8):",
    f'10 {DASH} core identity, never-forget (for example "remember this forever", a name, a birthday)',
    f"9 {DASH} affects many future decisions, or a high-impact rule",
    f"8 {DASH} preference, decision with reasoning, or operational rule",
    f"7 {DASH} specific durable fact",
    f"6 {DASH} borderline; capture it anyway during compaction",
    f"5 {DASH} would normally be dropped; store it as a compaction safety net",
    f"4 or below {DASH} drop (greetings, filler)",
    *section("TYPE (6 values)", TYPES + [SUMMARY_TYPE]),
    *section("SOURCE (provenance, CRITICAL)", SOURCES),
    *section("SCOPE", [SCOPES]),
    *section("ENTITIES", ENTITIES),
    *section("REASONING (only for claims that are decisions)", [REASONING]),
    *section("FORMAT-AGNOSTIC PARSING (IMPORTANT)", [
        "Bullet lists, numbered lists, section headers, code snippets and prose are all sources of memories.",
        "- Each list item is a candidate memory.",
        "- Section headers are type hints: Context \u2192 claim, Decisions \u2192 claim with reasoning, "
        "Learnings \u2192 directive, Open Questions \u2192 commitment.",
        "- Each distinct assertion in prose is a candidate memory.",
        "- Code snippets yield configuration choices, tool versions and architectural decisions.",
        "- Mixed formats: apply all of the above.",
        "- Do not skip content because it stands in a summary: the agent has already filtered it.",
    ]),
    *section("OUTPUT FORMAT (no markdown, no code fences)", OUTPUT),
    "",
    LAST,
]

DEBRIEF = [
    "The conversation has just ended. The following facts were already extracted and stored during it:",
    "",
    "{already_stored_facts}",
    "",
    "Your task: capture what turn-by-turn extraction missed. Focus on:",
    f"1. **Broader context** {DASH} what the conversation was about overall and what tied it together",
    f"2. **Outcomes and conclusions** {DASH} what was decided, agreed or resolved",
    f"3. **What was attempted** {DASH} approaches tried, what worked, what did not, and why",
    f"4. **Relationships** {DASH} how the topics relate to each other or to earlier conversations",
    f"5. **Open threads** {DASH} what was left unfinished or needs follow-up",
    "",
    "Do not repeat facts that are already stored. Add only genuinely new information that gives a future "
    "conversation broader context.",
    "",
    "Return a JSON array (no markdown, no code fences):",
    '[{"text": "...", "type": "summary|context", "importance": N}]',
    "",
    '- Use type "summary" for conclusions, outcomes and the decisions taken in the conversation',
    '- Use type "context" for broader project context, open threads and what was tried',
    "- Importance 7-8 for most debrief items",
    "- At most 5 items",
    "- Each item 1-3 sentences, self-contained",
    "",
    "If the conversation was too short or trivial to warrant a debrief, return: []",
]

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


def item(text, type_="context", importance=7):
    return {"text": text, "type": type_, "importance": importance}


GOOD = '{"text": "Chose Rust for the CLI", "type": "summary", "importance": 8}'
GOOD_ITEM = item("Chose Rust for the CLI", "summary", 8)


def elements(*texts):
    return "[" + ", ".join(json.dumps({"text": t}) for t in texts) + "]"


@pytest.mark.parametrize(
    "answer, items",
    [
        ("[]", []),
        ("", []),
        ("   \n", []),
        ("The conversation was trivial, nothing to add.", []),
        ("[" + GOOD + "]", [GOOD_ITEM]),
        (f"{FENCE}json\n[{GOOD}]\n{FENCE}", [GOOD_ITEM]),
        (f"\n\n  {FENCE}\n[{GOOD}]{FENCE}\n ", [GOOD_ITEM]),
        # no prose is removed around the array
        (f"Here you go: [{GOOD}]", []),
        (f"[{GOOD}]\n{FENCE}", []),
        (f"{FENCE}[{GOOD}]{FENCE}", []),
        (GOOD, []),
        ('"text"', []),
        # the first five valid elements; an invalid element does not count
        (elements("bad", *[f"item number {i}" for i in range(7)]), [item(f"item number {i}") for i in range(5)]),
        ("[1, null, \"x\", [], " + elements("abcde")[1:], [item("abcde")]),
        (elements("abcd", "  ab  ", "abcde", "  abcde  ", "\u00e9\u00e9\u00e9", "\u3000abc\u3000"),
         [item("abcde"), item("abcde"), item("\u00e9\u00e9\u00e9")]),
        (elements("a" * 600), [item("a" * 512)]),
        # bytes 512 and 513 are one two-byte character: cut before it, nothing appended
        (elements("a" * 511 + "\u00e9tude"), [item("a" * 511)]),
        (elements("a" * 510 + "\u00e9tude"), [item("a" * 510 + "\u00e9")]),
        # cut after trimming; a blank left at the cut stays
        (elements("  " + "a" * 511 + " b"), [item("a" * 511 + " ")]),
        ('[{"text": 12345}, {"type": "summary"}, {"text": null}]', []),
        # nesting deeper than the reader allows is an unreadable answer, not a crash
        ("[" * 5000 + "]" * 5000, []),
    ],
)
def test_debrief_answers(answer, items):
    assert vc.parse_debrief_response(answer) == items


@pytest.mark.parametrize(
    "type_json, type_",
    [('"summary"', "summary"), ('"Summary"', "context"), ('"decision"', "context"), ('"context"', "context"),
     ('" summary"', "context"), ("1", "context"), ("null", "context"), (None, "context")],
)
def test_debrief_type(type_json, type_):
    member = "" if type_json is None else f', "type": {type_json}'
    assert vc.parse_debrief_response(f'[{{"text": "hello world"{member}}}]') == [item("hello world", type_)]


@pytest.mark.parametrize(
    "importance_json, importance",
    [("5", None), ("0", None), ("6", 6), ("10", 10), ("15", 10), ("18446744073709551615", 10),
     ("7.5", 7), ("8.0", 7), ("6e0", 7), ("-1", 7), ("-0", 7), ('"9"', 7), ("null", 7), ("true", 7), (None, 7)],
)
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
