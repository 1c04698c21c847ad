"""The case tables of tests/test_contradiction.py, with the builders and references written beside them."""
import calendar
import datetime
import json
import math
from testsupport.oracles.floats import cosine
from testsupport.oracles.text import entity_id as reference_entity_id
from testsupport.oracles.times import unix_seconds as reference_timestamp


DAY = 86400


NOW = calendar.timegm((2024, 6, 1, 12, 0, 0))


I64_MIN, I64_MAX = -(2**63), 2**63 - 1


DEFAULT_WEIGHTS = {"confidence": 0.25, "corroboration": 0.15, "recency": 0.4, "validation": 0.2}


DEFAULT = json.dumps(DEFAULT_WEIGHTS)


def iso(unix, sep="T", offset="Z"):
    return datetime.datetime.fromtimestamp(unix, datetime.timezone.utc).strftime(f"%Y-%m-%d{sep}%H:%M:%S") + offset


def claim(**members):
    c = {"t": "Bob works at ACME", "c": "fact", "cf": 0.8, "i": 5, "sa": "agent", "ea": iso(NOW)}
    c.update(members)
    return {k: v for k, v in c.items() if v is not None}


def reference_components(c, now, w):
    conf = float(c["cf"])
    if conf < 0.0:
        conf = 0.0
    if conf > 1.0:
        conf = 1.0
    corr = min(math.sqrt(float(c.get("cc", 1) or 1)), 3.0)
    ts = reference_timestamp(c.get("ea"))
    if ts is None:
        age = 10000.0
    else:
        age = max(float(max(I64_MIN, min(I64_MAX, now - ts))) / 86400.0, 0.0)
    rec = 1.0 / (age / 30.0 + 1.0)
    sa = c["sa"]
    val = 1.0 if sa == "vellumcrest_remember" else 0.95 if sa.startswith("fernwick-wiki-compile") else 0.7
    total = ((w["confidence"] * conf + w["corroboration"] * corr) + w["recency"] * rec) + w["validation"] * val
    return {"confidence": conf, "corroboration": corr, "recency": rec, "validation": val, "weighted_total": total}


def reference_resolve(a, a_id, b, b_id, now, w):
    ca, cb = reference_components(a, now, w), reference_components(b, now, w)
    a_wins = ca["weighted_total"] >= cb["weighted_total"]
    (wid, win), (lid, lose) = ((a_id, ca), (b_id, cb)) if a_wins else ((b_id, cb), (a_id, ca))
    return {"winner_id": wid, "loser_id": lid, "winner_score": win["weighted_total"],
            "loser_score": lose["weighted_total"], "score_delta": win["weighted_total"] - lose["weighted_total"],
            "winner_components": win, "loser_components": lose}


def reference_detect(new, new_id, new_emb, items, lower, upper):
    """(detection record, item index) pairs."""
    if not new.get("e"):
        return []
    new_ids = [reference_entity_id(e["n"]) for e in new["e"]]
    out = []
    for index, item in enumerate(items):
        if not item["embedding"] or item["id"] == new_id:
            continue
        ids = [reference_entity_id(e["n"]) for e in item["claim"].get("e", [])]
        shared = next((x for x in new_ids if x in ids), None)
        if shared is None:
            continue
        sim = cosine(new_emb, item["embedding"])
        if lower <= sim < upper:
            found = {"claim_a_id": new_id, "claim_b_id": item["id"], "entity_id": shared, "similarity": sim}
            out.append((found, index))
    return out


def reference_actions(new, new_id, new_emb, items, w, lower, upper, now, tolerance):
    if not new_emb or not items:
        return []
    by_id = {item["id"]: item for item in items}  # the last item of an identifier
    actions = []
    for found, _ in reference_detect(new, new_id, new_emb, items, lower, upper):
        item = by_id[found["claim_b_id"]]
        head = {"existing_id": item["id"], "new_id": new_id}
        if item["claim"].get("st") == "p":
            actions.append({"type": "skip_new", "reason": "existing_pinned", **head,
                            "entity_id": found["entity_id"], "similarity": found["similarity"]})
            continue
        o = reference_resolve(new, new_id, item["claim"], item["id"], now, w)
        scores = {k: o[k] for k in ["winner_score", "loser_score", "winner_components", "loser_components"]}
        if o["winner_id"] != new_id:
            actions.append({"type": "skip_new", "reason": "existing_wins", **head, "entity_id": found["entity_id"],
                            "similarity": found["similarity"], **scores})
        else:
            kind = "tie_leave_both" if tolerance > abs(o["score_delta"]) else "supersede_existing"
            actions.append({"type": kind, **head, "similarity": found["similarity"], "score_gap": o["score_delta"],
                            "entity_id": found["entity_id"], **scores})
    return actions


