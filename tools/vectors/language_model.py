"""Language-model work: digests (template route, prompt, answer, assembly), smart import,
the chat-export parser, session segmentation, the extraction/compaction/debrief prompts
and the debrief answer, consolidation.

Oracles: the case tables of testsupport/cases/digest.py, smart_import.py,
import_parsers.py, session_segmentation.py, debrief.py and
consolidation.py (expected texts and messages written from the rules) and their
reference functions (ref_template, ref_assemble, the smart-import listings and profile
context, the Gemini session reference, the segmentation reference, the debrief reader,
greedy clustering), with the independent JSON layout writer of the tests.

The digest prompt reads the clock for its age labels only: its vectors use claims
without a readable extraction time, whose label ("unknown") does not depend on it.
"""
import json
import math
import random

from testsupport.cases import consolidation as tco
from testsupport.cases import debrief as tdb
from testsupport.cases import digest as tdg
from testsupport.cases import import_parsers as tip
from testsupport.cases import session_segmentation as tss
from testsupport.cases import smart_import as tsi

from testsupport.oracles.consolidation import clusters as reference_clusters
from testsupport.oracles.conversation import debrief_items, summarise
from testsupport.oracles.floats import cosine
from testsupport.oracles.gemini import activity_json
from testsupport.oracles.json_layout import dumps
from testsupport.oracles.text import WHITE_SPACE

from ._tables import labelled, slug
from .cases import Case, agrees, expect

AREA = "language_model"
TITLE = "Language-model work: digests, smart import, chat-export parsing, sessions, debrief, consolidation"
FUNCTIONS = [
    "build_template_digest", "build_digest_prompt", "parse_digest_response", "assemble_digest_from_llm",
    "chunks_to_summaries", "build_profile_batch_prompt", "parse_profile_batch_response", "build_profile_merge_prompt",
    "parse_profile_response", "build_triage_prompt", "parse_triage_response", "enrich_extraction_prompt",
    "parse_gemini", "segment_sessions", "parse_debrief_response", "get_debrief_system_prompt",
    "get_extraction_system_prompt", "get_compaction_system_prompt", "find_near_duplicate", "find_best_near_duplicate",
    "cluster_facts", "should_supersede",
]

NOW, DAY, YEAR = tdg.NOW, tdg.DAY, tdg.YEAR
I64_MIN, I64_MAX = -(2**63), 2**63 - 1
claim, parsed, iso = tdg.claim, tdg.parsed, tdg.iso


def template(claims, now, label, unicode=False):
    return Case("build_template_digest", json.dumps(claims), now, label=label, unicode=unicode,
                oracle=expect("ref_template", dumps(tdg.ref_template(claims, now))))


def assemble(p, claims, now, label, unicode=False):
    return Case("assemble_digest_from_llm", json.dumps(p), json.dumps(claims), now, label=label, unicode=unicode,
                oracle=expect("ref_assemble", dumps(tdg.ref_assemble(p, claims, now))))


