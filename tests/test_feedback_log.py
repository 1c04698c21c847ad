"""Feedback log and weight tuning: entries, JSON Lines reading and rotation, counterexamples, the weights file."""
import json
import re

import pytest
from hypothesis import given, strategies as st

import vellumcrest_core as vc
from testsupport.hostile import json_texts, value_or_error
from testsupport.oracles.json_layout import dumps
from testsupport.oracles.text import WHITE_SPACE
from testsupport.cases.feedback_log import (
    APPEND_WRITES_CANONICAL_FORM, BAD_ENTRIES, COUNTEREXAMPLE_TABLE, DECISION, DEFAULT_WEIGHTS,
    FEEDBACK_FROM_DECISION_NONE, KEYS, LOSE, READ_NOTHING, ROTATE, TUNING_EDGES, TUNING_MESSAGES, WEIGHTS_FILE_MESSAGES,
    WIN, comps, example, fb, pretty, reference_rotate, reference_tune, weights_file,
)

POSITION = re.compile(r" at line \d+ column \d+$")


# ---- independent references ---------------------------------------------------------


# ---- appending and reading -----------------------------------------------------------

def test_append_twice_gives_two_lines():
    first = vc.append_feedback_to_jsonl("", json.dumps(fb()))
    assert first == dumps(fb()) + "\n"
    second = vc.append_feedback_to_jsonl(first, json.dumps(fb(ts=5, decision="pin_both")))
    assert second == dumps(fb()) + "\n" + dumps(fb(ts=5, decision="pin_both")) + "\n"


@pytest.mark.parametrize("log, prefix", APPEND_WRITES_CANONICAL_FORM)
def test_append_writes_canonical_form(log, prefix):
    reordered = dict(reversed(list(fb(w=comps(1, 2, 0, 1, 3)).items())))
    reordered["unknown"] = [1, 2]
    expected = dumps(fb(w=comps(1.0, 2.0, 0.0, 1.0, 3.0)))
    assert vc.append_feedback_to_jsonl(log, json.dumps(reordered)) == prefix + expected + "\n"


@pytest.mark.parametrize("entry, fault", BAD_ENTRIES)
@pytest.mark.parametrize("fn", [lambda e: vc.append_feedback_to_jsonl("log\n", e), vc.feedback_to_counterexample])
def test_invalid_entries(fn, entry, fault):
    with pytest.raises(ValueError) as info:
        fn(json.dumps(entry))
    assert str(info.value).startswith("invalid feedback entry JSON: " + fault)
    assert POSITION.search(str(info.value))


def test_read_with_warnings():
    content = (json.dumps(fb(ts=1)) + "\nthis is garbage\n\n" + json.dumps(fb(ts=4)) + "\n \t\n"
               + "\u3000" + json.dumps(dict(reversed(list(fb(ts=7).items())))) + " \r\n"
               + '{"ts":8}')
    out = json.loads(vc.read_feedback_jsonl(content))
    assert [e["ts"] for e in out["entries"]] == [1, 4, 7]
    assert len(out["warnings"]) == 2
    assert out["warnings"][0].startswith("line 2: expected ")
    assert out["warnings"][1].startswith("line 7: missing field `claim_a_id`")
    assert vc.read_feedback_jsonl(content).startswith('{"entries":[' + dumps(fb(ts=1)) + "," + dumps(fb(ts=4)) + ","
                                                      + dumps(fb(ts=7)) + '],"warnings":["line 2: ')


@pytest.mark.parametrize("content", READ_NOTHING)
def test_read_nothing(content):
    assert vc.read_feedback_jsonl(content) == '{"entries":[],"warnings":[]}'


@given(st.lists(st.sampled_from([json.dumps(fb()), "", " ", "garbage", "{}", "\u00a0" + json.dumps(fb(ts=2))])))
def test_read_counts_every_piece(lines):
    out = json.loads(vc.read_feedback_jsonl("\n".join(lines)))
    stripped = [(i + 1, x.strip(WHITE_SPACE)) for i, x in enumerate(lines)]
    good = [(n, x) for n, x in stripped if x.startswith('{"ts"')]
    bad = [n for n, x in stripped if x and not x.startswith('{"ts"')]
    assert [e["ts"] for e in out["entries"]] == [json.loads(x)["ts"] for _, x in good]
    assert [int(w.split(":")[0][5:]) for w in out["warnings"]] == bad


# ---- rotation ----------------------------------------------------------------------------


