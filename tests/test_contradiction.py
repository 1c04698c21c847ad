"""Contradiction resolution: score components, pairwise resolution, detection, resolution actions."""
import json
import math
import re

import pytest
from hypothesis import given, settings, strategies as st

import vellumcrest_core as vc
from testsupport.hostile import json_texts, value_or_error
from testsupport.oracles.json_layout import dumps
from testsupport.oracles.text import entity_id as reference_entity_id
from testsupport.cases.contradiction import (
    COMPONENT_EDGES, DAY, DEFAULT, DEFAULT_WEIGHTS, EXTRACTION_TIMES, FILTER_SHADOW_MODE,
    FILTER_SHADOW_MODE_READS_ACTIONS_IN_EVERY_MODE, GOOD, HALF, I64_MAX, I64_MIN, MESSY, NOW, RESPECT_PIN_IN_RESOLUTION,
    SKIP_BELOW, UNIT, claim, iso, item, pair_with_gap, person, reference_actions, reference_components,
    reference_detect, reference_resolve, reference_timestamp,
)

POSITION = re.compile(r" at line \d+ column \d+$")


# ---- an independent reference of the formulas ------------------------------------------


def components(c, now=NOW, weights=DEFAULT):
    return json.loads(vc.compute_score_components(json.dumps(c), now, weights))


# ---- score components --------------------------------------------------------------

def test_default_weights():
    assert vc.default_resolution_weights() == '{"confidence":0.25,"corroboration":0.15,"recency":0.4,"validation":0.2}'


def test_worked_example_scores_one():
    c = claim(cf=1.0, cc=1, ea=iso(NOW), sa="vellumcrest_remember")
    assert vc.compute_score_components(json.dumps(c), NOW, DEFAULT) == (
        '{"confidence":1.0,"corroboration":1.0,"recency":1.0,"validation":1.0,"weighted_total":1.0}')


@pytest.mark.parametrize("members, component, expected", COMPONENT_EDGES)
def test_component_edges(members, component, expected):
    assert components(claim(**members))[component] == expected


@pytest.mark.parametrize("ea, unix", EXTRACTION_TIMES)
def test_extraction_times(ea, unix):
    assert reference_timestamp(ea) == unix
    # Scored 10 days after the instant: a parsed time gives 1/(10/30+1); the fallback far less.
    now = (unix if unix is not None else NOW) + 10 * DAY
    expected = 1.0 / (10.0 / 30.0 + 1.0) if unix is not None else 1.0 / (10000.0 / 30.0 + 1.0)
    assert components(claim(ea=ea), now)["recency"] == expected


def test_recency_saturates_at_the_ends_of_time():
    assert components(claim(ea="0000-01-01T00:00:00-23:59"), I64_MAX)["recency"] == 1.0 / (
        float(I64_MAX) / 86400.0 / 30.0 + 1.0)
    assert components(claim(ea="9999-12-31T23:59:59Z"), I64_MIN)["recency"] == 1.0


def test_weights_are_used_unchanged():
    c = claim(cf=0.5, cc=4, ea=iso(NOW - 30 * DAY), sa="fernwick-wiki-compile")
    w = {"corroboration": 2, "validation": 1e300, "confidence": -3.5, "recency": 0}
    out = components(c, weights=json.dumps(w))
    assert out["weighted_total"] == ((-3.5 * 0.5 + 2.0 * 2.0) + 0.0 * 0.5) + 1e300 * 0.95


