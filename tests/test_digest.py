"""Digests: the template route, the digest prompt, the model's answer, the assembled digest."""
import json
import time

import pytest
from hypothesis import given, settings, strategies as st

import vellumcrest_core as vc
from testsupport.oracles.json_layout import dumps
from testsupport.oracles.text import WHITE_SPACE
from testsupport.cases.digest import (
    ANSWER_CONTENTS, ANSWER_FAULTS, ANSWER_OUT, ANSWER_WITH_AND_WITHOUT_FENCE, ASSEMBLED_INDEX_OUT_OF_RANGE,
    ASSEMBLED_INVALID_PARSED_RESPONSE, ASSEMBLED_PROMPT_TEXT_SECTIONS, COMPILED_AT, DAY, EXTRACTION_TIMES,
    INVALID_CLAIMS, LONG_NAMES, MONTH, NOW, PROMPT_HEAD, PROMPT_TAIL, RELATIVE_AGE, YEAR, claim, iso, parsed,
    prompt_line, ref_age, ref_assemble, ref_template, ref_timestamp,
)


def template(claims, now=NOW):
    return json.loads(vc.build_template_digest(json.dumps(claims), now))


def assemble(parsed, claims, now=NOW):
    return json.loads(vc.assemble_digest_from_llm(json.dumps(parsed), json.dumps(claims), now))


# ---- an independent reference of both routes ----------------------------------------------


# Claims built to collide: few importances and times (equal scores), names in
# several spellings of a few entities, undated and unparseable extraction times.
ea_values = st.one_of(
    st.none(),
    st.sampled_from(["2024-01-15", "2024-01-15T10:30:00", "yesterday", "2024-02-30T00:00:00Z"]),
    st.builds(lambda d, off: iso(NOW - d, off),
              st.sampled_from([-DAY, -1, 0, 1, DAY - 1, DAY, 5 * DAY, MONTH, 400 * DAY, 3 * YEAR]),
              st.sampled_from([0, 120, -330])),
)
entity_names = st.sampled_from(["Acme", "acme", " ACME ", "Beta", "beta  labs", "Beta Labs", "Zeta", "éclair",
                                "Éclair", "", " ", "Bob"])
entities = st.lists(st.tuples(entity_names, st.sampled_from(["project", "person", "tool"])), max_size=3)
texts = st.sampled_from(["Likes tea", "Chose Rust", "Works at Acme", "ends in blanks \u3000 ", "naïve café"])
claims_strategy = st.lists(
    st.builds(claim, t=texts, c=st.sampled_from(list(LONG_NAMES)), cf=st.sampled_from([0.0, 0.5, 0.85, 1.0]),
              i=st.sampled_from([0, 1, 2, 8, 255]), ea=ea_values, e=entities),
    max_size=16,
)


@settings(max_examples=300)
@given(claims_strategy, st.sampled_from([NOW, NOW + 17, 0, -DAY]))
def test_template_digest_matches_reference(claims, now):
    out = vc.build_template_digest(json.dumps(claims), now)
    assert out == dumps(ref_template(claims, now))


@settings(max_examples=200)
@given(claims_strategy.filter(bool), st.data())
def test_assembled_digest_matches_reference(claims, data):
    index = st.integers(1, len(claims))
    p = parsed(data.draw(st.text(WHITE_SPACE[:6] + "You are ab.", max_size=12)),
               data.draw(st.lists(index, max_size=12)), data.draw(st.lists(index, max_size=4)),
               data.draw(st.lists(entity_names.filter(bool), max_size=4)))
    out = vc.assemble_digest_from_llm(json.dumps(p), json.dumps(claims), NOW)
    assert out == dumps(ref_assemble(p, claims, NOW))


# ---- the template digest ------------------------------------------------------------------


def test_empty_list_gives_the_empty_digest():
    assert vc.build_template_digest("[]", NOW) == (
        '{"version":0,"compiled_at":"2024-01-15T10:30:00Z","fact_count":0,"entity_count":0,'
        '"contradiction_count":0,"identity":"","top_claims":[],"recent_decisions":[],"active_projects":[],'
        '"active_contradictions":0,"prompt_text":"No memories stored yet. I\'ll learn about you as we chat."}'
    )
    assert template([], -1)["compiled_at"] == "1969-12-31T23:59:59Z"


