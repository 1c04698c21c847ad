"""The decision log: entries from resolution actions, JSON Lines appending, newest-first searches."""
import json
import re

import pytest
from hypothesis import given, strategies as st

import vellumcrest_core as vc
from testsupport.hostile import json_texts, value_or_error
from testsupport.oracles.json_layout import dumps
from testsupport.cases.decision_log import (
    APPEND_DECISION_ENTRY, BUILD_MESSAGES, COMP_W, FIND_DECISION_FOR_PIN, FIND_LOSER_CLAIM, HOST_SKIP, HOST_SUPERSEDE,
    OLD_CLAIM, SKIP, SUPERSEDE, TIE, entry, log, reference_entries,
)

POSITION = re.compile(r" at line \d+ column \d+$")


def build(actions, claims=None, mode="active", now=1700000000):
    return vc.build_decision_log_entries(json.dumps(actions), "not read", json.dumps(claims or {}), mode, now)


# ---- building entries ------------------------------------------------------------------

def test_only_no_contradiction_gives_no_entries():
    assert build([{"type": "no_contradiction"}, {"type": "no_contradiction"}]) == "[]"
    assert build([]) == "[]"


def test_entries_in_action_order():
    actions = [SUPERSEDE, {"type": "no_contradiction"}, SKIP, TIE, HOST_SKIP, HOST_SUPERSEDE]
    claims = {"e1": OLD_CLAIM, "e2": "unused", "e5": ""}
    text = build(actions, claims, now=-5)
    assert text == dumps(reference_entries(actions, claims, "active", -5))
    entries = json.loads(text)
    assert [e["action"] for e in entries] == ["supersede_existing", "skip_new", "tie_leave_both", "skip_new",
                                              "supersede_existing"]
    assert [e["reason"] for e in entries] == ["new_wins", "existing_wins", "tie_below_tolerance", "existing_pinned",
                                              "new_wins"]
    assert entries[0]["loser_claim_json"] == OLD_CLAIM
    assert list(entries[0]) == ["ts", "entity_id", "new_claim_id", "existing_claim_id", "similarity", "action",
                                "reason", "winner_score", "loser_score", "winner_components", "loser_components",
                                "loser_claim_json", "mode"]
    # A host-driven skip carries no entity, similarity or scores.
    assert entries[3] == {"ts": -5, "entity_id": "", "new_claim_id": "n1", "existing_claim_id": "e4",
                          "similarity": 0.0, "action": "skip_new", "reason": "existing_pinned", "mode": "active"}
    assert entries[4]["loser_claim_json"] == ""  # listed, even as an empty text


def test_supersession_without_its_claim_listed():
    [entry] = json.loads(build([SUPERSEDE], {"other": OLD_CLAIM}))
    assert "loser_claim_json" not in entry


@pytest.mark.parametrize(
    "mode, actions",
    [
        ("shadow", ["shadow", "shadow", "tie_leave_both"]),
        ("Shadow", ["supersede_existing", "skip_new", "tie_leave_both"]),
        ("off", ["supersede_existing", "skip_new", "tie_leave_both"]),
        ("", ["supersede_existing", "skip_new", "tie_leave_both"]),
    ],
)
def test_shadow_mode(mode, actions):
    entries = json.loads(build([SUPERSEDE, SKIP, TIE], {"e1": OLD_CLAIM}, mode))
    assert [e["action"] for e in entries] == actions
    assert [e["mode"] for e in entries] == [mode] * 3
    assert entries[0]["loser_claim_json"] == OLD_CLAIM


def test_below_threshold_reason_is_logged():
    [entry] = json.loads(build([{"type": "skip_new", "reason": "below_threshold", "existing_id": "e",
                                 "new_id": "n"}]))
    assert entry["reason"] == "below_threshold"


components = st.fixed_dictionaries({k: st.floats(-2, 2) for k in COMP_W})
maybe = lambda s: st.none() | s  # noqa: E731
actions = st.lists(st.one_of(
    st.fixed_dictionaries({"type": st.just("no_contradiction")}),
    st.fixed_dictionaries(
        {"type": st.sampled_from(["supersede_existing", "tie_leave_both"]), "existing_id": st.sampled_from("abc"),
         "new_id": st.text(max_size=3), "similarity": st.floats(-1, 1), "score_gap": st.floats(-1, 1)},
        optional={"entity_id": maybe(st.text(max_size=3)), "winner_score": maybe(st.floats(-2, 2)),
                  "loser_score": maybe(st.floats(-2, 2)), "winner_components": maybe(components),
                  "loser_components": maybe(components)}),
    st.fixed_dictionaries(
        {"type": st.just("skip_new"), "reason": st.sampled_from(["existing_pinned", "existing_wins",
                                                                 "below_threshold"]),
         "existing_id": st.sampled_from("abc"), "new_id": st.text(max_size=3)},
        optional={"entity_id": maybe(st.text(max_size=3)), "similarity": maybe(st.floats(-1, 1)),
                  "winner_score": maybe(st.floats(-2, 2)), "loser_components": maybe(components)}),
), max_size=5)


