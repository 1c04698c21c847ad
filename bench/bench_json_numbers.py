"""Reading JSON numbers: the calls that are bound by it, side by side with pysimdjson's parse and
orjson.loads of the same bytes, in one run.

    pip install -r bench/requirements.txt
    python bench/bench_json_numbers.py [rounds]

pysimdjson's parse builds its full tape (every number converted, nothing built in Python);
orjson.loads builds the Python objects. Each round times every row (best of 5 runs) one after the
other, so a burst of load from other processes hits a whole round rather than one row; the ratios
are taken within a round and reported as the minimum and median over the rounds. Targets: rerank
at most 1.1x pysimdjson's parse of its candidates, resolve_with_candidates at most 1.2x.
"""
import os
import statistics
import sys

import orjson
import simdjson

import vellumcrest_core as vc

sys.path.insert(0, os.path.dirname(__file__))
import bench_contradiction as contradiction  # noqa: E402
import bench_retrieval as retrieval  # noqa: E402
from harness import fmt, measure  # noqa: E402

RERANK_TEXT = retrieval.CANDIDATES
RESOLVE_ARGS = (contradiction.NEW_JSON, "new-fact", contradiction.EMB_JSON, contradiction.CANDIDATES_JSON,
                contradiction.WEIGHTS, 0.3, 0.85, contradiction.NOW, 0.01)
RESOLVE_TEXT = contradiction.CANDIDATES_JSON
EMBEDDING_TEXT = contradiction.EMB_JSON  # 640 single-precision values as JSON numbers
TARGETS = {"rerank": 1.1, "resolve_with_candidates": 1.2}


def simdjson_parse(parser, data):
    parser.parse(data)  # the proxy is dropped at once, so the parser can be used again


def rows():
    parser = simdjson.Parser()
    rerank_bytes, resolve_bytes, embedding_bytes = (t.encode() for t in (RERANK_TEXT, RESOLVE_TEXT, EMBEDDING_TEXT))
    query, qemb = retrieval.QUERY, retrieval.QEMB
    return [
        ("rerank", f"rerank, 100 x 640 ({len(rerank_bytes) / 1e6:.2f} MB)",
         lambda: vc.rerank(query, qemb, RERANK_TEXT, 100),
         lambda: simdjson_parse(parser, rerank_bytes), lambda: orjson.loads(rerank_bytes)),
        ("resolve_with_candidates", f"resolve_with_candidates, 20 x 640 ({len(resolve_bytes) // 1024} KiB)",
         lambda: vc.resolve_with_candidates(*RESOLVE_ARGS),
         lambda: simdjson_parse(parser, resolve_bytes), lambda: orjson.loads(resolve_bytes)),
        ("decode_embedding_universal", f"decode_embedding_universal, 640 numbers ({len(embedding_bytes)} B)",
         lambda: vc.decode_embedding_universal(EMBEDDING_TEXT),
         lambda: simdjson_parse(parser, embedding_bytes), lambda: orjson.loads(embedding_bytes)),
    ]


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    table = rows()
    times = {key: ([], [], []) for key, *_ in table}
    for _ in range(rounds):
        for key, _, ours, simd, orj in table:
            for series, fn in zip(times[key], (ours, simd, orj)):
                series.append(measure(fn, repeat=5, min_time=0.05))
    print(f"load average: {' '.join(f'{x:.2f}' for x in os.getloadavg())}; {rounds} rounds")
    print(f"{'call':52} {'ours':>10} {'simdjson':>10} {'orjson':>10} {'ours/simdjson':>22} {'ours/orjson':>12}")
    for key, label, *_ in table:
        ours, simd, orj = times[key]
        ratios = [o / s for o, s in zip(ours, simd)]
        ratio_text = f"{min(ratios):.2f} / {statistics.median(ratios):.2f}"
        target = TARGETS.get(key)
        verdict = "" if target is None else (f"  target {target}: " +
                                             ("met" if statistics.median(ratios) <= target else "NOT MET"))
        print(f"{label:52} {fmt(min(ours)):>10} {fmt(min(simd)):>10} {fmt(min(orj)):>10} "
              f"{ratio_text + ' (min/med)':>22} {min(o / j for o, j in zip(ours, orj)):>12.2f}{verdict}")


if __name__ == "__main__":
    main()
