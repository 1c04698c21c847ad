"""Contradiction resolution: score components, pairwise resolution, detection and
resolution actions, shadow mode, the decision log, the feedback log and weight tuning.

Oracles: the case tables of testsupport/cases/contradiction.py, decision_log.py and
feedback_log.py (expected texts and messages written from the rules) and their
reference functions (reference_components, reference_resolve, reference_detect,
reference_actions, reference_entries, reference_rotate, reference_tune, pretty), with
the independent JSON layout writer of the tests.
"""
import json
import math

from testsupport.cases import contradiction as tc
from testsupport.cases import decision_log as td
from testsupport.cases import feedback_log as tf

from testsupport.oracles.json_layout import dumps

from ._tables import failure, labelled, slug
from .cases import Case, agrees, expect

AREA = "contradiction"
TITLE = "Contradiction resolution: scores, detection, resolution actions, decision log, feedback log, weights"
FUNCTIONS = [
    "default_resolution_weights", "compute_score_components", "resolve_pair", "detect_contradictions",
    "respect_pin_in_resolution", "resolve_with_candidates", "filter_shadow_mode", "contradiction_candidate_cap",
    "tie_zone_score_tolerance", "append_decision_entry", "build_decision_log_entries",
    "find_loser_claim_in_decision_log", "find_decision_for_pin", "decision_log_max_lines", "apply_feedback",
    "default_weights_file", "serialize_weights_file", "parse_weights_file", "append_feedback_to_jsonl",
    "read_feedback_jsonl", "rotate_feedback_log", "feedback_to_counterexample", "build_feedback_from_decision",
]

NOW, DAY, DEFAULT, W = tc.NOW, tc.DAY, tc.DEFAULT, tc.DEFAULT_WEIGHTS
I64_MIN, I64_MAX = tc.I64_MIN, tc.I64_MAX
GOOD = tc.GOOD