@pytest.mark.parametrize("content, max_lines, expected", ROTATE)
def test_rotate(content, max_lines, expected):
    assert vc.rotate_feedback_log(content, max_lines) == expected


@given(st.lists(st.sampled_from(["a", "b", "", " ", "\r", "ccc"])).map("\n".join), st.integers(-2, 8))
def test_rotate_matches_reference(content, max_lines):
    assert vc.rotate_feedback_log(content, max_lines) == reference_rotate(content, max_lines)


# ---- feedback from a decision, counterexamples ------------------------------------------------


def test_feedback_from_pinning_the_loser():
    got = vc.build_feedback_from_decision(json.dumps(DECISION), "pin_loser", 1700000123)
    assert got == dumps(fb(ts=1700000123, a="old", b="new", winner="b", decision="pin_a"))
    assert json.loads(vc.feedback_to_counterexample(got)) == {"formula_winner": WIN, "formula_loser": LOSE,
                                                              "user_pinned": "loser"}


def test_feedback_from_a_decision_found_for_a_pin():
    log = vc.append_decision_entry("", json.dumps(DECISION))
    decision = vc.find_decision_for_pin("old", "loser", log)
    assert vc.build_feedback_from_decision(decision, "pin_loser", 9) == dumps(fb(ts=9, a="old", b="new"))


def test_unpinning_the_winner_agrees_with_the_formula():
    got = vc.build_feedback_from_decision(json.dumps(DECISION), "unpin_winner", 5)
    assert json.loads(got)["user_decision"] == "pin_b"
    assert vc.feedback_to_counterexample(got) == "null"


@pytest.mark.parametrize("decision, action", FEEDBACK_FROM_DECISION_NONE)
def test_feedback_from_decision_none(decision, action):
    text = decision if isinstance(decision, str) else json.dumps(decision)
    assert vc.build_feedback_from_decision(text, action, 0) is None


def test_decision_action_is_not_examined():
    got = vc.build_feedback_from_decision(json.dumps({**DECISION, "action": "shadow"}), "pin_loser", 3)
    assert json.loads(got)["claim_a_id"] == "old"


@pytest.mark.parametrize("winner, decision, pinned", COUNTEREXAMPLE_TABLE)
def test_counterexample_table(winner, decision, pinned):
    got = vc.feedback_to_counterexample(json.dumps(fb(winner=winner, decision=decision)))
    expected = "null" if pinned is None else dumps({"formula_winner": WIN, "formula_loser": LOSE,
                                                    "user_pinned": pinned})
    assert got == expected


# ---- weight tuning ----------------------------------------------------------------------


def test_worked_example():
    assert vc.apply_feedback(json.dumps(DEFAULT_WEIGHTS), example()) == (
        '{"confidence":0.26,"corroboration":0.15,"recency":0.39,"validation":0.2}')


@pytest.mark.parametrize("weights, win, lose, pinned, expected", TUNING_EDGES)
def test_tuning_edges(weights, win, lose, pinned, expected):
    got = json.loads(vc.apply_feedback(json.dumps(weights), example(win, lose, pinned)))
    assert got == pytest.approx(expected, abs=1e-15)
    assert got == reference_tune(weights, json.loads(example(win, lose, pinned)))


finite = st.floats(-3, 3)
components = st.builds(comps, finite, finite, finite, finite, finite)


@given(st.fixed_dictionaries({k: st.floats(-1, 2) for k in KEYS}), components, components,
       st.sampled_from(["loser", "both"]))
def test_tuning_matches_reference(weights, win, lose, pinned):
    ex = {"formula_winner": win, "formula_loser": lose, "user_pinned": pinned}
    assert vc.apply_feedback(json.dumps(weights), json.dumps(ex)) == dumps(reference_tune(weights, ex))


@pytest.mark.parametrize("weights, ex, message", TUNING_MESSAGES)
def test_tuning_messages(weights, ex, message):
    with pytest.raises(ValueError) as info:
        vc.apply_feedback(weights, ex)
    assert str(info.value).startswith(message)
    assert POSITION.search(str(info.value))


# ---- the weights file ---------------------------------------------------------------------


def test_default_weights_file():
    assert vc.default_weights_file(1700000000) == dumps(weights_file())
    assert vc.default_weights_file(-1) == dumps(weights_file(updated_at=-1))


