"""The case tables of tests/test_debrief.py, with the builders and references written beside them."""
import json


RULE = "\u2550" * 63


DASH = "\u2014"


FENCE = "`" * 3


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


def item(text, type_="context", importance=7):
    return {"text": text, "type": type_, "importance": importance}


GOOD = '{"text": "Chose Rust for the CLI", "type": "summary", "importance": 8}'


GOOD_ITEM = item("Chose Rust for the CLI", "summary", 8)


def elements(*texts):
    return "[" + ", ".join(json.dumps({"text": t}) for t in texts) + "]"


DEBRIEF_ANSWERS = [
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
]


DEBRIEF_TYPE = [('"summary"', "summary"), ('"Summary"', "context"), ('"decision"', "context"), ('"context"', "context"),
                ('" summary"', "context"), ("1", "context"), ("null", "context"), (None, "context")]


DEBRIEF_IMPORTANCE = [("5", None), ("0", None), ("6", 6), ("10", 10), ("15", 10), ("18446744073709551615", 10),
                      ("7.5", 7), ("8.0", 7), ("6e0", 7), ("-1", 7), ("-0", 7), ('"9"', 7), ("null", 7), ("true", 7), (None, 7)]