def score_cases(vc):
    yield Case("default_resolution_weights", label="default",
               oracle=expect("test_contradiction", '{"confidence":0.25,"corroboration":0.15,"recency":0.4,'
                                                   '"validation":0.2}'))
    fn = "compute_score_components"

    def components(c, now=NOW, w=W, label=None, unicode=False):
        return Case(fn, json.dumps(c), now, json.dumps(w), label=label, unicode=unicode,
                    oracle=expect("reference_components", dumps(tc.reference_components(c, now, w))))

    yield components(tc.claim(cf=1.0, cc=1, ea=tc.iso(NOW), sa="vellumcrest_remember"), label="worked-example-one")
    for label, (members, component, expected) in labelled(tc.COMPONENT_EDGES, key=1):
        c = tc.claim(**members)
        assert tc.reference_components(c, NOW, W)[component] == expected
        yield components(c, label=f"{label}-{slug(json.dumps(members), 24)}")
    for label, (ea, unix) in labelled(tc.EXTRACTION_TIMES):
        yield components(tc.claim(ea=ea), (unix if unix is not None else NOW) + 10 * DAY, label=f"ea-{label}",
                         unicode=any(ord(ch) > 127 for ch in ea))
    yield components(tc.claim(ea="0000-01-01T00:00:00-23:59"), I64_MAX, label="now-largest")
    yield components(tc.claim(ea="9999-12-31T23:59:59Z"), I64_MIN, label="now-smallest")
    yield components(tc.claim(cf=0.5, cc=4, ea=tc.iso(NOW - 30 * DAY), sa="fernwick-wiki-compile"),
                     w={"corroboration": 2, "validation": 1e300, "confidence": -3.5, "recency": 0},
                     label="weights-unchanged")
    lifted = json.loads(vc.parse_claim_or_legacy('{"text":"old"}'))
    yield components(lifted, label="lifted-legacy-claim")
    yield failure(vc, fn, ['{"text":"old"}', NOW, DEFAULT], "invalid claim JSON: missing field `t`",
                  label="legacy-claim-not-lifted")
    for label, args, message in [
        ("no-t", ["{}", 0, "[]"], "invalid claim JSON: missing field `t`"),
        ("no-c", ['{"t":"x"}', 0, DEFAULT], "invalid claim JSON: missing field `c`"),
        ("cf-string", [json.dumps(tc.claim(cf="high")), 0, DEFAULT],
         'invalid claim JSON: invalid type: string "high", expected f64'),
        ("st-word", [json.dumps(tc.claim(st="pinned")), 0, DEFAULT], "invalid claim JSON: unknown variant `pinned`"),
        ("not-json", ["plain text", 0, DEFAULT], "invalid claim JSON: expected value"),
        ("weights-no-validation", [GOOD, 0, '{"confidence":0.25,"corroboration":0.15,"recency":0.4}'],
         "invalid weights JSON: missing field `validation`"),
        ("weights-string", [GOOD, 0, DEFAULT.replace("0.4", '"0.4"')],
         'invalid weights JSON: invalid type: string "0.4", expected f64'),
        ("weights-empty", [GOOD, 0, ""], "invalid weights JSON: EOF while parsing a value"),
    ]:
        yield failure(vc, fn, args, message, label=label)
    yield Case(fn, GOOD, 2**63, DEFAULT, label="now-beyond-i64", error=OverflowError)

    fn = "resolve_pair"
    strong, weak = tc.claim(cf=1.0, sa="vellumcrest_remember"), tc.claim(cf=0.2, ea=tc.iso(NOW - 30 * DAY))
    for label, (a, a_id, b, b_id, now, w) in [
        ("identical-first-wins", (tc.claim(), "A", tc.claim(), "B", NOW, W)),
        ("identical-swapped", (tc.claim(), "B", tc.claim(), "A", NOW, W)),
        ("second-wins", (weak, "w", strong, "s", NOW, W)),
        ("first-wins", (strong, "s", weak, "w", NOW, W)),
        ("empty-ids-unicode", (weak, "", strong, "\u00e9", NOW, W)),
        ("extreme-now", (tc.claim(ea="0000-01-01T00:00:00Z"), "a", tc.claim(ea=None), "b", I64_MAX, W)),
        ("negative-weights", (strong, "s", weak, "w", NOW,
                              {"confidence": -1, "corroboration": 0, "recency": -2.5, "validation": 1})),
    ]:
        yield Case(fn, json.dumps(a), a_id, json.dumps(b), b_id, now, json.dumps(w), label=label,
                   oracle=expect("reference_resolve", dumps(tc.reference_resolve(a, a_id, b, b_id, now, w))))
    for label, args, message in [
        ("claim-a-broken", ["{", "a", "{", "b", 0, "{"], "invalid claim_a JSON: EOF while parsing an object"),
        ("claim-b-array", [GOOD, "a", "[]", "b", 0, "nope"], "invalid claim_b JSON: invalid length 0"),
        ("weights-empty-object", [GOOD, "a", GOOD, "b", 0, "{}"], "invalid weights JSON: missing field `confidence`"),
    ]:
        yield failure(vc, fn, args, message, label=label)


