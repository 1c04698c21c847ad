"""The case tables of tests/test_feedback_log.py, with the builders and references written beside them."""
import json
from testsupport.oracles.json_layout import dumps


KEYS = ["confidence", "corroboration", "recency", "validation"]


DEFAULT_WEIGHTS = {"confidence": 0.25, "corroboration": 0.15, "recency": 0.4, "validation": 0.2}


def comps(c, co, r, v, total=0.0):
    return {"confidence": c, "corroboration": co, "recency": r, "validation": v, "weighted_total": total}


WIN = comps(0.5, 1.0, 1.0, 0.7, 0.75)


LOSE = comps(1.0, 1.0, 0.5, 0.7, 0.6)


def fb(ts=1700000000, a="a1", b="b1", winner="b", decision="pin_a", w=WIN, l=LOSE):  # noqa: E741
    return {"ts": ts, "claim_a_id": a, "claim_b_id": b, "formula_winner": winner, "user_decision": decision,
            "winner_components": w, "loser_components": l}


def reference_tune(weights, example):
    if example["user_pinned"] == "both":
        return {k: float(weights[k]) for k in KEYS}
    out = {}
    for k in KEYS:
        d = example["formula_loser"][k] - example["formula_winner"][k]
        d = min(max(d, -1.0), 1.0)
        out[k] = min(max(d * 0.02 + weights[k], 0.05), 0.6)
    s = ((out["confidence"] + out["corroboration"]) + out["recency"]) + out["validation"]
    if s < 0.9 or s > 1.1:
        out = {k: min(max(v * (1.0 / s), 0.05), 0.6) for k, v in out.items()}
    return out


def reference_rotate(content, max_lines):
    if max_lines <= 0:
        return ""
    lines = [x for x in content.split("\n") if x]
    if len(lines) <= max_lines:
        return content
    return "".join(x + "\n" for x in lines[-max_lines:])


def pretty(value, depth=0):
    if isinstance(value, dict):
        inner = ",\n".join("  " * (depth + 1) + json.dumps(k) + ": " + pretty(v, depth + 1) for k, v in value.items())
        return "{\n" + inner + "\n" + "  " * depth + "}"
    return dumps(value)


BAD_ENTRIES = [
    ({k: v for k, v in fb().items() if k != "ts"}, "missing field `ts`"),
    (fb(ts=1.5), "invalid type: floating point `1.5`, expected i64"),
    (fb(winner="c"), "unknown variant `c`, expected `a` or `b`"),
    (fb(decision="pin_loser"), "unknown variant `pin_loser`, expected one of `pin_a`, `pin_b`, `pin_both`, `unpin`"),
    (fb(w={"confidence": 1.0}), "missing field `corroboration`"),
    (fb(l=None), "invalid type: null, expected struct ScoreComponents"),
]


FIVE = "".join(f"e{i}\n" for i in range(1, 6))


DECISION = {"ts": 1, "entity_id": "id", "new_claim_id": "new", "existing_claim_id": "old", "similarity": 0.5,
            "action": "supersede_existing", "reason": "new_wins", "winner_score": 0.75, "loser_score": 0.6,
            "winner_components": WIN, "loser_components": LOSE, "mode": "active"}


def example(win=WIN, lose=LOSE, pinned="loser"):
    return json.dumps({"formula_winner": win, "formula_loser": lose, "user_pinned": pinned})


def weights_file(**members):
    f = {"version": 1, "updated_at": 1700000000, "weights": DEFAULT_WEIGHTS, "threshold_lower": 0.3,
         "threshold_upper": 0.85, "feedback_count": 0, "last_tuning_ts": 0}
    f.update(members)
    return {k: v for k, v in f.items() if v is not None}


APPEND_WRITES_CANONICAL_FORM = [("", ""), ("x\n", "x\n"), ("x", "x\n"), ("x\r\n", "x\r\n")]


READ_NOTHING = ["", "\n", "\n\n\n", " \u2028 \n\t"]