GOOD = json.dumps(claim())


def person(name):
    return {"n": name, "tp": "person"}


def item(id, emb, **members):
    return {"claim": claim(**members), "id": id, "embedding": emb}


UNIT = [1.0, 0.0, 0.0, 0.0]


HALF = [1.0, 1.0, 1.0, 1.0]  # cosine with UNIT exactly 0.5


def pair_with_gap(gap):
    """A new claim and an existing one whose default-weight scores differ by about `gap` (new minus existing)."""
    base = 0.6
    return claim(e=[person("Bob Smith")], cf=base + gap / 0.25), item("x", HALF, e=[person("Bob Smith")], cf=base)


PINNED_V1 = json.dumps({"id": "m1", "text": "t", "type": "claim", "source": "user",
                        "created_at": "2024-05-01T10:00:00Z", "pin_status": "pinned"})


SKIP_BELOW = '{"type":"skip_new","reason":"below_threshold","existing_id":"e","new_id":"n"}'


MESSY = ('[{"new_id":"n","score_gap":0.25,"type":"supersede_existing","existing_id":"e","similarity":1,'
         '"entity_id":null,"extra":[1,2],"winner_score":0.5},'
         '{"similarity":0.5,"new_id":"n","existing_id":"e","reason":"below_threshold","type":"skip_new"},'
         '{"type":"no_contradiction","existing_id":"ignored"}]')


CANONICAL = ('[{"type":"supersede_existing","existing_id":"e","new_id":"n","similarity":1.0,"score_gap":0.25,'
             '"winner_score":0.5},'
             '{"type":"skip_new","reason":"below_threshold","existing_id":"e","new_id":"n","similarity":0.5},'
             '{"type":"no_contradiction"}]')


COMPONENT_EDGES = [
    ({"cf": 1.4}, "confidence", 1.0),
    ({"cf": -0.2}, "confidence", 0.0),
    ({"cf": 0.55}, "confidence", 0.55),
    ({"cc": None}, "corroboration", 1.0),
    ({"cc": 0}, "corroboration", 1.0),
    ({"cc": 4}, "corroboration", 2.0),
    ({"cc": 9}, "corroboration", 3.0),
    ({"cc": 100}, "corroboration", 3.0),
    ({"cc": 2**32 - 1}, "corroboration", 3.0),
    ({"ea": iso(NOW)}, "recency", 1.0),
    ({"ea": iso(NOW - 30 * DAY)}, "recency", 0.5),
    ({"ea": iso(NOW + DAY)}, "recency", 1.0),  # the future counts as age 0
    ({"ea": iso(NOW - 90 * DAY)}, "recency", 0.25),
    ({"ea": None}, "recency", 1.0 / (10000.0 / 30.0 + 1.0)),
    ({"ea": "2024-05-01"}, "recency", 1.0 / (10000.0 / 30.0 + 1.0)),  # no time, no offset
    ({"ea": "2024-06-01T12:00:00"}, "recency", 1.0 / (10000.0 / 30.0 + 1.0)),  # no offset
    ({"ea": "yesterday"}, "recency", 1.0 / (10000.0 / 30.0 + 1.0)),
    ({"sa": "vellumcrest_remember"}, "validation", 1.0),
    ({"sa": "Vellumcrest_remember"}, "validation", 0.7),
    ({"sa": "vellumcrest_remember "}, "validation", 0.7),
    ({"sa": "fernwick-wiki-compile"}, "validation", 0.95),
    ({"sa": "fernwick-wiki-compile/batch-7"}, "validation", 0.95),
    ({"sa": "fernwick-wiki"}, "validation", 0.7),
    ({"sa": "Fernwick-wiki-compile"}, "validation", 0.7),
    ({"sa": "unknown"}, "validation", 0.7),
    ({"sa": ""}, "validation", 0.7),
]