claims = st.fixed_dictionaries(
    {
        "t": st.text(max_size=5),
        "c": st.sampled_from(["fact", "pref", "dec", "rule"]),
        "cf": st.floats(-2, 2) | st.integers(-2, 2),
        "i": st.integers(0, 255),
        "sa": st.sampled_from(["vellumcrest_remember", "fernwick-wiki-compile", "fernwick-wiki-compile:x",
                               "fernwick-wiki", "unknown", "Vellumcrest_remember"]) | st.text(max_size=25),
    },
    optional={
        "cc": st.integers(0, 2**32 - 1) | st.integers(0, 12),
        "ea": st.builds(iso, st.integers(-62135596800, 253402300799),
                        st.sampled_from(["T", "t", " "]), st.sampled_from(["Z", "z", "+02:00", "-11:30"]))
        | st.text(max_size=30),
        "st": st.sampled_from(["a", "p", "s"]),
    },
)
weights = st.fixed_dictionaries({k: st.floats(-10, 10) for k in DEFAULT_WEIGHTS}) | st.just(DEFAULT_WEIGHTS)
nows = st.integers(-(2**40), 2**40) | st.integers(I64_MIN, I64_MAX) | st.integers(NOW - 400 * DAY, NOW + DAY)


@given(claims, nows, weights)
def test_components_match_reference(c, now, w):
    got = vc.compute_score_components(json.dumps(c), now, json.dumps(w))
    assert got == dumps(reference_components(c, now, w))


# ---- pairwise resolution -------------------------------------------------------------

def test_identical_claims_go_to_the_first():
    c = json.dumps(claim())
    out = json.loads(vc.resolve_pair(c, "A", c, "B", NOW, DEFAULT))
    assert (out["winner_id"], out["loser_id"], out["score_delta"]) == ("A", "B", 0.0)
    out = json.loads(vc.resolve_pair(c, "B", c, "A", NOW, DEFAULT))
    assert (out["winner_id"], out["loser_id"]) == ("B", "A")


def test_outcome_layout():
    strong, weak = claim(cf=1.0, sa="vellumcrest_remember"), claim(cf=0.2, ea=iso(NOW - 30 * DAY))
    expected = reference_resolve(weak, "w", strong, "s", NOW, DEFAULT_WEIGHTS)
    assert expected["winner_id"] == "s" and expected["score_delta"] > 0
    assert vc.resolve_pair(json.dumps(weak), "w", json.dumps(strong), "s", NOW, DEFAULT) == dumps(expected)
    assert list(json.loads(dumps(expected))) == ["winner_id", "loser_id", "winner_score", "loser_score",
                                                 "score_delta", "winner_components", "loser_components"]


@given(claims, claims, st.text(max_size=3), st.text(max_size=3), nows, weights)
def test_resolve_pair_matches_reference(a, b, a_id, b_id, now, w):
    got = vc.resolve_pair(json.dumps(a), a_id, json.dumps(b), b_id, now, json.dumps(w))
    assert got == dumps(reference_resolve(a, a_id, b, b_id, now, w))


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: vc.compute_score_components("{}", 0, "[]"), "invalid claim JSON: missing field `t`"),
        (lambda: vc.compute_score_components('{"t":"x"}', 0, DEFAULT), "invalid claim JSON: missing field `c`"),
        (lambda: vc.compute_score_components(json.dumps(claim(cf="high")), 0, DEFAULT),
         'invalid claim JSON: invalid type: string "high", expected f64'),
        (lambda: vc.compute_score_components(json.dumps(claim(st="pinned")), 0, DEFAULT),
         "invalid claim JSON: unknown variant `pinned`"),
        (lambda: vc.compute_score_components("plain text", 0, DEFAULT), "invalid claim JSON: expected value"),
        (lambda: vc.compute_score_components(GOOD, 0, '{"confidence":0.25,"corroboration":0.15,"recency":0.4}'),
         "invalid weights JSON: missing field `validation`"),
        (lambda: vc.compute_score_components(GOOD, 0, DEFAULT.replace("0.4", '"0.4"')),
         'invalid weights JSON: invalid type: string "0.4", expected f64'),
        (lambda: vc.compute_score_components(GOOD, 0, ""), "invalid weights JSON: EOF while parsing a value"),
        (lambda: vc.resolve_pair("{", "a", "{", "b", 0, "{"), "invalid claim_a JSON: EOF while parsing an object"),
        (lambda: vc.resolve_pair(GOOD, "a", "[]", "b", 0, "nope"), "invalid claim_b JSON: invalid length 0"),
        (lambda: vc.resolve_pair(GOOD, "a", GOOD, "b", 0, "{}"), "invalid weights JSON: missing field `confidence`"),
    ],
)
def test_score_messages(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value).startswith(message)
    assert POSITION.search(str(info.value))


