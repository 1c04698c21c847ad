"""The case tables of tests/test_smart_import.py, with the builders and references written beside them."""


LISTS = ["themes", "projects", "stack", "decisions", "interests", "skip_patterns"]


FENCE = "`" * 3


def batch_listing(summaries):
    out = ""
    for s in summaries:
        time = f' ({s["timestamp"]})' if s.get("timestamp") is not None else ""
        out += f'{s["index"] + 1}. "{s["title"]}"{time}  [{s["message_count"]} messages]\n'
        out += f'   First: "{s["first_message"]}"\n'
        out += f'   Last:  "{s["last_message"]}"\n\n'
    return out


def triage_listing(summaries):
    out = ""
    for s in summaries:
        time = f' | {s["timestamp"]}' if s.get("timestamp") is not None else ""
        out += f'{s["index"] + 1}. Title: "{s["title"]}"{time}  [{s["message_count"]} msgs]\n'
        out += f'   First: "{s["first_message"]}"\n'
        out += f'   Last:  "{s["last_message"]}"\n'
    return out


def context(profile):
    lines = []
    if isinstance(profile.get("identity"), str):
        lines.append("Identity: " + profile["identity"])
    for label, key in [("Recurring themes", "themes"), ("Active projects", "projects"), ("Technical stack", "stack")]:
        if profile[key]:
            lines.append(f"{label}: " + ", ".join(profile[key]))
    if profile["decisions"]:
        lines.append("Key decisions:\n" + "\n".join("  - " + d for d in profile["decisions"]))
    if profile["interests"]:
        lines.append("Interests: " + ", ".join(profile["interests"]))
    if profile["skip_patterns"]:
        lines.append("Skip patterns (generic Q&A): " + ", ".join(profile["skip_patterns"]))
    return "\n".join(lines) if lines else "No profile information available."


def profile(**fields):
    p = {"identity": None, **{k: [] for k in LISTS}}
    p.update(fields)
    return p


def summary(index=0, title="T", first="f", last="l", count=2, timestamp=None):
    return {"index": index, "title": title, "first_message": first, "last_message": last,
            "message_count": count, "timestamp": timestamp}


def msg(role, content):
    return {"role": role, "content": content}


BATCH_HEAD = (
    "Analyze these conversation excerpts and describe who this user is.\n"
    "\n"
    "Each conversation shows its title, the user's first message, and the final message in the thread.\n"
    "\n"
    "[CONVERSATIONS]\n"
)


BATCH_TAIL = "\n".join([
    "Based on all conversations above, produce a structured JSON profile of this user. "
    "Include only what is evidenced; do not speculate.",
    "",
    "Return a JSON object (no markdown fences, no commentary):",
    "{",
    '  "identity": "name, role, location, company if mentioned (null if no such information)",',
    '  "themes": ["recurring topics"],',
    '  "projects": ["named projects or ongoing work streams"],',
    '  "stack": ["languages, frameworks, tools, cloud providers, databases"],',
    '  "decisions": ["specific choices made, e.g. chose PostgreSQL over MongoDB for transactional integrity"],',
    '  "interests": ["personal interests, hobbies, preferences, workflow habits"],',
    '  "skip_patterns": ["kinds of generic Q&A with no personal value, e.g. unit conversions, syntax lookups"]',
    "}",
])


SUMMARY_SETS = [
    [],
    [summary(index=4, title="Kotlin build", first="why is gradle slow", last="try the daemon", count=12,
             timestamp="2024-03-01T10:00:00Z")],
    [summary(index=0, title="", first="", last="", count=0),
     summary(index=7, title='say "hi"', first="a\nb", last="\u00e9t\u00e9", count=3, timestamp=""),
     summary(index=2)],
]


MERGE_HEAD = "\n".join([
    "Merge these partial user profiles into one coherent profile.",
    "",
    "Each profile below comes from a different batch of the same user's conversations. "
    "Combine them by these rules:",
    '- Deduplicate entries that are the same concept (e.g. "Python" named in several batches is one entry)',
    '- Where entries overlap, keep the most specific version (e.g. "PostgreSQL 16" over "PostgreSQL")',
    "- Preserve all unique information across batches",
    "- For identity, merge the fragments into the most complete description",
    "",
    "[PARTIAL PROFILES]",
    "",
])


MERGE_TAIL = "\n".join([
    "Return a single merged JSON profile (no markdown fences, no commentary):",
    "{",
    '  "identity": "the most complete identity description, or null",',
    '  "themes": ["all unique themes, deduplicated"],',
    '  "projects": ["all unique projects, deduplicated"],',
    '  "stack": ["all unique technologies, with the most specific versions"],',
    '  "decisions": ["all unique decisions, with their reasoning"],',
    '  "interests": ["all unique interests, deduplicated"],',
    '  "skip_patterns": ["all unique skip patterns, deduplicated"]',
    "}",
])


