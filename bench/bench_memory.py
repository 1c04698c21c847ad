"""The memory model: compact claims and pin intents, against the tests' references in Python.

    python bench/bench_memory.py
"""
import json
import os
import sys

import vellumcrest_core as vc

sys.path.insert(0, os.path.dirname(__file__))
from harness import measure, report  # noqa: E402

from testsupport.cases.claim import reference_claim  # noqa: E402
from testsupport.cases.pins import reference_intent  # noqa: E402

TEXT = ("Bob Smith prefers green tea over coffee in the morning and asked that the team order it for the "
        "Leeds office; he mentioned this twice during the planning call for Project Aurora last week.")[:200]
TEXT = TEXT + "x" * (200 - len(TEXT.encode()))
CLAIM = json.dumps({
    "t": TEXT, "c": "pref", "cf": 0.9, "i": 7, "sa": "openclaw-plugin", "ea": "2024-05-01T10:00:00Z",
    "e": [{"n": "Bob Smith", "tp": "person", "r": "subject"}, {"n": "Project Aurora", "tp": "project"}],
}, separators=(",", ":"))
UTTERANCE = ("Okay so about the quarterly planning: we agreed to move the review to Thursday afternoon and to "
             "keep the budget as it was. Oh, and please remember this for next time, it matters a lot to me!").ljust(200, "!")

CALM = ("Okay so about the quarterly planning: we agreed to move the review to Thursday afternoon and to keep "
        "the budget as it was. Nothing else changed, and the team seemed happy with the new schedule overall.")[:200]
CATEGORIES = {"fact", "pref", "dec", "epi", "goal", "ctx", "sum", "rule", "ent", "dig"}


def python_canonicalize(text):
    """What a user would otherwise write: json.loads, the checks, then the omissions and the
    compact layout (the reference of the claim tests)."""
    c = json.loads(text)
    for k in ("t", "c", "cf", "i", "sa"):
        if k not in c:
            raise ValueError(f"missing field `{k}`")
    if c["c"] not in CATEGORIES or not isinstance(c["i"], int) or not 0 <= c["i"] <= 255:
        raise ValueError("invalid claim")
    return reference_claim(c)


def main():
    assert vc.canonicalize_claim(CLAIM) == python_canonicalize(CLAIM)
    assert vc.classify_pin_intent(UTTERANCE) == reference_intent(UTTERANCE)
    assert len(UTTERANCE) == len(CALM) == 200 and vc.classify_pin_intent(CALM) is None
    rows = [
        ("canonicalize_claim, 2 entities, 200-byte text", measure(lambda: vc.canonicalize_claim(CLAIM)), 10e-6, ""),
        ("parse_claim_or_legacy, same claim", measure(lambda: vc.parse_claim_or_legacy(CLAIM)), 10e-6, ""),
        ("  same in Python (the tests' reference)", measure(lambda: python_canonicalize(CLAIM)), None, "comparison"),
        ("parse_claim_or_legacy, 200-byte plain-text blob", measure(lambda: vc.parse_claim_or_legacy(TEXT)), None, ""),
        ("classify_pin_intent, 200-char utterance", measure(lambda: vc.classify_pin_intent(UTTERANCE)), 10e-6, ""),
        ("  same in Python (str.lower + in)", measure(lambda: reference_intent(UTTERANCE)), None, "comparison"),
        ("classify_pin_intent, 200 chars, no phrase (all 31 tried)", measure(lambda: vc.classify_pin_intent(CALM)),
         10e-6, ""),
        ("deterministic_entity_id('Bob Smith')", measure(lambda: vc.deterministic_entity_id("Bob Smith")), None, ""),
    ]
    report(rows)


if __name__ == "__main__":
    main()
