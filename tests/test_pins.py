"""Pins: the boost of a pin tier, the default configuration, pin intents, the pinned-claim test."""
import json
import re

import pytest
from hypothesis import given, strategies as st

import vellumcrest_core as vc
from testsupport.hostile import json_texts, value_or_error
from testsupport.cases.pins import (
    BAD_CONFIG, BAD_TIER, BOOST, DEFAULT, GROUPS, I64_MAX, I64_MIN, PINNED_TABLE, UTTERANCES, reference_boost,
    reference_intent,
)


def test_default_config():
    assert vc.default_pin_config() == DEFAULT


@pytest.mark.parametrize("tier, now, cfg, expected", BOOST)
def test_boost(tier, now, cfg, expected):
    assert vc.pin_boost(tier, now, cfg) == expected
    assert vc.pin_boost(tier_json=tier, now_unix=now, config_json=cfg) == expected


@given(st.integers(I64_MIN, I64_MAX), st.integers(I64_MIN, I64_MAX), st.integers(0, 2**32 - 1),
       st.floats(allow_nan=False, allow_infinity=False, min_value=-1e6, max_value=1e6))
def test_soft_boost_matches_reference(pinned_at, now, half_life, max_boost):
    cfg = {"soft_half_life_days": half_life, "soft_max_boost": max_boost, "hard_boost": 1.0}
    tier = {"tier": "soft", "pinned_at": pinned_at}
    assert vc.pin_boost(json.dumps(tier), now, json.dumps(cfg)) == reference_boost(tier, now, cfg)


@pytest.mark.parametrize("tier, fault", BAD_TIER)
def test_bad_tier(tier, fault):
    with pytest.raises(ValueError) as info:
        vc.pin_boost(tier, 0, "not even json")  # the tier is read first
    assert str(info.value).startswith("invalid PinTier json: " + fault)
    assert re.search(r" at line \d+ column \d+$", str(info.value))


@pytest.mark.parametrize("cfg, fault", BAD_CONFIG)
def test_bad_config(cfg, fault):
    with pytest.raises(ValueError) as info:
        vc.pin_boost('{"tier":"none"}', 0, cfg)
    assert str(info.value).startswith("invalid PinConfig json: " + fault)
    assert re.search(r" at line \d+ column \d+$", str(info.value))


# ---- pin intents ---------------------------------------------------------------------


@pytest.mark.parametrize("text, kind, phrase", UTTERANCES)
def test_classify_pin_intent(text, kind, phrase):
    expected = None if kind is None else '{"kind":"%s","matched_phrase":"%s"}' % (kind, phrase)
    assert vc.classify_pin_intent(text) == expected == reference_intent(text)


# Characters below U+3000: cased alike in the Unicode versions of Python and ICU.
pieces = st.text(alphabet=st.characters(max_codepoint=0x2FFF, exclude_categories=["Cs"]), max_size=6)


@given(st.lists(st.one_of(st.sampled_from([p for _, ps in GROUPS for p in ps]), pieces), max_size=4)
       .map(lambda parts: " ".join(p.upper() if len(p) % 2 else p for p in parts)))
def test_classify_pin_intent_matches_reference(text):
    assert vc.classify_pin_intent(text) == reference_intent(text)


# ---- pinned claims -------------------------------------------------------------------


@pytest.mark.parametrize("text, pinned", PINNED_TABLE)
def test_pinned_claim_tests_agree(text, pinned):
    assert vc.is_pinned_claim_json(text) is pinned
    assert vc.is_pinned_claim(text) is pinned


@given(json_texts(["tier", "pinned_at", "soft_half_life_days", "soft_max_boost", "hard_boost", "id", "text", "type",
                   "source", "created_at", "pin_status", "t", "c", "cf", "i", "sa", "st"],
                  ["none", "soft", "hard", "pinned", "p", "claim", "user", "fact"]),
       st.integers(I64_MIN, I64_MAX))
def test_hostile_inputs_fail_cleanly(text, now):
    for tier, cfg in [(text, DEFAULT), ('{"tier":"soft","pinned_at":0}', text)]:
        out = value_or_error(vc.pin_boost, tier, now, cfg)
        assert type(out) is float or str(out).startswith(("invalid PinTier json: ", "invalid PinConfig json: "))
    assert vc.is_pinned_claim(text) is vc.is_pinned_claim_json(text)
    intent = vc.classify_pin_intent(text)
    assert intent is None or json.loads(intent)["kind"] in {kind for kind, _ in GROUPS}