TRIAGE_HEAD = "You are classifying conversations for import into a personal memory system.\n\n[USER PROFILE]\n"


TRIAGE_RULES = "\n".join([
    "",
    "",
    "For each conversation below, decide:",
    "- EXTRACT: conversations with personal facts, decisions, preferences, project details, technical choices, "
    "or anything this user would want remembered long-term. When in doubt, lean towards EXTRACT.",
    '- SKIP: generic Q&A, one-off lookups and trivial requests with no personal value (e.g. "convert 5 miles to '
    'km", "what is a monad", "fix this typo").',
    "",
    "[CONVERSATIONS]",
    "",
])


TRIAGE_TAIL = "\n".join([
    "Return a JSON array (no markdown fences, no commentary):",
    '[{"index": 0, "decision": "EXTRACT", "reason": "discusses project architecture"}, ...]',
    "",
    "Use 0-based indices matching the conversation numbers minus 1 (conversation 1 = index 0).",
])


ENRICH_HEAD = "You are extracting facts from a conversation by a user with this background:\n\n"


ENRICH_RULES = "\n".join([
    "",
    "",
    "Given this context:",
    "- Focus on facts relevant to the user's work, projects, and technical decisions",
    "- Extract preferences and workflow habits specific to this user",
    '- For decisions, always include the reasoning ("chose X because Y")',
    "- Skip generic information that is not specific to this user",
    "- Prioritise information connected to the known projects and themes",
    "",
    "",
])


PROFILES = [
    (profile(), "No profile information available."),
    (profile(stack=["Kotlin", "PostgreSQL"]), "Technical stack: Kotlin, PostgreSQL"),
    (profile(identity=""), "Identity: "),
    (profile(decisions=["chose Rust for safety", "moved to Oslo"]),
     "Key decisions:\n  - chose Rust for safety\n  - moved to Oslo"),
    (profile(identity="Ana, data engineer in Lisbon", themes=["cooking", "running"], projects=["vellum"],
             stack=["Python 3.12"], decisions=["uses uv"], interests=["chess"], skip_patterns=["unit conversions",
                                                                                               "typos"]),
     "Identity: Ana, data engineer in Lisbon\nRecurring themes: cooking, running\nActive projects: vellum\n"
     "Technical stack: Python 3.12\nKey decisions:\n  - uses uv\nInterests: chess\n"
     "Skip patterns (generic Q&A): unit conversions, typos"),
    (profile(skip_patterns=[""]), "Skip patterns (generic Q&A): "),
]


NULLS = {"identity": None, **{k: None for k in LISTS}}


ANSWER = '{"identity": "Ana", "themes": ["cooking"], "stack": ["Kotlin", "", 3, null, "Kotlin"], "x": 1}'


READ = {**NULLS, "identity": "Ana", "themes": ["cooking"], "stack": ["Kotlin", "Kotlin"]}


CHUNKS_TO_SUMMARIES = [
    ({"index": 3, "messages": [msg("user", "hi")]},
     {"index": 3, "title": "Untitled", "first_message": "hi", "last_message": "hi", "message_count": 1,
      "timestamp": None}),
    ({"index": 0, "title": None, "messages": [], "timestamp": None},
     {"index": 0, "title": "Untitled", "first_message": "", "last_message": "", "message_count": 0,
      "timestamp": None}),
    ({"index": 1, "title": "", "messages": [msg("assistant", "a"), msg("system", "b")], "timestamp": "yesterday"},
     {"index": 1, "title": "", "first_message": "", "last_message": "b", "message_count": 2,
      "timestamp": "yesterday"}),
    # "user" is matched exactly; the last message is the last of any role.
    ({"index": 2, "title": "Trip", "messages": [msg("User", "x"), msg("user", "first"), msg("user", "second"),
                                                 msg("assistant", "reply")]},
     {"index": 2, "title": "Trip", "first_message": "first", "last_message": "reply", "message_count": 4,
      "timestamp": None}),
    ({"index": 0, "messages": [msg("user", "  hi  ")]},
     {"index": 0, "title": "Untitled", "first_message": "hi", "last_message": "hi", "message_count": 1,
      "timestamp": None}),
    ({"index": 18446744073709551615, "messages": [msg("user", "\u3000\u2028 x \x85\xa0")]},
     {"index": 18446744073709551615, "title": "Untitled", "first_message": "x", "last_message": "x",
      "message_count": 1, "timestamp": None}),
]