def digest_cases(vc):
    layout = [claim("Works at Acme", i=8, e=[("Acme", "project"), ("Bob", "person")]),
              claim("Chose Rust", c="dec", cf=1, i=2, ea="2024-01-15T10:30:00Z", e=[("acme", "project")])]
    scenarios = [
        ("empty", [], NOW),
        ("empty-before-1970", [], -1),
        ("one-claim", [claim("only")], NOW),
        ("layout", layout, NOW),
        ("twelve-keep-ten", [claim(f"claim {k}", i=k) for k in range(12)], NOW),
        ("recency-beats-importance", [claim("old", i=8), claim("new", i=2, ea=iso(NOW))], NOW),
        ("equal-scores-keep-order", [claim("a", i=3, ea=iso(NOW - 1)), claim("b", i=3, ea=iso(NOW)),
                                     claim("c", i=3, ea=iso(NOW + 1)), claim("d", i=3, ea=iso(NOW))], NOW),
        ("decisions", [claim("newest", c="dec", ea=iso(NOW - 10)), claim("no time", c="dec"),
                       claim("older", c="dec", ea=iso(NOW - DAY)), claim("older too", c="dec", ea=iso(NOW - 2 * DAY)),
                       claim("oldest", c="dec", ea=iso(NOW - 3 * DAY))], NOW),
        ("projects-by-normalised-name", [
            claim(e=[("Beta", "project"), ("Acme", "project")]),
            claim(e=[("acme", "project"), (" ", "project"), ("", "project"), ("Tool", "tool")]),
            claim(e=[("ACME ", "project"), ("Acme Labs", "project"), ("Zeta", "project"), ("\u00e9clair", "project")])],
         NOW),
        ("projects-capped", [claim(e=[(f"P{k:02}", "project") for k in range(12)] + [("P11", "project")])], NOW),
        ("entity-count", [claim(e=[("Bob Smith", "person"), ("bob  SMITH", "project")]),
                          claim(e=[(" ", "tool"), ("", "place")])], NOW),
        ("extreme-now-ancient", [claim("undated", i=0), claim("ancient", i=1, ea="0001-01-01T00:00:00Z")], I64_MAX),
        ("extreme-now-late", [claim("late", i=1, ea="9999-12-31T23:59:59Z"), claim("undated", i=8)], I64_MIN),
        ("prompt-trimmed", [claim("ends in blanks\u3000\u2029 \t", i=1)], NOW),
        ("prompt-cut-in-a-character", [claim(f"{k}" + "\u00e9" * 124 + "x", i=9 - k) for k in range(10)], NOW),
        ("greek-final-sigma-project", [claim(e=[("\u039f\u0394\u03a5\u03a3\u03a3\u0395\u03a5\u03a3", "project"),
                                                ("\u03bf\u03b4\u03c5\u03c3\u03c3\u03b5\u03c5\u03c3", "project")])],
         NOW),
    ]
    for label, claims, now in scenarios:
        yield template(claims, now, label, unicode=label in ("projects-by-normalised-name", "prompt-trimmed",
                                                             "greek-final-sigma-project"))
    for label, (d, age) in labelled(tdg.RELATIVE_AGE, key=1):
        c = [claim(ea=iso(NOW - d))]
        yield template(c, NOW, f"age-{label}")
        yield assemble(parsed(top=[1]), c, NOW, f"age-{label}")
    for label, (ea, ts) in labelled(tdg.EXTRACTION_TIMES):
        yield template([claim(ea=ea), claim(ea=iso(1000))], NOW, f"ea-{label}")
    for label, (now, text) in labelled(tdg.COMPILED_AT, key=1):
        yield Case("build_template_digest", "[]", now, label=f"compiled-at-{label}",
                   oracle=agrees("test_digest table", lambda got, t=text: json.loads(got)["compiled_at"] == t))
        yield Case("assemble_digest_from_llm", json.dumps(parsed()), "[]", now, label=f"compiled-at-{label}",
                   oracle=agrees("test_digest table", lambda got, t=text: json.loads(got)["compiled_at"] == t))
    for label, (claims_json, message) in labelled(tdg.INVALID_CLAIMS, key=1):
        full = "invalid claims JSON: " + message
        yield Case("build_template_digest", claims_json, NOW, label=label, error=ValueError, message=full)
        yield Case("build_digest_prompt", claims_json, label=label, error=ValueError, message=full)
        yield Case("assemble_digest_from_llm", json.dumps(parsed()), claims_json, NOW, label=label, error=ValueError,
                   message=full)
    yield Case("build_template_digest", "[]", 1.0, label="float-time", error=TypeError)
    yield Case("assemble_digest_from_llm", json.dumps(parsed()), "[]", 2**63, label="time-beyond-i64",
               error=OverflowError)

    # The prompt: claims without a readable time, so the clock does not show.
    fn = "build_digest_prompt"
    lines = [("Prefers dark mode", "pref", 0.9, None), ("Undated\nsecond line", "dec", 1, "2024-01-15"),
             ("Lives in Oslo", "fact", 0.125, "not a time"), ("Starts tomorrow", "goal", 0.675, "")]
    claims = [claim(t, c=c, cf=cf, ea=ea) for t, c, cf, ea in lines]
    expected = (tdg.PROMPT_HEAD + "".join(tdg.prompt_line(n, c, "unknown") for n, c in enumerate(claims, 1))
                + tdg.PROMPT_TAIL)
    yield Case(fn, json.dumps(claims), label="undated-claims", oracle=expect("test_digest prompt text", expected))
    for category, long_name in tdg.LONG_NAMES.items():
        c = [claim("t", c=category, cf=1)]
        yield Case(fn, json.dumps(c), label=f"category-{category}",
                   oracle=expect("test_digest prompt text",
                                 tdg.PROMPT_HEAD + f"[1] ({long_name}, conf 1.00, unknown) t\n" + tdg.PROMPT_TAIL))
    for cf in (0.125, 0.375, 0.005, 0.015, 0.675, 2.5, -0.0, -1e300, 1e22, 5e-324, 0.995):
        c = [claim("t", cf=cf)]
        yield Case(fn, json.dumps(c), label=f"confidence-{cf!r}",
                   oracle=expect("Python format(cf, '.2f')",
                                 tdg.PROMPT_HEAD + f"[1] (fact, conf {cf:.2f}, unknown) t\n" + tdg.PROMPT_TAIL))
    many = [claim(f"c{k}") for k in range(25)]
    yield Case(fn, json.dumps(many), label="twenty-five-claims",
               oracle=expect("test_digest prompt text", tdg.PROMPT_HEAD + "".join(
                   tdg.prompt_line(n, c, "unknown") for n, c in enumerate(many, 1)) + tdg.PROMPT_TAIL))
    yield Case(fn, "[]", label="empty", error=ValueError, message="build_digest_prompt requires at least one claim")

    fn = "parse_digest_response"
    for label, raw in labelled(tdg.ANSWER_WITH_AND_WITHOUT_FENCE):
        yield Case(fn, raw, label=f"fence-{label}", unicode="\u3000" in raw,
                   oracle=expect("test_digest table", tdg.ANSWER_OUT))
    for label, (raw, message) in labelled(tdg.ANSWER_FAULTS, key=1):
        yield Case(fn, raw, label=f"fault-{label}-{slug(raw, 20)}", error=ValueError, message=message)
    for label, (answer, expected) in labelled(tdg.ANSWER_CONTENTS, key=0):
        yield Case(fn, json.dumps(answer), label=f"contents-{label}", oracle=expect("test_digest table", dumps(expected)))
    yield Case(fn, '{"identity": "", "identity": "b"}', label="repeated-key-last",
               oracle=expect("test_digest", dumps(parsed("b"))))

    fn = "assemble_digest_from_llm"
    layout = [claim("Works at Acme", e=[("Acme", "project")]),
              claim("Chose Rust", c="dec", cf=1, ea="2024-01-14T10:30:00Z", e=[("acme", "project"), ("Bob", "person")]),
              claim("Likes tea", c="pref", cf=0.5, ea="2023-01-15T10:30:00+00:00")]
    yield assemble(parsed("  You are Bob.\n", [3, 1, 3], [3], ["Acme", "Rust"]), layout, NOW, "layout")
    for label, (p, prompt_text) in labelled(tdg.ASSEMBLED_PROMPT_TEXT_SECTIONS, key=1):
        yield Case(fn, json.dumps(p), json.dumps([claim("Likes tea")]), NOW, label=f"sections-{label}",
                   unicode=True,
                   oracle=agrees("test_digest table",
                                 lambda got, t=prompt_text: json.loads(got)["prompt_text"] == t))
    yield assemble(parsed("You.", top=[1] * 10), [claim("\u20ac" * 100)], NOW, "prompt-cut")
    yield assemble(parsed("You.", projects=["A"]), [], NOW, "no-claims")
    yield assemble({**parsed("You.", top=[2]), "confidence": "high"},
                   [claim("a", ea=iso(NOW + 50), e=[("X", "tool")]), claim("b", e=[("Y", "place"), ("x", "person")])],
                   NOW, "unknown-members")
    for label, (p, n, message) in labelled(tdg.ASSEMBLED_INDEX_OUT_OF_RANGE, key=2):
        yield Case(fn, json.dumps(p), json.dumps([claim() for _ in range(n)]), NOW, label=f"range-{label}",
                   error=ValueError, message=message)
    for label, (parsed_json, message) in labelled(tdg.ASSEMBLED_INVALID_PARSED_RESPONSE, key=1):
        yield Case(fn, parsed_json, "[", NOW, label=f"answer-{label}", error=ValueError,
                   message="invalid ParsedDigestResponse JSON: " + message)


