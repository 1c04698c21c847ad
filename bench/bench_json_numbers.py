"""Reading JSON numbers: the calls that are bound by it, side by side with pysimdjson's parse and
orjson.loads of the same bytes, in one run.

    pip install -r bench/requirements.txt
    python bench/bench_json_numbers.py [rounds]

pysimdjson's parse builds its full tape (every number converted, nothing built in Python);
orjson.loads builds the Python objects. The three are timed in alternating batches of about 2 ms,
so a burst of load from other processes hits all of them alike; the table gives each one's best
batch, the ratio of the best batches (the figure the targets are about) and the median ratio of
neighbouring batches. Targets: rerank at most 1.1x pysimdjson's parse of its candidates,
resolve_with_candidates at most 1.2x. The row under rerank reads the same candidates with
find_near_duplicate (ids and embeddings kept, texts skipped, 100 cosines, no match at threshold
2.0): the reader's own share of the call.
"""
import os
import statistics
import sys
import time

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
        ("reader", "  the same bytes read alone (find_near_duplicate)",
         lambda: vc.find_near_duplicate(qemb, RERANK_TEXT, 2.0),
         lambda: simdjson_parse(parser, rerank_bytes), lambda: orjson.loads(rerank_bytes)),
        ("resolve_with_candidates", f"resolve_with_candidates, 20 x 640 ({len(resolve_bytes) // 1024} KiB)",
         lambda: vc.resolve_with_candidates(*RESOLVE_ARGS),
         lambda: simdjson_parse(parser, resolve_bytes), lambda: orjson.loads(resolve_bytes)),
        ("decode_embedding_universal", f"decode_embedding_universal, 640 numbers ({len(embedding_bytes)} B)",
         lambda: vc.decode_embedding_universal(EMBEDDING_TEXT),
         lambda: simdjson_parse(parser, embedding_bytes), lambda: orjson.loads(embedding_bytes)),
    ]


def batch_time(fn, calls):
    t0 = time.perf_counter()
    for _ in range(calls):
        fn()
    return (time.perf_counter() - t0) / calls


def main():
    samples = int(sys.argv[1]) if len(sys.argv) > 1 else 40
    table = rows()
    print(f"load average before: {' '.join(f'{x:.2f}' for x in os.getloadavg())}; {samples} samples of each row")
    print(f"{'call':52} {'ours':>10} {'simdjson':>10} {'orjson':>10} {'ours/simdjson':>14} {'median':>7}"
          f" {'ours/orjson':>12}")
    for key, label, ours, simd, orj in table:
        calls = max(1, int(2e-3 / measure(ours, repeat=3, min_time=0.02)))  # batches of about 2 ms
        times = ([], [], [])
        for _ in range(samples):  # the three alternate, so a burst of load hits all of them alike
            for series, fn in zip(times, (ours, simd, orj)):
                series.append(batch_time(fn, calls))
        best = [min(t) for t in times]
        median = statistics.median(o / s for o, s in zip(times[0], times[1]))
        target = TARGETS.get(key)
        verdict = "" if target is None else f"  target <= {target}: " + ("met" if best[0] / best[1] <= target else
                                                                           "NOT MET")
        print(f"{label:52} {fmt(best[0]):>10} {fmt(best[1]):>10} {fmt(best[2]):>10} {best[0] / best[1]:>14.2f}"
              f" {median:>7.2f} {best[0] / best[2]:>12.2f}{verdict}")
    print(f"load average after: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