SUMMARY_SHORTENING = [
    ("a" * 400, "a" * 300 + "..."),
    ("a" * 300, "a" * 300),
    ("  " + "a" * 300 + "\n", "a" * 300),
    ("a" * 301, "a" * 300 + "..."),
    # bytes 300 and 301 are one two-byte character: cut before it
    ("a" * 299 + "\u00e9" + "b", "a" * 299 + "..."),
    # a two-byte character ending exactly at byte 300 stays
    ("a" * 298 + "\u00e9" + "b", "a" * 298 + "\u00e9..."),
    ("a" * 298 + "\U0001f600", "a" * 298 + "..."),
    # \x1c is not White_Space: it stays
    ("\x1chi\x1c", "\x1chi\x1c"),
]


MERGE_PROMPT = [
    [],
    [{}],
    [{"identity": "Ana, engineer", "themes": ["cooking", "r\u00e9sum\u00e9 \"tips\""], "stack": []},
     {"themes": None, "projects": ["vellum"], "skip_patterns": ["unit conversions"], "decisions": ["a", "a"],
      "unknown": 1}],
]


ENRICH_KEEPS_THE_BASE_PROMPT = ["", "Extract facts.\n", "line\r\nwith {braces} and \u00e9\n\n"]


PROFILE_ANSWERS = [
    (ANSWER, READ),
    (FENCE + "json\n" + ANSWER + "\n" + FENCE, READ),
    ("\n  " + FENCE + "\n" + ANSWER + FENCE + "  \n", READ),
    ("Here is the profile:\n" + ANSWER + "\nHope this helps!", READ),
    (FENCE + "json\nSure! " + ANSWER + " Done.\n" + FENCE, READ),
    # two separate objects: the whole text and the one brace span both fail
    (ANSWER + "\n" + ANSWER, NULLS),
    ('{"identity": "null", "themes": []}', NULLS),
    ('{"identity": "", "themes": "cooking", "projects": {"a": 1}}', NULLS),
    ('{"identity": 5, "themes": [["a"]]}', NULLS),
    ('{"identity": " ", "projects": [" "]}', {**NULLS, "identity": " ", "projects": [" "]}),
    ('{"identity": "Null"}', {**NULLS, "identity": "Null"}),
    ('{"themes": ["a"], "themes": ["b"]}', {**NULLS, "themes": ["b"]}),
    ("", NULLS),
    ("no JSON here", NULLS),
    ('["a", "b"]', NULLS),
    ("} {", NULLS),
    ('{"identity": "Ana"', NULLS),
    ('{"a":' * 3000 + "1" + "}" * 3000, NULLS),
    # a closing fence without an opening one stays, but the brace span still reads
    ('{"identity": "Ana"}\n' + FENCE, {**NULLS, "identity": "Ana"}),
    # an opening fence with no line feed keeps its backquotes; the span still reads
    (FENCE + '{"identity": "Ana"}' + FENCE, {**NULLS, "identity": "Ana"}),
]


TRIAGE_ANSWERS = [
    ('[{"index": 2, "decision": "skip"}]', [(2, "SKIP", "")]),
    ('[{"chunk_index": 3}]', [(3, "EXTRACT", "")]),
    ('[{"index": "2", "chunk_index": 1}, {"index": -1, "chunk_index": 1}, {"index": 1.0}, {"index": null}]', []),
    ('[{"index": 0, "decision": "SKIP", "reason": "generic"}, 7, "x", null, [1],'
     ' {"index": 0, "decision": "EXTRACT", "reason": 5}, {"index": 1, "decision": "Maybe", "reason": " r "}]',
     [(0, "SKIP", "generic"), (0, "EXTRACT", ""), (1, "EXTRACT", " r ")]),
    # full case mapping: U+017F LATIN SMALL LETTER LONG S upper-cases to S
    ('[{"index": 4, "decision": "\u017fkip"}, {"index": 5, "decision": " SKIP"}, {"index": 6, "decision": true}]',
     [(4, "SKIP", ""), (5, "EXTRACT", ""), (6, "EXTRACT", "")]),
    ('[{"index": 18446744073709551615}, {"index": 18446744073709551616}]', [(18446744073709551615, "EXTRACT", "")]),
    # not sorted, not deduplicated, not compared with anything
    ('[{"index": 9}, {"index": 1}, {"index": 9}]', [(9, "EXTRACT", ""), (1, "EXTRACT", ""), (9, "EXTRACT", "")]),
    (FENCE + 'json\n[{"index": 1, "decision": "SKIP"}]\n' + FENCE, [(1, "SKIP", "")]),
    ('Decisions:\n[{"index": 1}]\nThat is all.', [(1, "EXTRACT", "")]),
    ('{"index": 1, "decision": "SKIP"}', []),
    ('[{"index": 1}] [{"index": 2}]', []),
    ("", []),
    ("[]", []),
]