person, item = tc.person, tc.item
BOB = tc.claim(e=[person("Bob Smith")])
UNIT, HALF = tc.UNIT, tc.HALF
DETECTIONS = [
    # (label, new claim, new id, new embedding, items, lower, upper)
    ("no-entities", tc.claim(), "n", UNIT, [item("x", UNIT, e=[person("Bob Smith")])], -2.0, 2.0),
    ("same-identifier", BOB, "n", HALF, [item("n", HALF, e=[person("Bob Smith")])], -2.0, 2.0),
    ("band-lower-inclusive", BOB, "n", UNIT, [item("x", HALF, e=[person("Bob Smith")])], 0.5, 0.9),
    ("band-upper-exclusive", BOB, "n", UNIT, [item("x", HALF, e=[person("Bob Smith")])], 0.1, 0.5),
    ("band-just-above", BOB, "n", UNIT, [item("x", HALF, e=[person("Bob Smith")])], math.nextafter(0.5, 1), 0.9),
    ("first-shared-entity", tc.claim(e=[person("Ada"), {"n": "Bob Smith", "tp": "person", "r": "subject"},
                                        person("Cy")]), "n", UNIT,
     [item("x", HALF, e=[person("cy"), person("bob  smith")]), item("y", HALF, e=[person("Dee")]),
      item("z", [], e=[person("Ada")])], 0.3, 0.85),
    ("unequal-lengths", BOB, "n", UNIT, [item("x", [1.0, 0.0], e=[person("Bob Smith")])], 0.0, 1.0),
    ("unequal-lengths-above-zero", BOB, "n", UNIT, [item("x", [1.0, 0.0], e=[person("Bob Smith")])], 1e-300, 1.0),
    ("empty-new-embedding", BOB, "n", [], [item("x", UNIT, e=[person("Bob Smith")])], 0.0, 1.0),
    ("composed-and-decomposed-names", tc.claim(e=[person("Zo\u00eb")]), "n", UNIT,
     [item("x", HALF, e=[person("ZOE\u0308")]), item("y", [0.5, 0.5, 0.5, 0.5], e=[person("zo\u00eb")])], 0.3, 0.85),
    ("no-candidates", BOB, "n", UNIT, [], 0.3, 0.85),
    ("infinite-band", BOB, "n", [3.0, -1.0, 0.25, 2.0], [item("x", [1.0, 1.0, -1.0, 0.5], e=[person("Bob Smith")])],
     -math.inf, math.inf),
]