def test_legacy_claims_must_be_lifted_first():
    with pytest.raises(ValueError, match="^invalid claim JSON: "):
        vc.compute_score_components('{"text":"old"}', NOW, DEFAULT)
    lifted = vc.parse_claim_or_legacy('{"text":"old"}')
    assert components(json.loads(lifted))["confidence"] == 0.7


# ---- detection -------------------------------------------------------------------------


def detect(new, new_id, emb, items, lower=0.3, upper=0.85):
    return json.loads(vc.detect_contradictions(json.dumps(new), new_id, json.dumps(emb), json.dumps(items), lower,
                                               upper))


BOB = claim(e=[person("Bob Smith")])
BOB_ID = reference_entity_id("Bob Smith")


def test_new_claim_without_entities_finds_nothing():
    items = [item("x", UNIT, e=[person("Bob Smith")])]
    assert detect(claim(), "n", UNIT, items, -2.0, 2.0) == []
    assert json.loads(vc.resolve_with_candidates(json.dumps(claim()), "n", json.dumps(UNIT), json.dumps(items),
                                                 DEFAULT, -2.0, 2.0, NOW, 0.01)) == []


def test_same_identifier_is_never_reported():
    assert detect(BOB, "n", HALF, [item("n", HALF, e=[person("Bob Smith")])], -2.0, 2.0) == []


def test_band_is_lower_inclusive_upper_exclusive():
    items = [item("x", HALF, e=[person("Bob Smith")])]
    assert detect(BOB, "n", UNIT, items, 0.5, 0.9) == [
        {"claim_a_id": "n", "claim_b_id": "x", "entity_id": BOB_ID, "similarity": 0.5}]
    assert detect(BOB, "n", UNIT, items, 0.1, 0.5) == []
    assert detect(BOB, "n", UNIT, items, math.nextafter(0.5, 1), 0.9) == []


@given(st.lists(st.floats(-4, 4, width=32), min_size=1, max_size=6), st.lists(st.floats(-4, 4, width=32),
       min_size=1, max_size=6))
def test_band_edges_at_the_computed_similarity(a, b):
    s = vc.cosine_similarity(a, b)
    items = [item("x", b, e=[person("Bob Smith")])]
    assert len(detect(BOB, "n", a, items, s, math.inf)) == 1
    assert detect(BOB, "n", a, items, -math.inf, s) == []


def test_entities_match_by_normalised_name_and_first_shared_entity():
    new = claim(e=[person("Ada"), {"n": "Bob Smith", "tp": "person", "r": "subject"}, person("Cy")])
    items = [
        item("x", HALF, e=[person("cy"), person("bob  smith")]),  # two shared: Bob comes first in the new claim
        item("y", HALF, e=[person("Dee")]),
        item("z", [], e=[person("Ada")]),  # no embedding: skipped
    ]
    assert detect(new, "n", UNIT, items) == [
        {"claim_a_id": "n", "claim_b_id": "x", "entity_id": BOB_ID, "similarity": 0.5}]


@pytest.mark.parametrize("lower, found", [(0.0, True), (-0.5, True), (1e-300, False)])
def test_unequal_lengths_have_similarity_zero(lower, found):
    out = detect(BOB, "n", UNIT, [item("x", [1.0, 0.0], e=[person("Bob Smith")])], lower, 1.0)
    assert out == ([{"claim_a_id": "n", "claim_b_id": "x", "entity_id": BOB_ID, "similarity": 0.0}] if found else [])


def test_empty_new_embedding():
    items = [item("x", UNIT, e=[person("Bob Smith")])]
    assert detect(BOB, "n", [], items, 0.0, 1.0)[0]["similarity"] == 0.0
    assert vc.resolve_with_candidates(json.dumps(BOB), "n", "[]", json.dumps(items), DEFAULT, -1.0, 1.0, NOW,
                                      0.01) == "[]"


# ---- resolution against candidates -----------------------------------------------------

