"""Contradiction resolution and weight tuning, against the json module and the tests' references in Python.

    python bench/bench_contradiction.py
"""
import json
import math
import os
import random
import sys

import vellumcrest_core as vc

sys.path.insert(0, os.path.dirname(__file__))
from harness import measure, report  # noqa: E402
from testsupport.oracles.floats import f32_list  # noqa: E402
from testsupport.cases.contradiction import reference_actions  # noqa: E402

DIMS = 640
NOW = 1717243200  # 2024-06-01T12:00:00Z
WEIGHTS = vc.default_resolution_weights()
rng = random.Random(7)


def unit(v):
    n = math.sqrt(sum(x * x for x in v))
    return [x / n for x in v]


BASE = unit([rng.gauss(0, 1) for _ in range(DIMS)])
NEW_EMB = f32_list(BASE)
PEOPLE = ["Bob Smith", "Ada Lovelace", "Project Aurora", "ACME Ltd", "Leeds office"]


def claim(text, cf, ea, entities, sa="openclaw-plugin", st=None):
    c = {"t": text, "c": "fact", "cf": cf, "i": 6, "sa": sa, "ea": ea,
         "e": [{"n": n, "tp": "person"} for n in entities]}
    if st:
        c["st"] = st
    return c


NEW = claim("Bob Smith now works at Globex in Leeds", 0.9, "2024-06-01T11:00:00Z", ["Bob Smith", "Leeds office"])


def candidate(i):
    # Mix the new embedding with noise: similarities spread over about 0.2 .. 0.95.
    mix = 0.15 + 0.8 * (i / 19)
    emb = unit([mix * b + (1 - mix) * rng.gauss(0, 1) / math.sqrt(DIMS) * 3 for b in BASE])
    day = 1 + i % 28
    entities = [PEOPLE[i % len(PEOPLE)], PEOPLE[(i + 2) % len(PEOPLE)]]
    c = claim(f"Stored memory number {i} about {entities[0]} and {entities[1]}", 0.5 + (i % 5) / 10,
              f"2024-05-{day:02d}T09:30:00+02:00", entities, st="p" if i % 7 == 3 else None)
    return {"claim": c, "id": f"fact-{i:04d}", "embedding": f32_list(emb)}


CANDIDATES = [candidate(i) for i in range(20)]
NEW_JSON, EMB_JSON, CANDIDATES_JSON = json.dumps(NEW), json.dumps(NEW_EMB), json.dumps(CANDIDATES)

COUNTEREXAMPLE = json.dumps({
    "formula_winner": {"confidence": 0.5, "corroboration": 1.0, "recency": 1.0, "validation": 0.7,
                       "weighted_total": 0.79},
    "formula_loser": {"confidence": 1.0, "corroboration": 1.0, "recency": 0.5, "validation": 0.7,
                      "weighted_total": 0.74},
    "user_pinned": "loser",
})


# ---- what a user would otherwise write ------------------------------------------------------

def python_resolve(new_json, new_id, emb_json, candidates_json, weights_json, lower, upper, now, tolerance):
    """json, hashlib and the rules, as the contradiction tests' reference writes them."""
    new, emb, items, w = json.loads(new_json), json.loads(emb_json), json.loads(candidates_json), json.loads(weights_json)
    return json.dumps(reference_actions(new, new_id, emb, items, w, lower, upper, now, tolerance), separators=(",", ":"))


def python_apply_feedback(weights_json, example_json):
    w, x = json.loads(weights_json), json.loads(example_json)
    keys = ["confidence", "corroboration", "recency", "validation"]
    if x["user_pinned"] == "both":
        return json.dumps({k: float(w[k]) for k in keys}, separators=(",", ":"))
    out = {}
    for k in keys:
        d = min(max(x["formula_loser"][k] - x["formula_winner"][k], -1.0), 1.0)
        out[k] = min(max(d * 0.02 + w[k], 0.05), 0.6)
    s = sum(out.values())
    if s < 0.9 or s > 1.1:
        out = {k: min(max(v * (1.0 / s), 0.05), 0.6) for k, v in out.items()}
    return json.dumps(out, separators=(",", ":"))


def main():
    args = (NEW_JSON, "new-fact", EMB_JSON, CANDIDATES_JSON, WEIGHTS, 0.3, 0.85, NOW, 0.01)
    ours, theirs = json.loads(vc.resolve_with_candidates(*args)), json.loads(python_resolve(*args))
    assert [(a["type"], a["existing_id"]) for a in ours] == [(a["type"], a["existing_id"]) for a in theirs]
    kinds = sorted({a["type"] + "/" + a.get("reason", "") for a in ours})
    assert len(ours) >= 5, kinds
    assert vc.apply_feedback(WEIGHTS, COUNTEREXAMPLE) == python_apply_feedback(WEIGHTS, COUNTEREXAMPLE)
    note = f"{len(ours)} actions: " + ", ".join(kinds)
    rows = [
        (f"resolve_with_candidates, 20 candidates x {DIMS} dims ({len(CANDIDATES_JSON) // 1024} KiB)",
         measure(lambda: vc.resolve_with_candidates(*args)), 1e-3, note),
        ("  same in Python (json + hashlib + the tests' reference)", measure(lambda: python_resolve(*args)), None,
         "comparison"),
        ("  json.loads of the candidates alone", measure(lambda: json.loads(CANDIDATES_JSON)), None, "comparison"),
        ("detect_contradictions, same input",
         measure(lambda: vc.detect_contradictions(NEW_JSON, "new-fact", EMB_JSON, CANDIDATES_JSON, 0.3, 0.85)),
         None, ""),
        ("apply_feedback", measure(lambda: vc.apply_feedback(WEIGHTS, COUNTEREXAMPLE)), 5e-6, ""),
        ("  same in Python (json module)", measure(lambda: python_apply_feedback(WEIGHTS, COUNTEREXAMPLE)), None,
         "comparison"),
    ]
    report(rows)


if __name__ == "__main__":
    main()