def test_template_digest_layout():
    claims = [
        claim("Works at Acme", i=8, e=[("Acme", "project"), ("Bob", "person")]),
        claim("Chose Rust", c="dec", cf=1, i=2, ea="2024-01-15T10:30:00Z", e=[("acme", "project")]),
    ]
    assert vc.build_template_digest(json.dumps(claims), NOW) == (
        '{"version":1705314600,"compiled_at":"2024-01-15T10:30:00Z","fact_count":2,"entity_count":2,'
        '"contradiction_count":0,"identity":"","top_claims":['
        '{"text":"Chose Rust","category":"dec","confidence":1.0,"age":"today"},'
        '{"text":"Works at Acme","category":"fact","confidence":0.9,"age":"unknown"}],'
        '"recent_decisions":[{"text":"Chose Rust","category":"dec","confidence":1.0,"age":"today"}],'
        '"active_projects":["Acme"],"active_contradictions":0,'
        '"prompt_text":"Known facts about you:\\n1. Chose Rust\\n2. Works at Acme\\n\\nRecent decisions:\\n'
        '- Chose Rust\\n\\nActive projects: Acme"}'
    )


def test_twelve_claims_keep_ten_and_sections_stay_out():
    claims = [claim(f"claim {k}", i=k) for k in range(12)]
    d = template(claims)
    assert [c["text"] for c in d["top_claims"]] == [f"claim {k}" for k in range(11, 1, -1)]
    assert d["recent_decisions"] == [] and d["active_projects"] == []
    assert d["prompt_text"].startswith("Known facts about you:\n1. claim 11\n")
    assert d["prompt_text"].endswith("\n10. claim 2")
    assert "Recent decisions" not in d["prompt_text"] and "Active projects" not in d["prompt_text"]


def test_ranking_by_recency_and_importance():
    # Importance 8 undated scores about 0.024; importance 2 extracted now scores 2.
    d = template([claim("old", i=8), claim("new", i=2, ea=iso(NOW))])
    assert [c["text"] for c in d["top_claims"]] == ["new", "old"]
    # Equal scores keep input order; a future claim scores its full importance.
    d = template([claim("a", i=3, ea=iso(NOW - 1)), claim("b", i=3, ea=iso(NOW)), claim("c", i=3, ea=iso(NOW + 1)),
                  claim("d", i=3, ea=iso(NOW))])
    assert [c["text"] for c in d["top_claims"]] == ["b", "c", "d", "a"]
    assert [c["age"] for c in d["top_claims"]] == ["today"] * 4


def test_undated_decisions_sort_last_and_three_are_kept():
    claims = [
        claim("no time", c="dec", ea="2024-01-15"),
        claim("older", c="dec", ea=iso(NOW - 2 * DAY)),
        claim("not a decision", c="fact", ea=iso(NOW)),
        claim("newest", c="dec", ea=iso(NOW - 1, 60)),
        claim("older too", c="dec", ea=iso(NOW - 2 * DAY, -300)),  # the same instant in another offset
    ]
    d = template(claims)
    assert [c["text"] for c in d["recent_decisions"]] == ["newest", "older", "older too"]
    d = template(claims[:1] + claims[2:3])
    assert d["recent_decisions"] == [{"text": "no time", "category": "dec", "confidence": 0.9, "age": "unknown"}]
    assert d["version"] == NOW


@pytest.mark.parametrize("d, age", RELATIVE_AGE)
def test_relative_age(d, age):
    # Both routes label ages alike.
    c = [claim(ea=iso(NOW - d))]
    assert template(c)["top_claims"][0]["age"] == age
    assert assemble(parsed(top=[1]), c)["top_claims"][0]["age"] == age