def resolve(new, items, tolerance=0.01, weights=DEFAULT, lower=0.3, upper=0.85, emb=UNIT):
    return json.loads(vc.resolve_with_candidates(json.dumps(new), "n", json.dumps(emb), json.dumps(items), weights,
                                                 lower, upper, NOW, tolerance))


def test_pinned_candidate_is_never_displaced():
    new = claim(e=[person("Bob Smith")], cf=1.0, sa="vellumcrest_remember")
    pinned = item("x", HALF, e=[person("bob smith")], cf=0.0, st="p", ea=None)
    assert resolve(new, [pinned]) == [{"type": "skip_new", "reason": "existing_pinned", "existing_id": "x",
                                       "new_id": "n", "entity_id": BOB_ID, "similarity": 0.5}]


@pytest.mark.parametrize(
    "gap, kind",
    [(0.005, "tie_leave_both"), (0.02, "supersede_existing"), (-0.005, "skip_new"), (0.0, "tie_leave_both")],
)
def test_tie_zone(gap, kind):
    new, existing = pair_with_gap(gap)
    [action] = resolve(new, [existing])
    assert action["type"] == kind
    assert action == reference_actions(new, "n", UNIT, [existing], DEFAULT_WEIGHTS, 0.3, 0.85, NOW, 0.01)[0]
    if kind == "skip_new":
        assert action["reason"] == "existing_wins"
        assert action["winner_components"]["confidence"] == 0.6  # the existing claim won
    else:
        assert action["score_gap"] == pytest.approx(gap, abs=1e-12)
        assert action["winner_components"]["confidence"] == new["cf"]


def test_tie_zone_boundary_is_strict():
    new, existing = pair_with_gap(0.01)
    gap = resolve(new, [existing], tolerance=1.0)[0]["score_gap"]
    assert gap > 0
    assert resolve(new, [existing], tolerance=gap)[0]["type"] == "supersede_existing"
    assert resolve(new, [existing], tolerance=math.nextafter(gap, 1))[0]["type"] == "tie_leave_both"
    assert resolve(new, [existing], tolerance=0.0)[0]["type"] == "supersede_existing"


def test_exact_tie_goes_to_the_new_claim():
    new, existing = claim(e=[person("Bob Smith")]), item("x", HALF, e=[person("Bob Smith")])
    assert resolve(new, [existing], tolerance=1e-300)[0]["type"] == "tie_leave_both"
    assert resolve(new, [existing], tolerance=0.0)[0]["type"] == "supersede_existing"


def test_action_layout():
    new, existing = pair_with_gap(0.1)
    text = vc.resolve_with_candidates(json.dumps(new), "n", json.dumps(UNIT), json.dumps([existing]), DEFAULT,
                                      0.3, 0.85, NOW, 0.01)
    assert list(json.loads(text)[0]) == ["type", "existing_id", "new_id", "similarity", "score_gap", "entity_id",
                                         "winner_score", "loser_score", "winner_components", "loser_components"]
    new, existing = pair_with_gap(-0.1)
    text = vc.resolve_with_candidates(json.dumps(new), "n", json.dumps(UNIT), json.dumps([existing]), DEFAULT,
                                      0.3, 0.85, NOW, 0.01)
    assert list(json.loads(text)[0]) == ["type", "reason", "existing_id", "new_id", "entity_id", "similarity",
                                         "winner_score", "loser_score", "winner_components", "loser_components"]


def test_repeated_candidate_identifier_resolves_against_the_last():
    new = claim(e=[person("Bob Smith")], cf=1.0)
    items = [item("x", HALF, e=[person("Bob Smith")], cf=0.1), item("x", [0.0, 1.0, 0.0, 0.0], st="p")]
    # Only the first is detected (the second has no shared entity), yet it is resolved as the pinned one.
    assert resolve(new, items) == [{"type": "skip_new", "reason": "existing_pinned", "existing_id": "x",
                                    "new_id": "n", "entity_id": BOB_ID, "similarity": 0.5}]