@given(actions, st.dictionaries(st.sampled_from("abcd"), st.text(max_size=8)),
       st.sampled_from(["active", "shadow", "x"]), st.integers(-(2**63), 2**63 - 1))
def test_entries_match_reference(acts, claims, mode, now):
    assert build(acts, claims, mode, now) == dumps(reference_entries(acts, claims, mode, now))


@pytest.mark.parametrize("acts, claims, message", BUILD_MESSAGES)
def test_build_messages(acts, claims, message):
    with pytest.raises(ValueError) as info:
        vc.build_decision_log_entries(acts, "", claims, "active", 0)
    assert str(info.value).startswith(message)
    assert POSITION.search(str(info.value))


# ---- appending -------------------------------------------------------------------------

@pytest.mark.parametrize("log, expected", APPEND_DECISION_ENTRY)
def test_append_decision_entry(log, expected):
    assert vc.append_decision_entry(log, "E") == expected


def test_append_is_verbatim():
    entry = '{ "not": "canonical" ,"ts":1}'
    assert vc.append_decision_entry("", entry) == entry + "\n"
    assert vc.append_decision_entry("x", "not json at all") == "x\nnot json at all\n"


# ---- searching -------------------------------------------------------------------------


@pytest.mark.parametrize("text, found", FIND_LOSER_CLAIM)
def test_find_loser_claim(text, found):
    assert vc.find_loser_claim_in_decision_log("e1", text) == found


def test_non_json_lines_appended_are_skipped_later():
    text = log(entry(loser="kept"), "plain text line")
    assert vc.find_loser_claim_in_decision_log("e1", text) == "kept"


@pytest.mark.parametrize("fact_id, role, lines, expected", FIND_DECISION_FOR_PIN)
def test_find_decision_for_pin(fact_id, role, lines, expected):
    text = "\n".join(lines) + "\n"
    got = vc.find_decision_for_pin(fact_id, role, text)
    assert got == (None if expected is None else lines[expected])


def test_find_decision_for_pin_writes_the_canonical_form():
    messy = json.loads(entry())
    messy = {"extra": [1], **dict(reversed(list(messy.items()))), "reason": None, "similarity": 1}
    got = vc.find_decision_for_pin("e1", "loser", json.dumps(messy) + "\n")
    canonical = json.loads(entry())
    del canonical["reason"]
    canonical["similarity"] = 1.0
    assert got == dumps(canonical)


def test_supersession_without_components_keeps_its_loser():
    actions = [HOST_SUPERSEDE]
    entries = json.loads(build(actions, {"e5": OLD_CLAIM}))
    text = log(*(dumps(e) for e in entries))
    assert vc.find_decision_for_pin("e5", "loser", text) is None
    assert vc.find_loser_claim_in_decision_log("e5", text) == OLD_CLAIM


def test_max_lines():
    assert vc.decision_log_max_lines() == 10000


LOG_MEMBERS = ["ts", "entity_id", "new_claim_id", "existing_claim_id", "similarity", "action", "reason",
               "winner_score", "loser_score", "winner_components", "loser_components", "loser_claim_json", "mode",
               "type", "existing_id", "new_id", "score_gap", "confidence", "corroboration", "recency", "validation",
               "weighted_total", "e1", "n1"]
hostile = json_texts(LOG_MEMBERS, ["supersede_existing", "skip_new", "tie_leave_both", "no_contradiction",
                                   "existing_wins", "shadow", "e1", "n1"])


@given(hostile, hostile, st.lists(hostile, max_size=4), st.sampled_from(["e1", "n1", ""]),
       st.sampled_from(["winner", "loser"]))
def test_hostile_inputs_fail_cleanly(actions, claims, lines, fact_id, role):
    out = value_or_error(vc.build_decision_log_entries, actions, "not read", claims, "active", 0)
    assert isinstance(out, str) or str(out).startswith(("invalid actions JSON: ", "invalid existing_claims JSON: "))
    text = "\n".join(lines)
    loser = vc.find_loser_claim_in_decision_log(fact_id, text)
    assert loser is None or loser != ""
    found = vc.find_decision_for_pin(fact_id, role, text)
    assert found is None or json.loads(found)["action"] == "supersede_existing"