def smart_import_cases(vc):
    fn = "chunks_to_summaries"
    for label, (chunk, expected) in labelled(tsi.CHUNKS_TO_SUMMARIES):
        assert summarise(chunk) == expected
        yield Case(fn, json.dumps([chunk]), label=label, unicode=True,
                   oracle=expect("test_smart_import table", dumps([expected])))
    for label, (content, shortened) in labelled(tsi.SUMMARY_SHORTENING):
        chunk = {"index": 0, "messages": [tsi.msg("user", content)]}
        yield Case(fn, json.dumps([chunk]), label=f"shortening-{label}",
                   oracle=expect("test_smart_import table", dumps([summarise(chunk)])))
        assert summarise(chunk)["first_message"] == shortened
    for ch in WHITE_SPACE:
        chunk = {"index": 0, "messages": [tsi.msg("user", ch + "x" + ch)]}
        yield Case(fn, json.dumps([chunk]), label=f"white-space-u{ord(ch):04x}", unicode=True,
                   oracle=expect("summarise (Unicode White_Space)", dumps([summarise(chunk)])))
    yield Case(fn, "[]", label="empty", oracle=expect("empty list", "[]"))
    several = [{"index": i, "title": f"c{i}", "messages": [tsi.msg("user", f"q{i}"), tsi.msg("assistant", "a")],
                "timestamp": "2024-03-01T10:00:00Z" if i else None} for i in range(3)]
    yield Case(fn, json.dumps(several), label="three-chunks",
               oracle=expect("summarise", dumps([summarise(c) for c in several])))

    for label, summaries in labelled(tsi.SUMMARY_SETS):
        yield Case("build_profile_batch_prompt", json.dumps(summaries), label=f"set-{label}",
                   oracle=expect("test_smart_import listing",
                                 tsi.BATCH_HEAD + tsi.batch_listing(summaries) + tsi.BATCH_TAIL))
        prof = tsi.PROFILES[4][0]
        yield Case("build_triage_prompt", json.dumps(prof), json.dumps(summaries), label=f"set-{label}",
                   oracle=expect("test_smart_import listing", tsi.TRIAGE_HEAD + tsi.context(prof) + tsi.TRIAGE_RULES
                                 + tsi.triage_listing(summaries) + tsi.TRIAGE_TAIL))
    huge = [tsi.summary(index=2**64 - 1)]
    yield Case("build_profile_batch_prompt", json.dumps(huge), label="largest-index",
               oracle=expect("test_smart_import listing", tsi.BATCH_HEAD + tsi.batch_listing(huge) + tsi.BATCH_TAIL))
    for label, partials in labelled(tsi.MERGE_PROMPT):
        blocks = ""
        for i, p in enumerate(partials, 1):
            full = {k: p.get(k) for k in ["identity"] + tsi.LISTS}
            blocks += f"--- Batch {i} ---\n" + json.dumps(full, indent=2, ensure_ascii=False) + "\n\n"
        yield Case("build_profile_merge_prompt", json.dumps(partials), label=f"partials-{label}",
                   oracle=expect("test_smart_import (json.dumps indent=2)", tsi.MERGE_HEAD + blocks + tsi.MERGE_TAIL))
    for label, (prof, ctx) in labelled(tsi.PROFILES, key=1):
        assert tsi.context(prof) == ctx
        yield Case("enrich_extraction_prompt", json.dumps(prof), "", label=f"profile-{label}",
                   oracle=expect("test_smart_import", tsi.ENRICH_HEAD + ctx + tsi.ENRICH_RULES))
        yield Case("build_triage_prompt", json.dumps(prof), "[]", label=f"profile-{label}",
                   oracle=expect("test_smart_import", tsi.TRIAGE_HEAD + ctx + tsi.TRIAGE_RULES + tsi.TRIAGE_TAIL))
    for label, base in labelled(tsi.ENRICH_KEEPS_THE_BASE_PROMPT):
        yield Case("enrich_extraction_prompt", json.dumps(tsi.profile(themes=["x"])), base, label=f"base-{label}",
                   oracle=expect("test_smart_import",
                                 tsi.ENRICH_HEAD + "Recurring themes: x" + tsi.ENRICH_RULES + base))
    P = json.dumps(tsi.profile())
    for function, label, args, message in [
        ("chunks_to_summaries", "no-messages", ['[{"index":0}]'],
         "Invalid chunks JSON: missing field `messages` at line 1 column 12"),
        ("chunks_to_summaries", "negative-index", ['[{"index":-1,"messages":[]}]'],
         "Invalid chunks JSON: invalid value: integer `-1`, expected u64 at line 1 column 12"),
        ("chunks_to_summaries", "messages-null", ['[{"index":0,"messages":null}]'],
         "Invalid chunks JSON: invalid type: null, expected a sequence at line 1 column 27"),
        ("chunks_to_summaries", "no-content", ['[{"index":0,"messages":[{"role":"user"}]}]'],
         "Invalid chunks JSON: missing field `content` at line 1 column 39"),
        ("chunks_to_summaries", "trailing", ["[] x"], "Invalid chunks JSON: trailing characters at line 1 column 4"),
        ("build_profile_batch_prompt", "float-count", [json.dumps([tsi.summary(count=1.0)])],
         "Invalid summaries JSON: invalid type: floating point `1.0`, expected u64 at line 1 column 91"),
        ("build_profile_batch_prompt", "map", ["{}"],
         "Invalid summaries JSON: invalid type: map, expected a sequence at line 1 column 0"),
        ("build_profile_merge_prompt", "integer-theme", ['[{"themes":[1]}]'],
         "Invalid partials JSON: invalid type: integer `1`, expected a string at line 1 column 13"),
        ("build_triage_prompt", "profile-read-first", ["{}", "x"],
         "Invalid profile JSON: missing field `themes` at line 1 column 2"),
        ("build_triage_prompt", "summaries-map", [P, "{}"],
         "Invalid summaries JSON: invalid type: map, expected a sequence at line 1 column 0"),
        ("enrich_extraction_prompt", "not-json", ["nope", ""], "Invalid profile JSON: expected ident at line 1 column 2"),
        ("enrich_extraction_prompt", "stack-null", [json.dumps(tsi.profile(stack=None)), ""],
         "Invalid profile JSON: invalid type: null, expected a sequence at line 1 column 62"),
    ]:
        yield Case(function, *args, label=label, error=ValueError, message=message)

    for label, (answer, partial) in labelled(tsi.PROFILE_ANSWERS):
        full = {k: (v if v is not None or k == "identity" else []) for k, v in partial.items()}
        if len(answer) > 1000:  # nesting beyond the reader's limit (128), kept short
            answer, label = '{"a":' * 200 + "1" + "}" * 200, "t17-deep-nesting"
        yield Case("parse_profile_batch_response", answer, label=label,
                   oracle=expect("test_smart_import table", dumps(partial)))
        yield Case("parse_profile_response", answer, label=label, oracle=expect("test_smart_import table", dumps(full)))
    for label, (answer, decisions) in labelled(tsi.TRIAGE_ANSWERS):
        expected = [{"chunk_index": i, "decision": d, "reason": r} for i, d, r in decisions]
        yield Case("parse_triage_response", answer, label=label, unicode="\u017f" in answer,
                   oracle=expect("test_smart_import table", dumps(expected)))
    # Full upper-casing of the decision: characters whose upper case is S, K, I or P.
    for label, word in [("long-s", "\u017fkip"), ("dotless-i", "sk\u0131p"), ("kelvin", "s\u212aip"),
                        ("fullwidth", "\uff33\uff2b\uff29\uff30"), ("sharp-s", "\u00dfkip")]:
        answer = json.dumps([{"index": 1, "decision": word}])
        yield Case("parse_triage_response", answer, label=f"case-{label}", unicode=True,
                   oracle=expect("Python str.upper() == 'SKIP'", dumps(
                       [{"chunk_index": 1, "decision": "SKIP" if word.upper() == "SKIP" else "EXTRACT",
                         "reason": ""}])))


