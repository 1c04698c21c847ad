"""Conversation processing: parse_gemini on a ~1 MB activity export, cluster_facts on
200 facts, segment_sessions on 500 turns, each against the same work in Python.

    python bench/bench_conversation_parsing.py
"""
import datetime
import json
import os
import random
import sys

import numpy as np

import vellumcrest_core as vc

sys.path.insert(0, os.path.dirname(__file__))
from harness import measure, report  # noqa: E402
from testsupport.oracles.consolidation import clusters  # noqa: E402
from testsupport.oracles.gemini import activity_json  # noqa: E402

DIMS = 640


def activity_export(target_bytes=1_000_000):
    rnd = random.Random(5)
    words = "tea coffee porto lisbon train ticket recipe bread flour oven python list sort file read".split()
    items, t, size = [], 1_714_560_000, 2
    while size < target_bytes:
        t += rnd.choice([40, 90, 300, 2400, 86400])
        q = " ".join(rnd.choice(words) for _ in range(rnd.randint(6, 20))) + "?"
        a = " ".join(rnd.choice(words) for _ in range(rnd.randint(40, 120))) + "."
        when = datetime.datetime.fromtimestamp(t, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z"
        item = {"header": "Gemini Apps" if rnd.random() < 0.95 else "Search", "title": "Prompted " + q,
                "time": when, "products": ["Gemini Apps"], "subtitles": [{"name": a}],
                "activityControls": ["Gemini Apps Activity"]}
        items.append(item)
        size += len(json.dumps(item)) + 1
    return json.dumps(items)


def python_parse_gemini(text):
    """The same work in Python: json, datetime for the instants, the reference walk."""
    items = json.loads(text)
    instants = []
    for item in items:
        try:
            dt = datetime.datetime.fromisoformat(item["time"].strip())
            instants.append((int(dt.timestamp()), dt.microsecond * 1000))
        except (KeyError, TypeError, ValueError, AttributeError):
            instants.append(None)
    return json.dumps(activity_json(items, instants), ensure_ascii=False, separators=(",", ":"))


def candidates(n=200):
    rnd = random.Random(9)
    topics = [[rnd.gauss(0, 1) for _ in range(DIMS)] for _ in range(n // 4)]
    out = []
    for i in range(n):
        base = rnd.choice(topics)
        out.append({"id": f"fact-{i}", "text": f"fact number {i}", "embedding": [x + rnd.gauss(0, 0.3) for x in base],
                    "importance": 0.5, "decay_score": rnd.random(), "created_at": 1_700_000_000 + i})
    return json.dumps(out)


def python_cluster(text, threshold, use_numpy):
    """numpy dot products, or the plain-Python reference (testsupport/oracles)."""
    cands = json.loads(text)
    if not use_numpy:
        return json.dumps(clusters(cands, threshold), separators=(",", ":"))
    embs = {id(c): np.asarray(c["embedding"], dtype=np.float32).astype(np.float64) for c in cands}
    norms = {k: float(np.sqrt(e @ e)) for k, e in embs.items()}

    def cos(a, b):
        d = norms[id(a)] * norms[id(b)]
        return 0.0 if d == 0 else float(embs[id(a)] @ embs[id(b)]) / d

    return json.dumps(clusters(cands, threshold, cos), separators=(",", ":"))


def turns(n=500):
    rnd = random.Random(3)
    topics = [np.random.default_rng(k).normal(size=DIMS) for k in range(5)]
    times, embs, t = [], [], 0.0
    for i in range(n):
        t += rnd.choice([30.0, 60.0, 2400.0])
        times.append(t)
        v = topics[(i // 40) % 5] + np.random.default_rng(1000 + i).normal(scale=0.5, size=DIMS)
        embs.append((v / np.linalg.norm(v)).tolist())
    return times, embs


def python_segment(times, embs, gap=1800.0, threshold=0.55):
    sessions = [[0]]
    total = np.array(embs[0])
    centroid = total / max(np.linalg.norm(total), 1e-9)
    for e in range(1, len(times)):
        v = np.asarray(embs[e])
        if times[e] - times[e - 1] > gap or float(v @ centroid) < threshold:
            sessions.append([e])
            total = v.copy()
        else:
            sessions[-1].append(e)
            total = total + v
        centroid = total / max(np.linalg.norm(total), 1e-9)
    return sessions


def main():
    export = activity_export()
    parsed = json.loads(vc.parse_gemini(export))
    assert json.loads(python_parse_gemini(export)) == parsed
    facts = candidates()
    clusters = json.loads(vc.cluster_facts(facts, 0.9))
    assert clusters == json.loads(python_cluster(facts, 0.9, True))
    times, embs = turns()
    note = f"{len(export) / 1e6:.2f} MB, {parsed['records_count']} records, {len(parsed['chunks'])} chunks"
    rows = [
        ("parse_gemini, activity JSON", measure(lambda: vc.parse_gemini(export), repeat=5), None, note),
        ("  same in Python (json + datetime + lists)", measure(lambda: python_parse_gemini(export), repeat=3), None,
         "comparison"),
        ("  json.loads + json.dumps of the export alone", measure(lambda: json.dumps(json.loads(export)), repeat=3),
         None, "lower bound in Python"),
        ("cluster_facts, 200 facts x 640 dims, threshold 0.9", measure(lambda: vc.cluster_facts(facts, 0.9)), None,
         f"{len(clusters)} clusters"),
        ("  same in Python (json + numpy dot products)", measure(lambda: python_cluster(facts, 0.9, True), repeat=3),
         None, "comparison"),
        ("  same in plain Python", measure(lambda: python_cluster(facts, 0.9, False), number=1, repeat=2), None,
         "comparison"),
        ("  json.loads of the candidates alone", measure(lambda: json.loads(facts), repeat=3), None,
         "lower bound in Python"),
        ("segment_sessions, 500 turns x 640 dims", measure(lambda: vc.segment_sessions(times, embs)), None, ""),
        ("  same in Python (numpy)", measure(lambda: python_segment(times, embs), repeat=3), None, "comparison"),
    ]
    report(rows)


if __name__ == "__main__":
    main()