def detection_cases(vc):
    for label, new, new_id, emb, items, lower, upper in DETECTIONS:
        found = [d for d, _ in tc.reference_detect(new, new_id, emb, items, lower, upper)]
        yield Case("detect_contradictions", json.dumps(new), new_id, json.dumps(emb), json.dumps(items), lower, upper,
                   label=label, unicode="composed" in label, oracle=expect("reference_detect", dumps(found)))
        for tolerance in (0.01, 0.0):
            actions = tc.reference_actions(new, new_id, emb, items, W, lower, upper, NOW, tolerance)
            yield Case("resolve_with_candidates", json.dumps(new), new_id, json.dumps(emb), json.dumps(items),
                       DEFAULT, lower, upper, NOW, tolerance, label=f"{label}-tolerance-{tolerance}",
                       unicode="composed" in label, oracle=expect("reference_actions", dumps(actions)))
    # Pins, the tie zone and its strict boundary, a repeated candidate identifier.
    scenarios = [
        ("pinned-candidate", tc.claim(e=[person("Bob Smith")], cf=1.0, sa="vellumcrest_remember"),
         [item("x", HALF, e=[person("bob smith")], cf=0.0, st="p", ea=None)], 0.01),
        ("repeated-identifier-last-counts", tc.claim(e=[person("Bob Smith")], cf=1.0),
         [item("x", HALF, e=[person("Bob Smith")], cf=0.1), item("x", [0.0, 1.0, 0.0, 0.0], st="p")], 0.01),
        ("exact-tie-tiny-tolerance", BOB, [item("x", HALF, e=[person("Bob Smith")])], 1e-300),
        ("exact-tie-zero-tolerance", BOB, [item("x", HALF, e=[person("Bob Smith")])], 0.0),
    ]
    for gap in (0.005, 0.02, -0.005, 0.0, 0.1, -0.1):
        new, existing = tc.pair_with_gap(gap)
        scenarios.append((f"gap-{gap}", new, [existing], 0.01))
    new, existing = tc.pair_with_gap(0.01)
    [probe] = json.loads(vc.resolve_with_candidates(json.dumps(new), "n", json.dumps(UNIT), json.dumps([existing]),
                                                    DEFAULT, 0.3, 0.85, NOW, 1.0))
    scenarios.append(("tolerance-equal-to-gap", new, [existing], probe["score_gap"]))
    scenarios.append(("tolerance-just-above-gap", new, [existing], math.nextafter(probe["score_gap"], 1)))
    many = [item(f"c{i}", [1.0, i / 25.0, 0.0, 0.0], e=[person("Bob Smith")], cf=i / 25.0) for i in range(25)]
    scenarios.append(("twenty-five-candidates", tc.claim(e=[person("Bob Smith")], cf=0.5), many, 0.01))
    for label, new, items, tolerance in scenarios:
        actions = tc.reference_actions(new, "n", UNIT, items, W, 0.3, 0.85, NOW, tolerance)
        yield Case("resolve_with_candidates", json.dumps(new), "n", json.dumps(UNIT), json.dumps(items), DEFAULT,
                   0.3, 0.85, NOW, tolerance, label=label, oracle=expect("reference_actions", dumps(actions)))
    emb, items_text = json.dumps(UNIT), json.dumps([item("x", UNIT)])
    for function, label, args, message in [
        ("detect_contradictions", "new-claim-empty", ["{}", "n", "x", "x", 0, 1],
         "invalid new_claim JSON: missing field `t`"),
        ("detect_contradictions", "embedding-string", [GOOD, "n", '[1,"2"]', "x", 0, 1],
         'invalid new_embedding JSON: invalid type: string "2", expected f32'),
        ("detect_contradictions", "embedding-map", [GOOD, "n", "{}", "x", 0, 1],
         "invalid new_embedding JSON: invalid type: map, expected a sequence"),
        ("detect_contradictions", "item-no-embedding", [GOOD, "n", emb, '[{"claim":' + GOOD + ',"id":"x"}]', 0, 1],
         "invalid existing JSON (expected array of {claim, id, embedding}): missing field `embedding`"),
        ("detect_contradictions", "item-legacy-claim",
         [GOOD, "n", emb, '[{"claim":{"text":"legacy"},"id":"x","embedding":[]}]', 0, 1],
         "invalid existing JSON (expected array of {claim, id, embedding}): missing field `t`"),
        ("detect_contradictions", "items-map", [GOOD, "n", emb, "{}", 0, 1],
         "invalid existing JSON (expected array of {claim, id, embedding}): invalid type: map, expected a sequence"),
        ("resolve_with_candidates", "new-claim-broken", ["[", "n", "x", "x", "x", 0, 1, 0, 0],
         "invalid new_claim JSON: EOF while parsing a list"),
        ("resolve_with_candidates", "embedding-trailing-comma", [GOOD, "n", "[1,]", "x", "x", 0, 1, 0, 0],
         "invalid new_embedding JSON: trailing comma"),
        ("resolve_with_candidates", "candidate-no-claim", [GOOD, "n", emb, '[{"id":"x"}]', "x", 0, 1, 0, 0],
         "invalid candidates JSON: missing field `claim`"),
        ("resolve_with_candidates", "weights-empty-object", [GOOD, "n", emb, items_text, "{}", 0, 1, 0, 0],
         "invalid weights JSON: missing field `confidence`"),
        ("resolve_with_candidates", "read-before-empty-lists", [GOOD, "n", "[]", "[]", "{}", 0, 1, 0, 0],
         "invalid weights JSON: missing field `confidence`"),
    ]:
        yield failure(vc, function, args, message, label=label)