def gemini(text, label, check=None, expected=None, unicode=False):
    if expected is not None:
        oracle = expect("test_import_parsers reference", expected)
    else:
        oracle = agrees("test_import_parsers expectations", lambda got: check(json.loads(got)))
    return Case("parse_gemini", text, label=label, unicode=unicode, oracle=oracle)


def gemini_cases(vc):
    for label, (text, expected) in labelled(tip.MESSAGES_AND_EMPTY_RESULTS):
        yield gemini(text, f"empty-{label}", expected=dumps(expected), unicode="\u3000" in text)
    # Activity JSON against the reference: sessions split at 1801 s, prompts, subtitles, descriptions.
    base = tip.BASE
    rows_ = [
        ({"header": "Gemini Apps", "title": "Prompted What is tea?", "subtitles": [{"name": " A drink. "}]}, (base, 0), 0,
         "Z"),
        ({"title": "Prompted\u00a0caf\u00e9", "description": " described "}, (base + 1800, 500_000_000), 120, "space"),
        ({"header": "  gemini ", "title": "  Prompted   tea? ", "subtitles": [{"name": "x"}, {"name": None}, "x"]},
         (base + 3601, 123_456_000), -330, "offset"),
        ({"header": "Search", "title": "skipped"}, (base + 10, 0), 0, "Z"),
        ({"title": "ab", "description": "cd"}, None, 0, "Z"),
        ({"title": "\u00e9\u00e9\u00e9"}, None, 0, "Z"),
        ({"title": "Prompted\tmulti\nline", "subtitles": {}}, (base + 9000, 1), 0, "Z"),
        (7, None, 0, "Z"),
    ]
    items, times = [], []
    for item, instant, offset, style in rows_:
        if isinstance(item, dict) and instant is not None:
            item = dict(item, time=" " + tip.rfc3339(instant[0], instant[1], offset, style) + " ")
        items.append(item)
        times.append(instant if isinstance(item, dict) else None)
    yield gemini(json.dumps(items), "activity-reference", expected=dumps(activity_json(items, times)),
                 unicode=True)
    one = [{"title": "Prompted one question", "time": "2024-05-01T10:00:00Z"}]
    yield gemini(json.dumps(one), "activity-one-record", expected=dumps(activity_json(one, [(1714557600, 0)])))
    two = [{"title": "first question", "time": "2024-05-01T10:00:00Z"},
           {"title": "second question", "time": "2024-05-01T10:30:00Z"},
           {"title": "third question", "time": "2024-05-01T11:00:01Z"}]
    yield gemini(json.dumps(two), "activity-session-gap",
                 check=lambda r: [len(c["messages"]) for c in r["chunks"]] == [2, 1]
                 and [t["chunk_index"] for t in r["turns"]] == [0, 0, 1]
                 and r["chunks"][1]["timestamp"] == "2024-05-01T11:00:01+00:00")
    items = [{"title": "opening", "time": "2024-05-01T09:59:00Z"}]
    items += [{"title": f"question {i}", "subtitles": [{"name": f"answer {i}"}], "time": f"2024-05-01T10:{i:02d}:00Z"}
              for i in range(10)]
    items.append({"title": "closing", "time": "2024-05-01T10:20:00Z"})
    yield gemini(json.dumps(items), "activity-twenty-two-messages",
                 check=lambda r: [len(c["messages"]) for c in r["chunks"]] == [20, 2]
                 and [c["title"] for c in r["chunks"]] == ["Gemini session (part 1/2)", "Gemini session (part 2/2)"]
                 and [(t["chunk_index"], t["chunk_msg_start"], t["chunk_msg_end"]) for t in r["turns"]][-2:]
                 == [(0, 19, 20), (1, 1, 2)])
    twenty = [{"title": f"question {i:02d}", "time": f"2024-05-01T10:{i:02d}:00Z"} for i in range(20)]
    yield gemini(json.dumps(twenty), "activity-exactly-twenty",
                 check=lambda r: [len(c["messages"]) for c in r["chunks"]] == [20]
                 and r["chunks"][0]["title"] == "Gemini session")
    untimed = [{"title": "timed question", "time": "2024-05-01T10:00:00.250Z"},
               {"title": "untimed question", "time": "yesterday"},
               {"title": "another untimed", "time": "2024-05-01T10:00:00"}]
    yield gemini(json.dumps(untimed), "activity-untimed-first",
                 check=lambda r: [c["messages"][0]["text"] for c in r["chunks"]] == ["untimed question",
                                                                                     "timed question"]
                 and r["turns"][2]["ts_unix"] == 1714557600)
    for label, (title, prompt) in labelled(tip.PROMPTED_PREFIX):
        yield gemini(json.dumps([{"title": title}]), f"prompted-{label}", unicode=True,
                     check=lambda r, p=prompt: r["turns"][0]["user_text"] == p)
    record = {"title": "Prompted a question", "header": "Gemini Apps"}
    yield gemini(json.dumps({"items": [record, record], "title": "ignored"}), "items-member",
                 check=lambda r: r["records_count"] == 2 and r["total_messages"] == 2)
    yield gemini("\n  " + json.dumps(record), "single-record",
                 check=lambda r: r["records_count"] == 1 and r["turns"][0]["user_text"] == "a question")
    yield gemini(json.dumps([record, 5, "text", None, {"header": "Maps", "title": "somewhere"}]), "mixed-records",
                 check=lambda r: (r["records_count"], r["skipped"], r["total_messages"]) == (5, 1, 1))

    for label, (body, prompt, response, ts) in labelled(tip.HTML_BLOCKS):
        page = "<html><body>" + tip.block(body) + "</body></html>"
        if prompt is None:
            yield gemini(page, f"html-{label}", unicode=True,
                         expected=dumps(tip.empty(tip.HTML_FORMAT, warnings=[tip.HTML_EMPTY], records_count=1)))
        else:
            yield gemini(page, f"html-{label}", unicode=True,
                         check=lambda r, p=prompt, a=response, t=ts: len(r["turns"]) == 1
                         and (r["turns"][0]["user_text"], r["turns"][0]["assistant_text"],
                              r["turns"][0].get("ts_iso")) == (p, a, t)
                         and r["format"] == tip.HTML_FORMAT and r["records_count"] == 1)
    # Dates written with other digits and months in other letter cases (Unicode \d, case-insensitive).
    for label, date, ts in [
        ("devanagari-digits", "\u096b Jan \u0968\u0966\u0968\u096a, \u0967\u0966:\u0966\u0966:\u0966\u0966 UTC",
         "2024-01-05T10:00:00+00:00"),
        ("fullwidth-digits", "\uff15 Jan \uff12\uff10\uff12\uff14, \uff11\uff10:\uff10\uff10:\uff10\uff10 UTC",
         "2024-01-05T10:00:00+00:00"),
        ("upper-case-month", "5 JAN 2024, 10:00:00 UTC", "2024-01-05T10:00:00+00:00"),
        ("accented-upper-month", "5 D\u00c9C 2024, 10:00:00 UTC", "2024-12-05T10:00:00+00:00"),
    ]:
        page = tip.block(f"Prompted q<br>{date}<br>reply text")
        yield gemini(page, f"html-date-{label}", unicode=True,
                     check=lambda r, t=ts: r["turns"][0].get("ts_iso") == t)
    page = "".join(tip.block(b) for b in [
        "Prompted later one<br>1 Jan 2025, 12:00:00 UTC<br>answer two",
        "Prompted earlier one<br>1 Jan 2025, 11:30:00 UTC<br>answer one",
        "Prompted far later<br>1 Jan 2025, 12:30:01 UTC<br>answer three",
        "no prompt here",
        "Prompted undated question",
    ])
    yield gemini(page, "html-sessions",
                 check=lambda r: r["records_count"] == 5 and [[m["text"] for m in c["messages"]] for c in r["chunks"]]
                 == [["undated questionProducts:\nGemini Apps"], ["earlier one", "answer one", "later one", "answer two"],
                     ["far later", "answer three"]])
    n = 200
    sp, nl = " " * n, "\n" * n
    page = ('<div class="outer-cell">Prompted' + sp + "ask " + "<" * n + "<b>x</b>" + nl + "end\n1" + sp + "Jan"
            + "x" * n + sp + "2024," + sp + "10:00:00" + sp + "UTC" + sp + "<br" + sp + "/>" + sp + "reply<br" + sp
            + ">two<hr" + sp + ">three</div>" + sp + '<div class="content-cell">never</div>')
    yield gemini(page, "html-long-runs",
                 check=lambda r: (r["turns"][0]["user_text"], r["turns"][0]["assistant_text"], r["turns"][0]["ts_iso"])
                 == ("ask x\n\nend", "reply\ntwo\n---\nthree", "2024-01-01T10:00:00+00:00"))

    text = ("Saved info:\n- Likes tea\n2) Lives in Porto\r\n\u2022 Vegetarian\nab\n  Things Gemini knows :: \n"
            "PERSONAL CONTEXT\n* star item\n12. numbered\n3)no space here\n-\n-- double\n\u2022\u00a0nbsp bullet\n"
            "Gemini saved info\n")
    yield gemini(text, "saved-info-items", unicode=True,
                 check=lambda r: [m["text"] for c in r["chunks"] for m in c["messages"]]
                 == ["Likes tea", "Lives in Porto", "Vegetarian", "star item", "numbered", "3)no space here",
                     "-- double", "nbsp bullet"] and r["records_count"] == 14 and r["turns"] == [])
    yield gemini("\n".join(f"item number {i}" for i in range(1, 26)), "saved-info-chunks",
                 check=lambda r: [c["title"] for c in r["chunks"]] == ["Gemini saved info (1-20)",
                                                                      "Gemini saved info (21-25)"])
    yield gemini("\u3000\u2022\u3000Likes tea\u2029\n\u00a0- Vegan\u00a0", "saved-info-unicode-space", unicode=True,
                 check=lambda r: [m["text"] for c in r["chunks"] for m in c["messages"]] == ["Likes tea", "Vegan"])
    yield Case("parse_gemini", b"[]", label="bytes-argument", error=TypeError)


