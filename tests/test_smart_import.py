"""Smart import: summaries, the profile, merge, triage and enrichment prompts, and the
readers of the model's answers."""
import json

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vellumcrest_core as vc
from testsupport.oracles.conversation import summarise
from testsupport.oracles.json_layout import dumps
from testsupport.cases.smart_import import (
    BATCH_HEAD, BATCH_TAIL, CHUNKS_TO_SUMMARIES, ENRICH_HEAD, ENRICH_KEEPS_THE_BASE_PROMPT, ENRICH_RULES, LISTS,
    MERGE_HEAD, MERGE_PROMPT, MERGE_TAIL, PROFILES, PROFILE_ANSWERS, SUMMARY_SETS, SUMMARY_SHORTENING, TRIAGE_ANSWERS,
    TRIAGE_HEAD, TRIAGE_RULES, TRIAGE_TAIL, batch_listing, context, msg, profile, summary, triage_listing,
)

# Characters for random texts: ASCII, escapes, every UTF-8 width, White_Space beyond ASCII.
CHARS = st.sampled_from('ab Z0"\\\x01\n\t\u00e9\u017f\u20ac\U0001f600\u3000\u2028\x85')

# ---- an independent reference ------------------------------------------------------


# ---- summaries ----------------------------------------------------------------------


@pytest.mark.parametrize("chunk, expected", CHUNKS_TO_SUMMARIES)
def test_chunks_to_summaries(chunk, expected):
    out = vc.chunks_to_summaries(json.dumps([chunk]))
    assert out == dumps([expected])


@pytest.mark.parametrize("content, shortened", SUMMARY_SHORTENING)
def test_summary_shortening(content, shortened):
    out = json.loads(vc.chunks_to_summaries(json.dumps([{"index": 0, "messages": [msg("user", content)]}])))
    assert out[0]["first_message"] == out[0]["last_message"] == shortened
    assert len(shortened.encode()) <= 303


# Texts near the 300-byte cut, of characters of every UTF-8 width, with White_Space around.
text_st = st.builds(
    lambda pad, body, times, tail: pad + body * times + tail,
    st.text(st.sampled_from(" \n\u3000\xa0"), max_size=2),
    st.text(st.sampled_from("ab\u00e9\u20ac\U0001f600 "), min_size=1, max_size=12),
    st.integers(1, 80),
    st.text(st.sampled_from(" \t\u2028x"), max_size=2),
) | st.text(CHARS, max_size=10)
chunk_st = st.fixed_dictionaries(
    {"index": st.integers(0, 2**64 - 1),
     "messages": st.lists(st.fixed_dictionaries({"role": st.sampled_from(["user", "assistant", "tool", "USER"]),
                                                 "content": text_st}), max_size=4)},
    optional={"title": st.none() | st.text(CHARS, max_size=8), "timestamp": st.none() | st.text(CHARS, max_size=8)},
)


@settings(max_examples=150)
@given(st.lists(chunk_st, max_size=4))
def test_chunks_to_summaries_matches_reference(chunks):
    assert vc.chunks_to_summaries(json.dumps(chunks)) == dumps([summarise(c) for c in chunks])


# ---- profile batch and merge prompts --------------------------------------------------


@pytest.mark.parametrize("summaries", SUMMARY_SETS)
def test_batch_prompt(summaries):
    out = vc.build_profile_batch_prompt(json.dumps(summaries))
    assert out == BATCH_HEAD + batch_listing(summaries) + BATCH_TAIL
    # the example object names exactly the seven profile keys, in order
    example = json.loads(out[out.rindex("\n{\n") + 1:])
    assert list(example) == ["identity"] + LISTS


def test_listings_number_from_the_index():
    summaries = json.dumps([summary(index=4)])
    assert "\n5. \"T\"  [2 messages]\n" in vc.build_profile_batch_prompt(summaries)
    assert "\n5. Title: \"T\"  [2 msgs]\n" in vc.build_triage_prompt(json.dumps(profile()), summaries)
    huge = json.dumps([summary(index=2**64 - 1)])
    assert "\n18446744073709551616. \"T\"" in vc.build_profile_batch_prompt(huge)


@pytest.mark.parametrize("partials", MERGE_PROMPT)
def test_merge_prompt(partials):
    blocks = ""
    for i, p in enumerate(partials, 1):
        full = {k: p.get(k) for k in ["identity"] + LISTS}
        blocks += f"--- Batch {i} ---\n" + json.dumps(full, indent=2, ensure_ascii=False) + "\n\n"
    assert vc.build_profile_merge_prompt(json.dumps(partials)) == MERGE_HEAD + blocks + MERGE_TAIL


# ---- triage and enrichment prompts ---------------------------------------------------


@pytest.mark.parametrize("prof, ctx", PROFILES)
def test_profile_context(prof, ctx):
    assert context(prof) == ctx
    assert vc.enrich_extraction_prompt(json.dumps(prof), "") == ENRICH_HEAD + ctx + ENRICH_RULES
    assert vc.build_triage_prompt(json.dumps(prof), "[]") == TRIAGE_HEAD + ctx + TRIAGE_RULES + TRIAGE_TAIL