@pytest.mark.parametrize("ea, ts", EXTRACTION_TIMES)
def test_extraction_times(ea, ts):
    assert ref_timestamp(ea) == ts
    d = template([claim(ea=ea), claim(ea=iso(1000))])
    assert d["version"] == (ts if ts is not None and ts > 1000 else 1000)
    assert d["top_claims"][0]["age"] == ref_age(ts, NOW)


def test_projects_are_tallied_by_normalised_name():
    d = template([
        claim(e=[("Beta", "project"), ("Acme", "project")]),
        claim(e=[("acme", "project"), (" ", "project"), ("", "project"), ("Tool", "tool")]),
        claim(e=[("ACME ", "project"), ("Acme Labs", "project"), ("Zeta", "project"), ("éclair", "project")]),
    ])
    # Acme x3 first (its first spelling), then ties by normalised name, bytewise.
    assert d["active_projects"] == ["Acme", "Acme Labs", "Beta", "Zeta", "éclair"]
    assert d["prompt_text"].endswith("\n\nActive projects: Acme, Acme Labs, Beta, Zeta, éclair")
    many = template([claim(e=[(f"P{k:02}", "project") for k in range(12)] + [("P11", "project")])])
    assert many["active_projects"] == ["P11"] + [f"P{k:02}" for k in range(9)]


def test_entity_count_spans_types_and_counts_the_empty_name():
    d = template([claim(e=[("Bob Smith", "person"), ("bob  SMITH", "project")]), claim(e=[(" ", "tool"), ("", "place")])])
    assert d["entity_count"] == 2
    assert template([claim()])["entity_count"] == 0


@pytest.mark.parametrize("now, text", COMPILED_AT)
def test_compiled_at(now, text):
    assert template([], now)["compiled_at"] == text
    assert assemble(parsed(), [], now)["compiled_at"] == text


def test_extreme_times_rank_and_label_without_overflow():
    # The distance from year 1 to the last 64-bit second does not fit a signed 64-bit integer.
    claims = [claim("undated", i=0), claim("ancient", i=1, ea="0001-01-01T00:00:00Z")]
    d = template(claims, 2**63 - 1)
    assert d["top_claims"][0] == {"text": "ancient", "category": "fact", "confidence": 0.9,
                                  "age": f"{(2**63 - 1 + 62135596800) // YEAR} years ago"}
    d = template([claim("late", i=1, ea="9999-12-31T23:59:59Z"), claim("undated", i=8)], -(2**63))
    assert [(c["text"], c["age"]) for c in d["top_claims"]] == [("late", "today"), ("undated", "unknown")]


def test_prompt_text_is_trimmed_and_cut_at_a_character_boundary():
    d = template([claim("ends in blanks\u3000\u2029 \t", i=1)])
    assert d["prompt_text"] == "Known facts about you:\n1. ends in blanks"
    # Ten 250-byte claims: the cut lands inside a two-byte character.
    claims = [claim(f"{k}" + "é" * 124 + "x", i=9 - k) for k in range(10)]
    full = "Known facts about you:\n" + "".join(f"{n}. {c['t']}\n" for n, c in enumerate(claims, 1))
    text = template(claims)["prompt_text"]
    assert len(full.encode()) > 2000 >= len(text.encode()) > 1996
    assert full.startswith(text) and full.encode()[2000 - 1:2000] != b"\n"
    assert text == full.encode()[:2000].decode("utf-8", "ignore")


@pytest.mark.parametrize("claims_json, message", INVALID_CLAIMS)
def test_invalid_claims(claims_json, message):
    for call in (lambda: vc.build_template_digest(claims_json, NOW), lambda: vc.build_digest_prompt(claims_json),
                 lambda: vc.assemble_digest_from_llm(json.dumps(parsed()), claims_json, NOW)):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == "invalid claims JSON: " + message


def test_time_arguments_are_64_bit_integers():
    with pytest.raises(TypeError):
        vc.build_template_digest("[]", 1.0)
    with pytest.raises(OverflowError):
        vc.assemble_digest_from_llm(json.dumps(parsed()), "[]", 2**63)


# ---- the digest prompt ---------------------------------------------------------------------