ENTITY_NAMES = ["Bob Smith", "bob  smith", "Ada", "ACME", "Zo\u00eb", "Zoe\u0308"]
candidates = st.lists(
    st.fixed_dictionaries({
        "claim": st.tuples(claims, st.lists(st.sampled_from(ENTITY_NAMES), max_size=3)).map(
            lambda p: {**p[0], **({"e": [person(n) for n in p[1]]} if p[1] else {})}),
        "id": st.sampled_from(["n", "c1", "c2", "c3", "c4"]),
        "embedding": st.lists(st.sampled_from([0.0, 1.0, -1.0, 0.5, 0.25, 3.0]), max_size=3),
    }),
    max_size=6,
)


@settings(max_examples=300)
@given(st.tuples(claims, st.lists(st.sampled_from(ENTITY_NAMES), max_size=3)),
       st.lists(st.sampled_from([0.0, 1.0, -1.0, 0.5, 2.0]), max_size=3), candidates, weights,
       st.sampled_from([-1.5, -0.5, 0.0, 0.3, 0.5]), st.sampled_from([0.5, 0.85, 1.0, 1.5]), nows,
       st.sampled_from([0.0, 0.01, 0.2, 5.0]))
def test_resolution_matches_reference(new_parts, emb, items, w, lower, upper, now, tolerance):
    new = {**new_parts[0], **({"e": [person(n) for n in new_parts[1]]} if new_parts[1] else {})}
    detected = vc.detect_contradictions(json.dumps(new), "n", json.dumps(emb), json.dumps(items), lower, upper)
    assert detected == dumps([d for d, _ in reference_detect(new, "n", emb, items, lower, upper)])
    got = vc.resolve_with_candidates(json.dumps(new), "n", json.dumps(emb), json.dumps(items), json.dumps(w),
                                     lower, upper, now, tolerance)
    assert got == dumps(reference_actions(new, "n", emb, items, w, lower, upper, now, tolerance))


ITEMS = json.dumps([item("x", UNIT)])
EMB = json.dumps(UNIT)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: vc.detect_contradictions("{}", "n", "x", "x", 0, 1), "invalid new_claim JSON: missing field `t`"),
        (lambda: vc.detect_contradictions(GOOD, "n", '[1,"2"]', "x", 0, 1),
         'invalid new_embedding JSON: invalid type: string "2", expected f32'),
        (lambda: vc.detect_contradictions(GOOD, "n", "{}", "x", 0, 1),
         "invalid new_embedding JSON: invalid type: map, expected a sequence"),
        (lambda: vc.detect_contradictions(GOOD, "n", EMB, '[{"claim":' + GOOD + ',"id":"x"}]', 0, 1),
         "invalid existing JSON (expected array of {claim, id, embedding}): missing field `embedding`"),
        (lambda: vc.detect_contradictions(GOOD, "n", EMB, '[{"claim":{"text":"legacy"},"id":"x","embedding":[]}]',
                                          0, 1),
         "invalid existing JSON (expected array of {claim, id, embedding}): missing field `t`"),
        (lambda: vc.detect_contradictions(GOOD, "n", EMB, "{}", 0, 1),
         "invalid existing JSON (expected array of {claim, id, embedding}): invalid type: map, expected a sequence"),
        (lambda: vc.resolve_with_candidates("[", "n", "x", "x", "x", 0, 1, 0, 0),
         "invalid new_claim JSON: EOF while parsing a list"),
        (lambda: vc.resolve_with_candidates(GOOD, "n", "[1,]", "x", "x", 0, 1, 0, 0),
         "invalid new_embedding JSON: trailing comma"),
        (lambda: vc.resolve_with_candidates(GOOD, "n", EMB, '[{"id":"x"}]', "x", 0, 1, 0, 0),
         "invalid candidates JSON: missing field `claim`"),
        (lambda: vc.resolve_with_candidates(GOOD, "n", EMB, ITEMS, "{}", 0, 1, 0, 0),
         "invalid weights JSON: missing field `confidence`"),
        # the inputs are all read before the empty embedding or candidate list gives []
        (lambda: vc.resolve_with_candidates(GOOD, "n", "[]", "[]", "{}", 0, 1, 0, 0),
         "invalid weights JSON: missing field `confidence`"),
    ],
)
def test_detection_messages(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value).startswith(message)
    assert POSITION.search(str(info.value))