def segmentation_cases(vc):
    fn = "segment_sessions"
    for label, (timestamps, embeddings, kwargs, expected) in labelled(tss.CASES, key=3):
        plain = {k: v for k, v in kwargs.items() if v is not None}
        assert tss.reference(timestamps, embeddings, **plain) == expected
        yield Case(fn, timestamps, embeddings, label=label, kwargs=kwargs,
                   oracle=expect("test_session_segmentation table", expected))
    a, b = tss.A, tss.B
    c = [0.2, math.sqrt(1 - 0.04)]
    for label, args, kwargs in [
        ("centroid-moves", ([0, 1, 2, 3], [a, a, b, c]), {"sim_threshold": 0.4}),
        ("centroid-before-the-turn", ([0, 1], [a, c]), {"sim_threshold": 0.4}),
        ("first-length-kept-low", ([0, 1, 2], [[1.0, 0.0], [1.0, 0.0, 9.0], [0.0, 0.0, 1.0]]), {"sim_threshold": -0.5}),
        ("first-length-kept-zero", ([0, 1, 2], [[1.0, 0.0], [1.0, 0.0, 9.0], [0.0, 0.0, 1.0]]), {"sim_threshold": 0.0}),
        ("first-length-kept-tiny", ([0, 1, 2], [[1.0, 0.0], [1.0, 0.0, 9.0], [0.0, 0.0, 1.0]]),
         {"sim_threshold": 1e-300}),
        ("double-precision-kept", ([0, 1], [[1.0, 0.0], [1.0 - 2.0**-40, 0.0]]), {"sim_threshold": 1.0}),
        ("one-turn-empty-embedding", ([None], [[]]), {}),
        ("infinite-gap", ([0.0, 1e300], [a, a]), {"gap_seconds": math.inf}),
        ("nan-times-never-split", ([math.nan, 5.0, math.nan], [a, a, a]), {"gap_seconds": 0.0}),
    ]:
        expected = tss.reference(*args, **kwargs)
        yield Case(fn, *args, label=label, kwargs=kwargs, oracle=expect("reference walk", expected))
    rnd = random.Random(7)
    topic = [tss.unit([rnd.gauss(0, 1) for _ in range(8)]) for _ in range(3)]
    times, embeddings, t = [], [], 0.0
    for i in range(40):
        t += rnd.choice([30.0, 60.0, 2000.0])
        times.append(t)
        embeddings.append([round(x, 6) for x in tss.unit([x + rnd.gauss(0, 0.08) for x in topic[(i // 7) % 3]])])
    yield Case(fn, times, embeddings, label="forty-turns", oracle=expect("reference walk", tss.reference(times, embeddings)))
    yield Case(fn, [0.0, 1.0, 2.0], [a, a], label="length-mismatch", error=ValueError,
               message="invalid input: embeddings has 2 entries but timestamps has 3")
    yield Case(fn, ["0"], [a], label="string-time", error=TypeError)
    yield Case(fn, [0.0], [a], "1800", label="string-gap", error=TypeError)


def debrief_cases(vc):
    for getter, lines, eol in [("get_extraction_system_prompt", tdb.EXTRACTION, "\r\n"),
                               ("get_compaction_system_prompt", tdb.COMPACTION, "\r\n"),
                               ("get_debrief_system_prompt", tdb.DEBRIEF, "\n")]:
        yield Case(getter, label="text", unicode=False, oracle=expect("test_debrief line by line", eol.join(lines)))
    fn = "parse_debrief_response"
    for label, (answer, items) in labelled(tdb.DEBRIEF_ANSWERS):
        if len(answer) > 2000:
            answer, label = "[" * 200 + "]" * 200, label + "-deep-nesting"
        yield Case(fn, answer, label=label, unicode=True, oracle=expect("reference reader", debrief_items(answer)))
        assert debrief_items(answer) == items or label.endswith("deep-nesting")
    for label, (type_json, type_) in labelled(tdb.DEBRIEF_TYPE):
        member = "" if type_json is None else f', "type": {type_json}'
        yield Case(fn, f'[{{"text": "hello world"{member}}}]', label=f"type-{label}",
                   oracle=expect("test_debrief table", [tdb.item("hello world", type_)]))
    for label, (importance_json, importance) in labelled(tdb.DEBRIEF_IMPORTANCE):
        member = "" if importance_json is None else f', "importance": {importance_json}'
        yield Case(fn, f'[{{"text": "hello world"{member}}}]', label=f"importance-{label}",
                   oracle=expect("test_debrief table",
                                 [] if importance is None else [tdb.item("hello world", "context", importance)]))
    for ch in WHITE_SPACE:
        answer = json.dumps([{"text": ch + "hello" + ch}])
        yield Case(fn, ch + answer + ch, label=f"white-space-u{ord(ch):04x}", unicode=True,
                   oracle=expect("reference reader (Unicode White_Space)", debrief_items(ch + answer + ch)))


def consolidation_cases(vc):
    NEW, at_cos, entries, candidate = tco.NEW, tco.at_cos, tco.entries, tco.candidate
    existing = entries(("low", at_cos(0.91)), ("high", at_cos(0.97)), ("none", at_cos(0.5)))
    tie = entries(("first", at_cos(0.8)), ("second", at_cos(0.8)))
    other = entries(("a", [1.0, 0.0, 0.0]), ("b", [1.0, 0.0]))
    exact = cosine(NEW, at_cos(0.8))
    single = entries(("a", [1.0 + 2.0**-30, 1.0]))
    parallel = cosine([1.0, 1.0], [1.0, 1.0])

    def first(new, items, threshold):
        for e in json.loads(items):
            if threshold <= cosine(new, e["embedding"]):
                return e["id"]
        return None

    def best(new, items, threshold):
        found = None
        for e in json.loads(items):
            sim = cosine(new, e["embedding"])
            if threshold <= sim and (found is None or sim > found["similarity"]):
                found = {"fact_id": e["id"], "similarity": sim}
        return None if found is None else dumps(found)

    for label, new, items, threshold in [
        ("first-of-several", NEW, existing, 0.9), ("none-above", NEW, existing, 0.98), ("tie", NEW, tie, 0.5),
        ("threshold-exact", NEW, tie, exact), ("threshold-just-above", NEW, tie, math.nextafter(exact, 2.0)),
        ("other-length", NEW, other, 0.5), ("empty-new-positive", [], other, 1e-9), ("empty-new-zero", [], other, 0.0),
        ("zero-vector", NEW, entries(("z", [0.0, 0.0])), 0.0), ("no-entries", NEW, "[]", -1.0),
        ("nan-threshold", NEW, entries(("a", NEW)), math.nan), ("single-precision", [1.0, 1.0], single, parallel),
        ("one-entry", NEW, entries(("only", at_cos(0.99))), 0.99),
    ]:
        yield Case("find_near_duplicate", new, items, threshold, label=label,
                   oracle=expect("reference first match (math cosine over f32)", first(new, items, threshold)))
        yield Case("find_best_near_duplicate", json.dumps(new), items, threshold, label=label,
                   oracle=expect("reference best match (math cosine over f32)", best(new, items, threshold)))
    for function, label, args, message in [
        ("find_near_duplicate", "broken", [NEW, "[{", 0.5], "Invalid JSON: EOF while parsing an object at line 1 column 2"),
        ("find_near_duplicate", "no-embedding", [NEW, '[{"id":"a"}]', 0.5],
         "Invalid JSON: missing field `embedding` at line 1 column 11"),
        ("find_best_near_duplicate", "new-broken", ["[1,", "[", 0.5],
         "Invalid new_embedding JSON: EOF while parsing a value at line 1 column 3"),
        ("find_best_near_duplicate", "integer-id", ["[1]", '[{"id":1,"embedding":[]}]', 0.5],
         "Invalid existing JSON: invalid type: integer `1`, expected a string at line 1 column 8"),
        ("cluster_facts", "no-text", ['[{"id":"a"}]', 0.5], "Invalid candidates JSON: missing field `text` at line 1 column 11"),
        ("cluster_facts", "float-created-at", [json.dumps([candidate("a", NEW, created_at=1.5)]), 0.5],
         "Invalid candidates JSON: invalid type: floating point `1.5`, expected i64 at line 1 column 110"),
        ("cluster_facts", "negative-version", [json.dumps([candidate("a", NEW, version=-1)]), 0.5],
         "Invalid candidates JSON: invalid value: integer `-1`, expected u32 at line 1 column 125"),
        ("cluster_facts", "map", ["{}", 0.5], "Invalid candidates JSON: invalid type: map, expected a sequence at line 1 column 0"),
    ]:
        yield Case(function, *args, label=label, error=ValueError, message=message)
    yield Case("find_near_duplicate", "10", "[]", 0.5, label="string-embedding", error=TypeError)

    a, b = at_cos(1.0), at_cos(0.9)
    c = [0.9 * 0.9 - math.sqrt(1 - 0.81) ** 2, 2 * 0.9 * math.sqrt(1 - 0.81)]
    abc = [candidate("A", a), candidate("B", b), candidate("C", c)]
    scenarios = [("seeds-only", abc, 0.85), ("order-matters", [abc[1], abc[0], abc[2]], 0.85), ("empty", [], 0.5),
                 ("one", [candidate("only", NEW)], 0.5),
                 ("repeated-ids", [candidate("a", NEW, 0.9), candidate("b", NEW), candidate("a", NEW, 0.1, version=3)],
                  0.5),
                 ("no-embeddings", [candidate("p", []), candidate("q", [])], 0.1)]
    for label, (members, _rep) in labelled(tco.REPRESENTATIVE, key=1):
        scenarios.append((f"representative-{label}", [candidate(i, NEW, d, t, text) for i, d, t, text in members], 0.99))
    rnd = random.Random(11)
    topics = [[rnd.gauss(0, 1) for _ in range(6)] for _ in range(4)]
    many = [candidate(f"id{i}", [round(x + rnd.gauss(0, 0.35), 4) for x in rnd.choice(topics)],
                      round(rnd.random(), 3), rnd.randint(0, 50), "t" * rnd.randint(1, 30)) for i in range(30)]
    scenarios.append(("thirty-facts", many, 0.9))
    for label, cands, threshold in scenarios:
        yield Case("cluster_facts", json.dumps(cands), threshold, label=label, unicode="representative" in label,
                   oracle=expect("reference_clusters", dumps(reference_clusters(cands, threshold))))
    for label, (new, existing_, expected) in labelled(tco.SHOULD_SUPERSEDE):
        yield Case("should_supersede", new, existing_, label=f"{label}-{new}-{existing_}",
                   oracle=expect("test_consolidation table", expected))


def cases(vc):
    yield from digest_cases(vc)
    yield from smart_import_cases(vc)
    yield from gemini_cases(vc)
    yield from segmentation_cases(vc)
    yield from debrief_cases(vc)
    yield from consolidation_cases(vc)