def test_digest_prompt_text():
    # Times chosen far from a label boundary: the prompt reads the clock.
    now = int(time.time())
    claims = [
        claim("Prefers dark mode", c="pref", cf=0.9, ea=iso(now - 2 * DAY - 3600)),
        claim("Undated\nsecond line", c="dec", cf=1, ea="2024-01-15"),
        claim("Lives in Oslo", c="fact", cf=0.125, ea=iso(now - 3 * YEAR - 100 * DAY, 120)),
        claim("Starts tomorrow", c="goal", cf=0.675, ea=iso(now + DAY)),
    ]
    ages = ["2 days ago", "unknown", "3 years ago", "today"]
    expected = PROMPT_HEAD + "".join(prompt_line(n, c, a) for n, (c, a) in enumerate(zip(claims, ages), 1)) + PROMPT_TAIL
    assert vc.build_digest_prompt(json.dumps(claims)) == expected
    assert "[1] (preference, conf 0.90, 2 days ago) Prefers dark mode\n" in expected
    assert not expected.endswith("\n") and expected.endswith("- Never invent information not in the claims.")


@pytest.mark.parametrize("category, label", LONG_NAMES.items())
def test_prompt_category_labels(category, label):
    line = vc.build_digest_prompt(json.dumps([claim("t", c=category, cf=1)])).split("\n")[6]
    assert line == f"[1] ({label}, conf 1.00, unknown) t"


@given(st.floats(allow_nan=False, allow_infinity=False))
def test_prompt_confidence_has_two_decimals(cf):
    # Two decimals of the exact binary value, ties to even, as Python's format().
    line = vc.build_digest_prompt(json.dumps([claim("t", cf=cf)])).split("\n")[6]
    assert line == f"[1] (fact, conf {cf:.2f}, unknown) t"


def test_prompt_lists_every_claim():
    claims = [claim(f"c{k}") for k in range(25)]
    lines = vc.build_digest_prompt(json.dumps(claims)).split("\n")
    assert lines[6:31] == [f"[{k + 1}] (fact, conf 0.90, unknown) c{k}" for k in range(25)]
    assert lines[31:33] == ["", "Produce a JSON object with this exact schema. Return ONLY the JSON, no markdown fences."]


def test_prompt_refuses_an_empty_list():
    with pytest.raises(ValueError) as e:
        vc.build_digest_prompt("[]")
    assert str(e.value) == "build_digest_prompt requires at least one claim"


# ---- the model's answer ---------------------------------------------------------------------


@pytest.mark.parametrize("raw", ANSWER_WITH_AND_WITHOUT_FENCE)
def test_answer_with_and_without_fence(raw):
    assert vc.parse_digest_response(raw) == ANSWER_OUT


@pytest.mark.parametrize("raw, message", ANSWER_FAULTS)
def test_answer_faults(raw, message):
    with pytest.raises(ValueError) as e:
        vc.parse_digest_response(raw)
    assert str(e.value) == message


@pytest.mark.parametrize("answer, expected", ANSWER_CONTENTS)
def test_answer_contents(answer, expected):
    assert vc.parse_digest_response(json.dumps(answer)) == dumps(expected)


def test_answer_repeated_key_keeps_the_last():
    assert json.loads(vc.parse_digest_response('{"identity": "", "identity": "b"}'))["identity"] == "b"


@given(
    st.text(min_size=1), st.lists(st.integers(1, 2**64 - 1)), st.lists(st.integers(1, 50)), st.lists(st.text()),
    st.sampled_from([None, 1, 2]), st.sampled_from(["", "```\n", "```json\n", "\n```json\n"]),
)
def test_answer_round_trip(identity, top, recent, names, indent, fence):
    answer = {"active_project_names": names, "identity": identity, "recent_decision_indices": recent,
              "top_claim_indices": top}
    raw = fence + json.dumps(answer, indent=indent) + ("\n```\n" if fence else "")
    expected = parsed(identity, top, recent, [n for n in names if n])
    assert vc.parse_digest_response(raw) == dumps(expected)
    # The cleaned answer reads back into a digest over enough claims.
    claims = [claim(f"c{k}") for k in range(50)]
    if all(i <= 50 for i in top):
        d = json.loads(vc.assemble_digest_from_llm(vc.parse_digest_response(raw), json.dumps(claims), NOW))
        assert d["identity"] == identity and d["active_projects"] == expected["active_project_names"]