EXTRACTION_TIMES = [
    ("2024-06-01T12:00:00Z", NOW),
    ("2024-06-01t12:00:00z", NOW),
    ("2024-06-01 12:00:00Z", NOW),
    ("2024-06-01T12:00:00.999999999999Z", NOW),  # the fraction is ignored
    ("2024-06-01T14:00:00+02:00", NOW),  # +02:00 is two hours earlier in UTC than Z
    ("2024-06-01T06:30:00-05:30", NOW),
    ("2024-06-01T12:00:00+00:00", NOW),
    ("2024-06-01T12:00:00-00:00", NOW),
    ("2016-12-31T23:59:60Z", calendar.timegm((2016, 12, 31, 23, 59, 59))),  # leap second
    ("2024-02-29T00:00:00Z", calendar.timegm((2024, 2, 29, 0, 0, 0))),
    ("0000-01-01T00:00:00Z", -62167219200),
    ("9999-12-31T23:59:59Z", 253402300799),
    # not RFC 3339 date-times
    ("2023-02-29T00:00:00Z", None),
    ("1900-02-29T00:00:00Z", None),
    ("2024-13-01T00:00:00Z", None),
    ("2024-04-31T00:00:00Z", None),
    ("2024-06-01T24:00:00Z", None),
    ("2024-06-01T12:60:00Z", None),
    ("2024-06-01T12:00:61Z", None),
    ("2024-06-01T12:00:00.Z", None),
    ("2024-06-01T12:00:00+24:00", None),
    ("2024-06-01T12:00:00+0200", None),
    ("2024-06-01T12:00:00+02", None),
    ("2024-06-01T12:00Z", None),
    ("2024-06-01_12:00:00Z", None),
    ("2024-6-01T12:00:00Z", None),
    ("+2024-06-01T12:00:00Z", None),
    ("2024-06-01T12:00:00Z ", None),
    (" 2024-06-01T12:00:00Z", None),
    ("2024-06-01T12:00:00ZZ", None),
    ("２０２４-06-01T12:00:00Z", None),  # fullwidth digits are not digits here
    ("", None),
]


RESPECT_PIN_IN_RESOLUTION = [
    (PINNED_V1, "n", 0.5, {"type": "skip_new", "reason": "existing_pinned", "existing_id": "e", "new_id": "n"}),
    (json.dumps(claim(st="p")), "n", 0.5,
     {"type": "skip_new", "reason": "existing_pinned", "existing_id": "e", "new_id": "n"}),
    (json.dumps(claim(st="p")), "e", 0.0,
     {"type": "skip_new", "reason": "existing_pinned", "existing_id": "e", "new_id": "n"}),
    (GOOD, "e", 0.5, {"type": "skip_new", "reason": "existing_wins", "existing_id": "e", "new_id": "n"}),
    ("not json", "e", 0.5, {"type": "skip_new", "reason": "existing_wins", "existing_id": "e", "new_id": "n"}),
    (GOOD, "n", -0.002,
     {"type": "tie_leave_both", "existing_id": "e", "new_id": "n", "similarity": 0.7, "score_gap": -0.002}),
    ("not json", "someone else", 0.01,
     {"type": "supersede_existing", "existing_id": "e", "new_id": "n", "similarity": 0.7, "score_gap": 0.01}),
    (GOOD, "E", -0.5,
     {"type": "supersede_existing", "existing_id": "e", "new_id": "n", "similarity": 0.7, "score_gap": -0.5}),
]


FILTER_SHADOW_MODE = [("active", CANONICAL), ("Active", "[]"), ("shadow", "[]"), ("off", "[]"),
                      ("", "[]"), (" active", "[]")]


FILTER_SHADOW_MODE_READS_ACTIONS_IN_EVERY_MODE = [
    ('[{"type":"merge"}]',
     "unknown variant `merge`, expected one of `no_contradiction`, `supersede_existing`, `skip_new`, "
     "`tie_leave_both`"),
    ('[{"existing_id":"e"}]', "missing field `type`"),
    ('[{"type":"supersede_existing","existing_id":"e","new_id":"n","similarity":0.5}]',
     "missing field `score_gap`"),
    ('[{"type":"skip_new","existing_id":"e","new_id":"n"}]', "missing field `reason`"),
    ('[{"type":"skip_new","reason":"existing_lost","existing_id":"e","new_id":"n"}]',
     "unknown variant `existing_lost`, expected one of `existing_pinned`, `existing_wins`, `below_threshold`"),
    ('[{"type":"tie_leave_both","existing_id":"e","new_id":"n","similarity":0.5,"score_gap":"0"}]',
     'invalid type: string "0", expected f64'),
    ('[{"type":"no_contradiction","type":"skip_new"}]', "duplicate field `type`"),
    ('[{"type":7}]', "invalid type: integer `7`, expected variant identifier"),
    ('["skip_new"]', 'invalid type: string "skip_new", expected internally tagged enum ResolutionAction'),
    ('{"type":"no_contradiction"}', "invalid type: map, expected a sequence"),
]
