"""The case tables of tests/test_decision_log.py, with the builders and references written beside them."""
import json
import vellumcrest_core as vc
from testsupport.oracles.json_layout import dumps


COMP_W = {"confidence": 1.0, "corroboration": 1.0, "recency": 0.5, "validation": 0.7, "weighted_total": 0.8}


COMP_L = {"confidence": 0.5, "corroboration": 1.0, "recency": 0.25, "validation": 0.7, "weighted_total": 0.6}


SCORES = {"winner_score": 0.8, "loser_score": 0.6, "winner_components": COMP_W, "loser_components": COMP_L}


OLD_CLAIM = '{"t":"Bob works at ACME","c":"fact","cf":0.8,"i":5,"sa":"agent"}'


SUPERSEDE = {"type": "supersede_existing", "existing_id": "e1", "new_id": "n1", "similarity": 0.6, "score_gap": 0.2,
             "entity_id": "7e50351d7a4c5116", **SCORES}


SKIP = {"type": "skip_new", "reason": "existing_wins", "existing_id": "e2", "new_id": "n1",
        "entity_id": "7e50351d7a4c5116", "similarity": 0.7, **SCORES}


TIE = {**SUPERSEDE, "type": "tie_leave_both", "existing_id": "e3", "score_gap": 0.004}


HOST_SKIP = json.loads(vc.respect_pin_in_resolution('{"t":"x","c":"fact","cf":1,"i":1,"sa":"a","st":"p"}', "n1", "e4",
                                                    "n1", 0.5, 0.6, 0.01))


HOST_SUPERSEDE = json.loads(vc.respect_pin_in_resolution("{}", "n1", "e5", "n1", 0.5, 0.6, 0.01))


def reference_entries(actions, claims, mode, now):
    out = []
    shadow = mode == "shadow"
    for a in actions:
        kind = a["type"]
        if kind == "no_contradiction":
            continue
        e = {"ts": now, "entity_id": a["entity_id"] if a.get("entity_id") is not None else "",
             "new_claim_id": a["new_id"], "existing_claim_id": a["existing_id"],
             "similarity": float(a["similarity"]) if a.get("similarity") is not None else 0.0}
        if kind == "supersede_existing":
            e["action"], e["reason"] = ("shadow" if shadow else kind), "new_wins"
        elif kind == "skip_new":
            e["action"], e["reason"] = ("shadow" if shadow else kind), a["reason"]
        else:
            e["action"], e["reason"] = kind, "tie_below_tolerance"
        for k in ["winner_score", "loser_score", "winner_components", "loser_components"]:
            if a.get(k) is not None:
                e[k] = {c: a[k][c] for c in COMP_W} if k.endswith("components") else a[k]
        if kind == "supersede_existing" and a["existing_id"] in claims:
            e["loser_claim_json"] = claims[a["existing_id"]]
        e["mode"] = mode
        out.append(e)
    return out


def entry(action="supersede_existing", new="n1", existing="e1", loser=OLD_CLAIM, scores=True, **extra):
    e = {"ts": 1, "entity_id": "id", "new_claim_id": new, "existing_claim_id": existing, "similarity": 0.5,
         "action": action, "reason": "new_wins"}
    if scores:
        e.update(SCORES)
    if loser is not None:
        e["loser_claim_json"] = loser
    e["mode"] = "active"
    e.update(extra)
    return dumps(e)


def log(*lines):
    text = ""
    for line in lines:
        text = vc.append_decision_entry(text, line)
    return text


BUILD_MESSAGES = [
    ('[{"type":"supersede"}]', "also bad", "invalid actions JSON: unknown variant `supersede`"),
    ('{"type":"no_contradiction"}', "{}", "invalid actions JSON: invalid type: map, expected a sequence"),
    ('[{"type":"skip_new","existing_id":"e","new_id":"n"}]', "{}", "invalid actions JSON: missing field `reason`"),
    ("[]", '{"e1":{"t":"x"}}', "invalid existing_claims JSON: invalid type: map, expected a string"),
    ("[]", '["e1"]', "invalid existing_claims JSON: invalid type: sequence, expected a map"),
    ("[]", "", "invalid existing_claims JSON: EOF while parsing a value"),
]


APPEND_DECISION_ENTRY = [
    ("", "E\n"),
    ("A\n", "A\nE\n"),
    ("A", "A\nE\n"),
    ("A\r\n", "A\r\nE\n"),
    ("A\n\n", "A\n\nE\n"),
]


FIND_LOSER_CLAIM = [
    ("", None),
    (log(entry()), OLD_CLAIM),
    (log(entry(loser="first"), entry(loser="second")), "second"),  # the newest
    (log(entry(loser="older"), entry(loser="")), "older"),  # an empty loser text does not count
    (log(entry(loser="older"), entry(loser=None)), "older"),
    (log(entry(loser="older"), "garbage {", entry(existing="e2", loser="other")), "older"),
    (log(entry(loser="real"), entry(action="shadow", loser="shadowed")), "real"),
    (log(entry(action="shadow")), None),
    (log(entry(action="skip_new"), entry(action="tie_leave_both")), None),
    (log(entry(loser="no scores", scores=False)), "no scores"),
    (log(entry(new="e1", existing="x", loser="by new id")), None),
    (log(entry(loser="crlf")).replace("\n", "\r\n"), "crlf"),
    (log(entry(loser="a"), '{"ts":1}', entry(loser="b", mode=None)), "a"),  # incomplete entries skipped
    (log(entry(loser='{"t":"quoted \\"x\\""}')), '{"t":"quoted \\"x\\""}'),
]


FIND_DECISION_FOR_PIN = [
    ("n1", "winner", [entry()], 0),
    ("e1", "loser", [entry()], 0),
    ("e1", "winner", [entry()], None),
    ("n1", "loser", [entry()], None),
    ("n1", "Winner", [entry()], None),
    ("e1", "both", [entry()], None),
    ("e1", "", [entry()], None),
    ("e1", "loser", [entry(loser="a"), entry(loser="b")], 1),
    ("e1", "loser", [entry(loser="a"), entry(scores=False)], 0),  # without components: never returned
    ("e1", "loser", [entry(scores=False)], None),
    ("e1", "loser", [entry(), entry(action="shadow")], 0),
    ("e1", "loser", [entry(), "{broken", ""], 0),
    ("e1", "loser", [entry(loser=None, winner_components=None)], None),
]