ROTATE = [
    (FIVE, 3, "e3\ne4\ne5\n"),
    (FIVE, 5, FIVE),
    (FIVE, 10, FIVE),
    ("e1\n\ne2\n\n\ne3", 3, "e1\n\ne2\n\n\ne3"),  # unchanged: blank lines and no final line feed kept
    ("e1\n\ne2\n\n\ne3", 2, "e2\ne3\n"),
    ("e1\n  \ne2\n", 2, "  \ne2\n"),  # a line of spaces counts
    (FIVE, 0, ""),
    (FIVE, -1, ""),
    ("", 3, ""),
    (FIVE, 2**63 - 1, FIVE),
]


FEEDBACK_FROM_DECISION_NONE = [
    (DECISION, "pin_winner"),
    (DECISION, "Pin_loser"),
    (DECISION, ""),
    ({k: v for k, v in DECISION.items() if k != "winner_components"}, "pin_loser"),
    ({**DECISION, "loser_components": None}, "pin_loser"),
    ({k: v for k, v in DECISION.items() if k != "mode"}, "pin_loser"),
    ("not json", "pin_loser"),
]


COUNTEREXAMPLE_TABLE = [
    ("a", "pin_b", "loser"), ("a", "pin_both", "both"), ("b", "pin_a", "loser"), ("b", "pin_both", "both"),
    ("a", "pin_a", None), ("a", "unpin", None), ("b", "pin_b", None), ("b", "unpin", None),
]


TUNING_EDGES = [
    # pinning both leaves the weights as they are (written again)
    ({"confidence": 1, "corroboration": -3, "recency": 0.4, "validation": 9}, WIN, LOSE, "both",
     {"confidence": 1.0, "corroboration": -3.0, "recency": 0.4, "validation": 9.0}),
    # sum 2.4 re-normalised to 0.25 each
    ({k: 0.6 for k in KEYS}, WIN, WIN, "loser", {k: 0.25 for k in KEYS}),
    # a weight at 0.6 cannot grow, one at 0.05 cannot shrink
    ({"confidence": 0.6, "corroboration": 0.05, "recency": 0.15, "validation": 0.2},
     comps(0.0, 3.0, 0.5, 0.7), comps(1.0, 1.0, 0.5, 0.7), "loser",
     {"confidence": 0.6, "corroboration": 0.05, "recency": 0.15, "validation": 0.2}),
    # differences beyond 1 count as 1
    (DEFAULT_WEIGHTS, comps(-5.0, 1.0, 1.0, 0.7), comps(5.0, 1.0, 1.0, 0.7), "loser",
     {"confidence": 0.27, "corroboration": 0.15, "recency": 0.4, "validation": 0.2}),
    # a sum below 0.9 is scaled up and clamped again: the result need not sum to 1
    ({"confidence": 0.05, "corroboration": 0.05, "recency": 0.05, "validation": 0.6}, WIN, WIN, "loser",
     {"confidence": 0.0666666666666667, "corroboration": 0.0666666666666667, "recency": 0.0666666666666667,
      "validation": 0.6}),
]


TUNING_MESSAGES = [
    ("{}", "{}", "invalid weights JSON: missing field `confidence`"),
    (json.dumps(DEFAULT_WEIGHTS), "{}", "invalid counterexample JSON: missing field `formula_winner`"),
    (json.dumps(DEFAULT_WEIGHTS), example(pinned="winner"),
     "invalid counterexample JSON: unknown variant `winner`, expected `loser` or `both`"),
    (json.dumps(DEFAULT_WEIGHTS), example(win={"confidence": 1}),
     "invalid counterexample JSON: missing field `corroboration`"),
]


WEIGHTS_FILE_MESSAGES = [
    (json.dumps({k: v for k, v in weights_file().items() if k != "threshold_upper"}),
     "missing field `threshold_upper`"),
    (json.dumps(weights_file(version=-1)), "invalid value: integer `-1`, expected u32"),
    (json.dumps(weights_file(version=1.0)), "invalid type: floating point `1.0`, expected u32"),
    (json.dumps(weights_file(feedback_count=2**32)), "invalid value: integer `4294967296`, expected u32"),
    (json.dumps(weights_file(weights={"confidence": 1})), "missing field `corroboration`"),
    ("", "EOF while parsing a value"),
]