def action_cases(vc):
    fn = "respect_pin_in_resolution"
    for label, (existing, winner, gap, expected) in labelled(tc.RESPECT_PIN_IN_RESOLUTION, key=1):
        yield Case(fn, existing, "n", "e", winner, gap, 0.7, 0.01, label=f"{label}-{slug(existing, 16)}",
                   oracle=expect("test_contradiction table", dumps(expected)))
    yield Case(fn, "{}", "n", "e", "n", 0.01, 0.7, 0.01, label="gap-equal-to-tolerance",
               oracle=expect("supersede at the tolerance", dumps(
                   {"type": "supersede_existing", "existing_id": "e", "new_id": "n", "similarity": 0.7,
                    "score_gap": 0.01})))
    fn = "filter_shadow_mode"
    for label, (mode, expected) in labelled(tc.FILTER_SHADOW_MODE):
        yield Case(fn, tc.MESSY, mode, label=f"mode-{label}", oracle=expect("test_contradiction table", expected))
    yield Case(fn, "[]", "active", label="empty-active", oracle=expect("empty list", "[]"))
    yield Case(fn, "[" + tc.SKIP_BELOW + "]", "active", label="below-threshold-kept",
               oracle=expect("canonical form", "[" + tc.SKIP_BELOW + "]"))
    for label, (actions, fault) in labelled(tc.FILTER_SHADOW_MODE_READS_ACTIONS_IN_EVERY_MODE, key=1):
        for mode in ("active", "shadow"):
            yield failure(vc, fn, [actions, mode], "invalid actions JSON: " + fault, label=f"{mode}-{label}")
    yield Case("contradiction_candidate_cap", label="value", oracle=expect("test_contradiction", 20))
    yield Case("tie_zone_score_tolerance", label="value", oracle=expect("test_contradiction", 0.01))


def decision_log_cases(vc):
    fn = "build_decision_log_entries"
    acts = [td.SUPERSEDE, td.SKIP, td.TIE, td.HOST_SKIP, td.HOST_SUPERSEDE, {"type": "no_contradiction"},
            {"type": "skip_new", "reason": "below_threshold", "existing_id": "e", "new_id": "n"}]
    for mode in ("active", "shadow", "Shadow", ""):
        for label, actions, claims, now in [
            ("all-kinds", acts, {"e1": td.OLD_CLAIM, "e5": "plain"}, 1700000000),
            ("only-no-contradiction", [{"type": "no_contradiction"}], {}, 0),
            ("none", [], {}, I64_MIN),
            ("loser-not-listed", [td.SUPERSEDE], {"other": td.OLD_CLAIM}, I64_MAX),
        ]:
            expected = dumps(td.reference_entries(actions, claims, mode, now))
            yield Case(fn, json.dumps(actions), "not read", json.dumps(claims), mode, now,
                       label=f"{label}-mode-{mode or 'empty'}",
                       oracle=expect("reference_entries", expected))
    for label, (a, claims, message) in labelled(td.BUILD_MESSAGES, key=2):
        yield failure(vc, fn, [a, "", claims, "active", 0], message, label=label)
    fn = "append_decision_entry"
    for label, (log, expected) in labelled(td.APPEND_DECISION_ENTRY):
        yield Case(fn, log, "E", label=label, oracle=expect("test_decision_log table", expected))
    yield Case(fn, "", '{ "not": "canonical" ,"ts":1}', label="verbatim",
               oracle=expect("verbatim", '{ "not": "canonical" ,"ts":1}\n'))
    yield Case(fn, "x", "not json at all", label="not-json", oracle=expect("verbatim", "x\nnot json at all\n"))
    fn = "find_loser_claim_in_decision_log"
    for label, (text, found) in labelled(td.FIND_LOSER_CLAIM, key=1):
        yield Case(fn, "e1", text, label=label, oracle=expect("test_decision_log table", found))
    fn = "find_decision_for_pin"
    for label, (fact_id, role, lines, index) in labelled(td.FIND_DECISION_FOR_PIN, key=1):
        yield Case(fn, fact_id, role, "\n".join(lines) + "\n", label=f"{label}-{slug(fact_id)}",
                   oracle=expect("test_decision_log table", None if index is None else lines[index]))
    messy = json.loads(td.entry())
    messy = {"extra": [1], **dict(reversed(list(messy.items()))), "reason": None, "similarity": 1}
    canonical = json.loads(td.entry())
    del canonical["reason"]
    canonical["similarity"] = 1.0
    yield Case(fn, "e1", "loser", json.dumps(messy) + "\n", label="canonical-form",
               oracle=expect("test_decision_log", dumps(canonical)))
    yield Case("decision_log_max_lines", label="value", oracle=expect("test_decision_log", 10000))