# ---- host-driven rules, shadow mode, constants -------------------------------------------


@pytest.mark.parametrize("existing, winner, gap, expected", RESPECT_PIN_IN_RESOLUTION)
def test_respect_pin_in_resolution(existing, winner, gap, expected):
    assert vc.respect_pin_in_resolution(existing, "n", "e", winner, gap, 0.7, 0.01) == dumps(expected)


@pytest.mark.parametrize("mode, expected", FILTER_SHADOW_MODE)
def test_filter_shadow_mode(mode, expected):
    assert vc.filter_shadow_mode(MESSY, mode) == expected


def test_actions_round_trip_in_canonical_form():
    new, existing = pair_with_gap(0.1)
    actions = vc.resolve_with_candidates(json.dumps(new), "n", json.dumps(UNIT), json.dumps([existing]), DEFAULT,
                                         0.3, 0.85, NOW, 0.01)
    assert vc.filter_shadow_mode(actions, "active") == actions
    assert vc.filter_shadow_mode("[" + SKIP_BELOW + "]", "active") == "[" + SKIP_BELOW + "]"


@pytest.mark.parametrize("actions, fault", FILTER_SHADOW_MODE_READS_ACTIONS_IN_EVERY_MODE)
@pytest.mark.parametrize("mode", ["active", "shadow", "off"])
def test_filter_shadow_mode_reads_actions_in_every_mode(actions, fault, mode):
    with pytest.raises(ValueError) as info:
        vc.filter_shadow_mode(actions, mode)
    assert str(info.value).startswith("invalid actions JSON: " + fault)
    assert POSITION.search(str(info.value))


def test_constants():
    assert vc.contradiction_candidate_cap() == 20 and type(vc.contradiction_candidate_cap()) is int
    assert vc.tie_zone_score_tolerance() == 0.01 and type(vc.tie_zone_score_tolerance()) is float


MEMBERS = ["t", "c", "cf", "i", "cc", "sa", "ea", "e", "n", "tp", "st", "claim", "id", "embedding", "type", "reason",
           "existing_id", "new_id", "similarity", "score_gap", "entity_id", "winner_components", "loser_components",
           *DEFAULT_WEIGHTS, "weighted_total"]
hostile = json_texts(MEMBERS, ["fact", "person", "p", "supersede_existing", "skip_new", "tie_leave_both",
                               "no_contradiction", "existing_pinned", "vellumcrest_remember", "2024-06-01T12:00:00Z"])
PREFIXES = ("invalid claim JSON: ", "invalid weights JSON: ", "invalid claim_a JSON: ", "invalid claim_b JSON: ",
            "invalid new_claim JSON: ", "invalid new_embedding JSON: ", "invalid existing JSON ",
            "invalid candidates JSON: ", "invalid actions JSON: ")


@given(hostile, hostile, hostile, st.integers(I64_MIN, I64_MAX), st.floats())
def test_hostile_inputs_fail_cleanly(a, b, c, now, x):
    valid = json.dumps(claim(e=[{"n": "Bob", "tp": "person"}]))
    outs = [
        value_or_error(vc.compute_score_components, a, now, b),
        value_or_error(vc.resolve_pair, valid, "a", a, "b", now, c),
        value_or_error(vc.detect_contradictions, valid, "n", a, b, x, 1.0),
        value_or_error(vc.resolve_with_candidates, a, "n", "[1,0]", b, c, -1.0, 2.0, now, x),
        value_or_error(vc.resolve_with_candidates, valid, "n", "[1,0]", a, DEFAULT, -1.0, 2.0, now, x),
        value_or_error(vc.filter_shadow_mode, a, "active"),
        vc.respect_pin_in_resolution(a, "n", "e", b, x, x, x),
    ]
    for out in outs:
        assert isinstance(out, str) or str(out).startswith(PREFIXES)