def test_serialize_pretty_prints():
    assert vc.serialize_weights_file(vc.default_weights_file(1700000000)) == (
        '{\n'
        '  "version": 1,\n'
        '  "updated_at": 1700000000,\n'
        '  "weights": {\n'
        '    "confidence": 0.25,\n'
        '    "corroboration": 0.15,\n'
        '    "recency": 0.4,\n'
        '    "validation": 0.2\n'
        '  },\n'
        '  "threshold_lower": 0.3,\n'
        '  "threshold_upper": 0.85,\n'
        '  "feedback_count": 0,\n'
        '  "last_tuning_ts": 0\n'
        '}')


files = st.builds(
    lambda v, u, w, lo, hi, n, t: weights_file(version=v, updated_at=u, weights={k: w[k] for k in KEYS},
                                               threshold_lower=lo, threshold_upper=hi, feedback_count=n,
                                               last_tuning_ts=t),
    st.integers(0, 2**32 - 1), st.integers(-(2**63), 2**63 - 1),
    st.fixed_dictionaries({k: st.floats(allow_nan=False, allow_infinity=False) for k in KEYS}),
    st.floats(-1, 1), st.floats(1e-7, 2), st.integers(0, 2**32 - 1), st.integers(-(2**63), 2**63 - 1),
)


@given(files)
def test_serialize_matches_reference_and_reads_back(f):
    text = vc.serialize_weights_file(json.dumps(f))
    assert text == pretty(f)
    if f["version"] == 1:
        assert vc.parse_weights_file(text) == dumps(f)


def test_parse_round_trip_and_missing_last_tuning_ts():
    default = vc.default_weights_file(42)
    assert vc.parse_weights_file(default) == default
    assert vc.parse_weights_file(vc.serialize_weights_file(default)) == default
    assert vc.parse_weights_file(json.dumps(weights_file(last_tuning_ts=None, feedback_count=3))) == dumps(
        weights_file(feedback_count=3))


def test_version_two():
    f = json.dumps(weights_file(version=2))
    with pytest.raises(ValueError) as info:
        vc.parse_weights_file(f)
    assert str(info.value) == "unsupported weights file version: 2 (expected 1)"
    assert vc.serialize_weights_file(f).startswith('{\n  "version": 2,\n')


@pytest.mark.parametrize("content, fault", WEIGHTS_FILE_MESSAGES)
def test_weights_file_messages(content, fault):
    for fn, prefix in [(vc.parse_weights_file, "failed to parse weights file: "),
                       (vc.serialize_weights_file, "invalid weights file JSON: ")]:
        with pytest.raises(ValueError) as info:
            fn(content)
        assert str(info.value).startswith(prefix + fault)
        assert POSITION.search(str(info.value))


FEEDBACK_MEMBERS = ["ts", "claim_a_id", "claim_b_id", "formula_winner", "user_decision", "winner_components",
                    "loser_components", "formula_loser", "user_pinned", "version", "updated_at", "weights",
                    "threshold_lower", "threshold_upper", "feedback_count", "last_tuning_ts", "weighted_total",
                    "entity_id", "new_claim_id", "existing_claim_id", "similarity", "action", "mode", *KEYS]
hostile = json_texts(FEEDBACK_MEMBERS, ["a", "b", "pin_a", "pin_b", "pin_both", "unpin", "loser", "both"])
FEEDBACK_PREFIXES = ("invalid feedback entry JSON: ", "invalid weights JSON: ", "invalid counterexample JSON: ",
                     "invalid weights file JSON: ", "failed to parse weights file: ",
                     "unsupported weights file version: ")


@given(hostile, hostile, st.lists(hostile, max_size=4), st.integers(-(2**63), 2**63 - 1))
def test_hostile_inputs_fail_cleanly(a, b, lines, now):
    outs = [
        value_or_error(vc.append_feedback_to_jsonl, "", a),
        value_or_error(vc.feedback_to_counterexample, a),
        value_or_error(vc.apply_feedback, a, b),
        value_or_error(vc.apply_feedback, json.dumps(DEFAULT_WEIGHTS), a),
        value_or_error(vc.serialize_weights_file, a),
        value_or_error(vc.parse_weights_file, a),
    ]
    for out in outs:
        assert isinstance(out, str) or str(out).startswith(FEEDBACK_PREFIXES)
    text = "\n".join(lines)
    read = json.loads(vc.read_feedback_jsonl(text))
    # A generated line may itself hold line feeds: count the lines of the text.
    assert len(read["entries"]) + len(read["warnings"]) <= text.count("\n") + 1
    assert isinstance(vc.rotate_feedback_log(text, now), str)
    for action in ["pin_loser", "unpin_winner"]:
        fb_text = vc.build_feedback_from_decision(a, action, now)
        assert fb_text is None or json.loads(fb_text)["ts"] == now