# ---- the assembled digest ----------------------------------------------------------------------


def test_assembled_digest_layout():
    claims = [
        claim("Works at Acme", e=[("Acme", "project")]),
        claim("Chose Rust", c="dec", cf=1, ea="2024-01-14T10:30:00Z", e=[("acme", "project"), ("Bob", "person")]),
        claim("Likes tea", c="pref", cf=0.5, ea="2023-01-15T10:30:00+00:00"),
    ]
    out = vc.assemble_digest_from_llm(json.dumps(parsed("  You are Bob.\n", [3, 1, 3], [3], ["Acme", "Rust"])),
                                      json.dumps(claims), NOW)
    assert out == (
        '{"version":1705228200,"compiled_at":"2024-01-15T10:30:00Z","fact_count":3,"entity_count":2,'
        '"contradiction_count":0,"identity":"  You are Bob.\\n","top_claims":['
        '{"text":"Likes tea","category":"pref","confidence":0.5,"age":"1 year ago"},'
        '{"text":"Works at Acme","category":"fact","confidence":0.9,"age":"unknown"},'
        '{"text":"Likes tea","category":"pref","confidence":0.5,"age":"1 year ago"}],'
        '"recent_decisions":[{"text":"Likes tea","category":"pref","confidence":0.5,"age":"1 year ago"}],'
        '"active_projects":["Acme","Rust"],"active_contradictions":0,'
        '"prompt_text":"You are Bob.\\n\\nKey facts:\\n- Likes tea\\n- Works at Acme\\n- Likes tea\\n\\n'
        'Recent decisions:\\n- Likes tea\\n\\nActive projects: Acme, Rust"}'
    )


@pytest.mark.parametrize("p, prompt_text", ASSEMBLED_PROMPT_TEXT_SECTIONS)
def test_assembled_prompt_text_sections(p, prompt_text):
    assert assemble(p, [claim("Likes tea")])["prompt_text"] == prompt_text


def test_assembled_prompt_text_is_cut():
    claims = [claim("€" * 100)]
    text = assemble(parsed("You.", top=[1] * 10), claims)["prompt_text"]
    assert text == ("You.\n\nKey facts:\n" + "".join(f"- {'€' * 100}\n" for _ in range(10))).encode()[:2000].decode(
        "utf-8", "ignore")
    assert len(text.encode()) == 1999


@pytest.mark.parametrize("p, n, message", ASSEMBLED_INDEX_OUT_OF_RANGE)
def test_assembled_index_out_of_range(p, n, message):
    with pytest.raises(ValueError) as e:
        assemble(p, [claim() for _ in range(n)])
    assert str(e.value) == message


def test_assembled_empty_claims_without_indices():
    d = assemble(parsed("You.", projects=["A"]), [])
    assert (d["fact_count"], d["version"], d["top_claims"], d["active_projects"]) == (0, 0, [], ["A"])


@pytest.mark.parametrize("parsed_json, message", ASSEMBLED_INVALID_PARSED_RESPONSE)
def test_assembled_invalid_parsed_response(parsed_json, message):
    # The answer is read before the claims.
    with pytest.raises(ValueError) as e:
        vc.assemble_digest_from_llm(parsed_json, "[", NOW)
    assert str(e.value) == "invalid ParsedDigestResponse JSON: " + message


def test_assembled_digest_ignores_unknown_members_and_counts_all_claims():
    p = {**parsed("You.", top=[2]), "confidence": "high"}
    claims = [claim("a", ea=iso(NOW + 50), e=[("X", "tool")]), claim("b", e=[("Y", "place"), ("x", "person")])]
    d = assemble(p, claims)
    assert (d["version"], d["fact_count"], d["entity_count"]) == (NOW + 50, 2, 2)
    assert [c["text"] for c in d["top_claims"]] == ["b"]