@pytest.mark.parametrize("summaries", SUMMARY_SETS)
def test_triage_prompt(summaries):
    prof = PROFILES[4][0]
    out = vc.build_triage_prompt(json.dumps(prof), json.dumps(summaries))
    assert out == TRIAGE_HEAD + context(prof) + TRIAGE_RULES + triage_listing(summaries) + TRIAGE_TAIL


@pytest.mark.parametrize("base", ENRICH_KEEPS_THE_BASE_PROMPT)
def test_enrich_keeps_the_base_prompt(base):
    out = vc.enrich_extraction_prompt(json.dumps(profile(themes=["x"])), base)
    assert out == ENRICH_HEAD + "Recurring themes: x" + ENRICH_RULES + base


# ---- malformed input ------------------------------------------------------------------

P = json.dumps(profile())


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: vc.chunks_to_summaries('[{"index":0}]'),
         "Invalid chunks JSON: missing field `messages` at line 1 column 12"),
        (lambda: vc.chunks_to_summaries('[{"index":-1,"messages":[]}]'),
         "Invalid chunks JSON: invalid value: integer `-1`, expected u64 at line 1 column 12"),
        (lambda: vc.chunks_to_summaries('[{"index":0,"messages":null}]'),
         "Invalid chunks JSON: invalid type: null, expected a sequence at line 1 column 27"),
        (lambda: vc.chunks_to_summaries('[{"index":0,"messages":[{"role":"user"}]}]'),
         "Invalid chunks JSON: missing field `content` at line 1 column 39"),
        (lambda: vc.chunks_to_summaries("[] x"), "Invalid chunks JSON: trailing characters at line 1 column 4"),
        (lambda: vc.build_profile_batch_prompt(json.dumps([summary(count=1.0)])),
         "Invalid summaries JSON: invalid type: floating point `1.0`, expected u64 at line 1 column 91"),
        (lambda: vc.build_profile_batch_prompt("{}"),
         "Invalid summaries JSON: invalid type: map, expected a sequence at line 1 column 0"),
        (lambda: vc.build_profile_merge_prompt('[{"themes":[1]}]'),
         "Invalid partials JSON: invalid type: integer `1`, expected a string at line 1 column 13"),
        # the profile is read before the summaries
        (lambda: vc.build_triage_prompt("{}", "x"), "Invalid profile JSON: missing field `themes` at line 1 column 2"),
        (lambda: vc.build_triage_prompt(P, "{}"),
         "Invalid summaries JSON: invalid type: map, expected a sequence at line 1 column 0"),
        (lambda: vc.enrich_extraction_prompt("nope", ""), "Invalid profile JSON: expected ident at line 1 column 2"),
        (lambda: vc.enrich_extraction_prompt(json.dumps(profile(stack=None)), ""),
         "Invalid profile JSON: invalid type: null, expected a sequence at line 1 column 62"),
    ],
)
def test_malformed_input(call, message):
    with pytest.raises(ValueError) as e:
        call()
    assert str(e.value) == message


# ---- reading the model's answers ------------------------------------------------------


@pytest.mark.parametrize("answer, partial", PROFILE_ANSWERS)
def test_profile_answers(answer, partial):
    assert vc.parse_profile_batch_response(answer) == dumps(partial)
    full = {k: (v if v is not None or k == "identity" else []) for k, v in partial.items()}
    assert vc.parse_profile_response(answer) == dumps(full)


@pytest.mark.parametrize("answer, decisions", TRIAGE_ANSWERS)
def test_triage_answers(answer, decisions):
    expected = [{"chunk_index": i, "decision": d, "reason": r} for i, d, r in decisions]
    assert vc.parse_triage_response(answer) == dumps(expected)


@settings(max_examples=200)
@given(st.text(CHARS, max_size=60) | st.text(st.sampled_from('{}[]"`:, \n0123abcnul'), max_size=60))
def test_answer_readers_never_fail(answer):
    partial = json.loads(vc.parse_profile_batch_response(answer))
    assert list(partial) == ["identity"] + LISTS
    full = json.loads(vc.parse_profile_response(answer))
    assert all(isinstance(full[k], list) for k in LISTS)
    for d in json.loads(vc.parse_triage_response(answer)):
        assert d["decision"] in ("EXTRACT", "SKIP") and d["chunk_index"] >= 0


def test_pipeline_round_trip():
    """Summaries and parsed profiles are accepted by the next step as they are."""
    chunks = [{"index": i, "title": f"c{i}", "messages": [msg("user", f"q{i}"), msg("assistant", "a")]}
              for i in range(3)]
    summaries = vc.chunks_to_summaries(json.dumps(chunks))
    assert "1. \"c0\"  [2 messages]" in vc.build_profile_batch_prompt(summaries)
    partial = vc.parse_profile_batch_response('{"identity": "Ana", "themes": ["x"]}')
    assert "--- Batch 1 ---\n{\n  \"identity\": \"Ana\"," in vc.build_profile_merge_prompt("[" + partial + "]")
    prof = vc.parse_profile_response('{"stack": ["Kotlin"]}')
    assert "Technical stack: Kotlin\n" in vc.build_triage_prompt(prof, summaries)
    assert vc.enrich_extraction_prompt(prof, "BASE").endswith("themes\n\nBASE")