def feedback_cases(vc):
    fn = "append_feedback_to_jsonl"
    reordered = dict(reversed(list(tf.fb(w=tf.comps(1, 2, 0, 1, 3)).items())))
    reordered["unknown"] = [1, 2]
    canonical = dumps(tf.fb(w=tf.comps(1.0, 2.0, 0.0, 1.0, 3.0)))
    for label, (log, prefix) in labelled(tf.APPEND_WRITES_CANONICAL_FORM):
        yield Case(fn, log, json.dumps(reordered), label=label, oracle=expect("test_feedback_log", prefix + canonical + "\n"))
    for label, (entry, fault) in labelled(tf.BAD_ENTRIES, key=1):
        yield failure(vc, fn, ["log\n", json.dumps(entry)], "invalid feedback entry JSON: " + fault, label=label)
        yield failure(vc, "feedback_to_counterexample", [json.dumps(entry)], "invalid feedback entry JSON: " + fault,
                      label=label)
    fn = "read_feedback_jsonl"
    content = (json.dumps(tf.fb(ts=1)) + "\nthis is garbage\n\n" + json.dumps(tf.fb(ts=4)) + "\n \t\n"
               + "\u3000" + json.dumps(dict(reversed(list(tf.fb(ts=7).items())))) + " \r\n" + '{"ts":8}')

    def warned(got):
        out = json.loads(got)
        return ([e["ts"] for e in out["entries"]] == [1, 4, 7] and len(out["warnings"]) == 2
                and out["warnings"][0].startswith("line 2: expected ")
                and out["warnings"][1].startswith("line 7: missing field `claim_a_id`")
                and got.startswith('{"entries":[' + dumps(tf.fb(ts=1)) + "," + dumps(tf.fb(ts=4)) + ","
                                   + dumps(tf.fb(ts=7)) + '],"warnings":["line 2: '))

    yield Case(fn, content, label="entries-and-warnings", unicode=True, oracle=agrees("test_feedback_log", warned))
    for label, text in labelled(tf.READ_NOTHING):
        yield Case(fn, text, label=f"nothing-{label}", unicode=True,
                   oracle=expect("test_feedback_log", '{"entries":[],"warnings":[]}'))
    for ch in "\x85\xa0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000":
        yield Case(fn, ch + json.dumps(tf.fb(ts=2)) + ch, label=f"white-space-u{ord(ch):04x}", unicode=True,
                   oracle=expect("White_Space trimmed", dumps({"entries": [tf.fb(ts=2)], "warnings": []})))
    fn = "rotate_feedback_log"
    for label, (text, max_lines, expected) in labelled(tf.ROTATE):
        assert tf.reference_rotate(text, max_lines) == expected
        yield Case(fn, text, max_lines, label=f"{label}-max-{max_lines}", oracle=expect("test_feedback_log", expected))
    yield Case(fn, tf.FIVE, I64_MIN, label="max-smallest", oracle=expect("reference_rotate", ""))
    yield Case(fn, tf.FIVE, 2**63, label="max-beyond-i64", error=OverflowError)

    fn = "build_feedback_from_decision"
    decision = json.dumps(tf.DECISION)
    yield Case(fn, decision, "pin_loser", 1700000123, label="pin-loser",
               oracle=expect("test_feedback_log", dumps(tf.fb(ts=1700000123, a="old", b="new"))))
    yield Case(fn, decision, "unpin_winner", 5, label="unpin-winner",
               oracle=expect("test_feedback_log", dumps(tf.fb(ts=5, a="old", b="new", decision="pin_b"))))
    yield Case(fn, json.dumps({**tf.DECISION, "action": "shadow"}), "pin_loser", I64_MIN, label="action-not-examined",
               oracle=expect("test_feedback_log", dumps(tf.fb(ts=I64_MIN, a="old", b="new"))))
    for label, (d, action) in labelled(tf.FEEDBACK_FROM_DECISION_NONE, key=1):
        text = d if isinstance(d, str) else json.dumps(d)
        yield Case(fn, text, action, 0, label=f"none-{label}", oracle=expect("test_feedback_log", None))
    fn = "feedback_to_counterexample"
    for label, (winner, decision_kind, pinned) in labelled(tf.COUNTEREXAMPLE_TABLE):
        expected = "null" if pinned is None else dumps({"formula_winner": tf.WIN, "formula_loser": tf.LOSE,
                                                        "user_pinned": pinned})
        yield Case(fn, json.dumps(tf.fb(winner=winner, decision=decision_kind)),
                   label=f"{label}-{winner}-{slug(decision_kind)}", oracle=expect("test_feedback_log", expected))

    fn = "apply_feedback"
    yield Case(fn, json.dumps(tf.DEFAULT_WEIGHTS), tf.example(), label="worked-example",
               oracle=expect("test_feedback_log",
                             '{"confidence":0.26,"corroboration":0.15,"recency":0.39,"validation":0.2}'))
    for label, (weights, win, lose, pinned, expected) in labelled(tf.TUNING_EDGES, key=3):
        reference = dumps(tf.reference_tune(weights, json.loads(tf.example(win, lose, pinned))))
        yield Case(fn, json.dumps(weights), tf.example(win, lose, pinned), label=label,
                   oracle=agrees("reference_tune and the test_feedback_log table",
                                 lambda got, e=expected, r=reference: got == r and all(
                                     abs(json.loads(got)[k] - v) <= 1e-15 for k, v in e.items())))
    for label, (weights, ex, message) in labelled(tf.TUNING_MESSAGES, key=2):
        yield failure(vc, fn, [weights, ex], message, label=label)

    yield Case("default_weights_file", 1700000000, label="typical",
               oracle=expect("test_feedback_log", dumps(tf.weights_file())))
    for now in (I64_MIN, -1, 0, I64_MAX):
        yield Case("default_weights_file", now, label=f"now-{now}",
                   oracle=expect("test_feedback_log", dumps(tf.weights_file(updated_at=now))))
    for label, f in [("default", tf.weights_file()),
                     ("extremes", tf.weights_file(version=2**32 - 1, updated_at=I64_MIN, feedback_count=2**32 - 1,
                                                  last_tuning_ts=I64_MAX, threshold_lower=-0.0, threshold_upper=1e-7,
                                                  weights={"confidence": 1e300, "corroboration": -2.5e-8,
                                                           "recency": 0.1, "validation": 1.0})),
                     ("version-two", tf.weights_file(version=2))]:
        yield Case("serialize_weights_file", json.dumps(f), label=label, oracle=expect("pretty", tf.pretty(f)))
        if f["version"] == 1:
            yield Case("parse_weights_file", tf.pretty(f), label=label, oracle=expect("compact layout", dumps(f)))
    yield Case("parse_weights_file", json.dumps(tf.weights_file(last_tuning_ts=None, feedback_count=3)),
               label="no-last-tuning-ts", oracle=expect("test_feedback_log", dumps(tf.weights_file(feedback_count=3))))
    yield Case("parse_weights_file", json.dumps(tf.weights_file(version=2)), label="version-two", error=ValueError,
               message="unsupported weights file version: 2 (expected 1)")
    for label, (content, fault) in labelled(tf.WEIGHTS_FILE_MESSAGES, key=1):
        yield failure(vc, "parse_weights_file", [content], "failed to parse weights file: " + fault, label=label)
        yield failure(vc, "serialize_weights_file", [content], "invalid weights file JSON: " + fault, label=label)


def cases(vc):
    yield from score_cases(vc)
    yield from detection_cases(vc)
    yield from action_cases(vc)
    yield from decision_log_cases(vc)
    yield from feedback_cases(vc)
