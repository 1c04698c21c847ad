"""Calls from several threads: the throughput of 1 and 2 threads for the heavy functions,
against hashlib's PBKDF2 (which releases the interpreter lock) and the machine's memory
bound in the same run; and the single-call time of three tiny functions.

    python bench/bench_threads.py                 # the throughput table and the tiny calls
    python bench/bench_threads.py tiny NAME N     # N calls of one tiny function, nothing else

Throughput: each thread makes the same number of calls with fixed inputs; the 2-thread
figure is (2 x calls) / (time until both threads are done). Runs of 1 and 2 threads
alternate, five of each; the scaling is the median (and range) of the five ratios of
a 2-thread run to the 1-thread run beside it, the rates are the best runs. On a 2-core
machine the ceiling is 2.0x. "Cores busy" is the process's CPU time over the wall time
of the 2-thread runs (median): near 2 when both threads compute at once, near 1 when
they take turns or when other work leaves only one core free (the load average
printed first shows how busy the machine was).

The tiny mode is for instruction counts, which are stable on a busy machine: the
difference of two callgrind runs divided by the difference in calls is the cost of
one call through the interpreter, e.g.

    valgrind --tool=callgrind --callgrind-out-file=/dev/null python bench/bench_threads.py tiny source_weight 0
    valgrind --tool=callgrind --callgrind-out-file=/dev/null python bench/bench_threads.py tiny source_weight 20000
"""
import hashlib
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))

import vellumcrest_core as vc  # noqa: E402

KEY = bytes(range(32))
PHRASE = "legal winner thank year wave sausage worth useful legal winner thank yellow"

# The tiny functions: (function, arguments).
TINY = {
    "compute_auth_key_hash": (vc.compute_auth_key_hash, (KEY,)),
    "source_weight": (vc.source_weight, ("user-inferred",)),
    "default_resolution_weights": (vc.default_resolution_weights, ()),
}


def heavy_calls():
    """(name, callable) with fixed inputs, the same as the area benchmarks use."""
    import numpy as np  # noqa: F401  (the area benchmarks import it; keep the same process shape)

    from bench_conversation_parsing import activity_export, candidates
    from bench_fact import DEDUP, EMB, OWNER, SEED, TEXT
    from bench_fact import KEY as FACT_KEY
    from bench_retrieval import CANDIDATES, FACTS, QEMB, QUERY
    from bench_retrieval import KEY as RETRIEVAL_KEY

    hasher = vc.LshHasher(SEED, 640)
    export = activity_export()
    cluster_input = candidates()
    salt = b"mnemonic" + PHRASE.encode()
    return [
        ("derive_keys_from_mnemonic (12 words)", lambda: vc.derive_keys_from_mnemonic(PHRASE)),
        ("LshHasher(seed, 640)", lambda: vc.LshHasher(SEED, 640)),
        ("prepare_fact, 640 dims, 200-byte text",
         lambda: vc.prepare_fact(TEXT, FACT_KEY, DEDUP, hasher, EMB, 8.0, "auto_extraction", OWNER, "agent-1")),
        ("rerank, 100 x 640", lambda: vc.rerank(QUERY, QEMB, CANDIDATES, 100)),
        ("decrypt_and_rerank, 100 facts", lambda: vc.decrypt_and_rerank(FACTS, QUERY, QEMB, RETRIEVAL_KEY, 100)),
        (f"parse_gemini, {len(export) / 1e6:.2f} MB", lambda: vc.parse_gemini(export)),
        ("cluster_facts, 200 x 640", lambda: vc.cluster_facts(cluster_input, 0.9)),
        ("  hashlib.pbkdf2_hmac sha512, 2048 rounds", lambda: hashlib.pbkdf2_hmac("sha512", PHRASE.encode(), salt, 2048)),
    ]


def run_threads(fn, n_threads, calls):
    """(seconds until n_threads threads have each made `calls` calls, started together;
    the process's CPU seconds in that time)."""
    barrier = threading.Barrier(n_threads + 1)
    done = []

    def work():
        barrier.wait()
        for _ in range(calls):
            fn()
        done.append(time.perf_counter())

    threads = [threading.Thread(target=work) for _ in range(n_threads)]
    for t in threads:
        t.start()
    barrier.wait()
    c0, t0 = time.process_time(), time.perf_counter()
    for t in threads:
        t.join()
    return max(done) - t0, time.process_time() - c0


def paired(run, pairs):
    """Runs of 1 and of 2 threads, side by side so that a change of load on the machine
    hits both alike (the order alternates): (best rate of 1 thread, best rate of 2
    threads, the ratio of each pair sorted, cores busy in each 2-thread run).
    `run(n_threads)` returns (work done per second, CPU seconds per wall second)."""
    ones, twos, ratios, busy = [], [], [], []
    for i in range(pairs):
        if i % 2:
            two, b = run(2)
            one, _ = run(1)
        else:
            one, _ = run(1)
            two, b = run(2)
        ones.append(one)
        twos.append(two)
        ratios.append(two / one)
        busy.append(b)
    return max(ones), max(twos), sorted(ratios), busy


def call_rate(fn, calls):
    def run(n_threads):
        wall, cpu = run_threads(fn, n_threads, calls)
        return n_threads * calls / wall, cpu / wall

    return run


PAIRS = 5


def calls_for(fn, target_seconds=0.3):
    t0 = time.perf_counter()
    fn()
    once = max(time.perf_counter() - t0, 1e-7)
    return max(2, int(target_seconds / once))


def memory_rate():
    """Bytes per second that n threads stream from memory together (numpy sums, which
    release the lock, each over its own 64 MB array)."""
    import numpy as np

    arrays = [np.ones(8 * 1024 * 1024) for _ in range(2)]

    def run(n_threads):
        barrier = threading.Barrier(n_threads + 1)
        done = []

        def work(a):
            barrier.wait()
            for _ in range(4):
                a.sum()
            done.append(time.perf_counter())

        threads = [threading.Thread(target=work, args=(a,)) for a in arrays[:n_threads]]
        for t in threads:
            t.start()
        barrier.wait()
        c0, t0 = time.process_time(), time.perf_counter()
        for t in threads:
            t.join()
        wall = max(done) - t0
        return n_threads * 4 * arrays[0].nbytes / wall, (time.process_time() - c0) / wall

    return run


def single_call(fn):
    from harness import measure

    return measure(fn, repeat=7)


def fmt_rate(r):
    return f"{r:,.0f}/s" if r >= 100 else f"{r:.1f}/s"


def main():
    import platform

    load = os.getloadavg()
    print(f"machine: {platform.machine()} python {platform.python_version()}, {os.cpu_count()} CPUs, "
          f"load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")
    print(f"{'calls':44} {'1 thread':>10} {'2 threads':>10} {'scaling: median (range)':>24} {'cores busy':>11}")
    rows = [(name, call_rate(fn, calls_for(fn))) for name, fn in heavy_calls()]
    rows.append(("  memory bound: numpy sum over 64 MB", memory_rate()))
    for name, run in rows:
        one, two, ratios, busy = paired(run, PAIRS)
        median = ratios[len(ratios) // 2]
        flag = "" if name.startswith("  ") or median >= 1.8 else "  BELOW 1.8x"
        rate = (lambda r: f"{r / 1e9:.1f} GB/s") if "memory" in name else fmt_rate
        print(f"{name:44} {rate(one):>10} {rate(two):>10} {median:>9.2f}x ({ratios[0]:.2f}-{ratios[-1]:.2f}x)"
              f" {sorted(busy)[len(busy) // 2]:>11.2f}{flag}")
    print()
    print(f"{'single call':44} {'time':>12}")
    for name, (fn, args) in TINY.items():
        secs = single_call(lambda: fn(*args))
        print(f"{name:44} {secs * 1e9:>9.1f} ns")
    print(f"load average at the end: {os.getloadavg()[0]:.2f}")


def tiny(name, n):
    fn, args = TINY[name]
    fn(*args)
    for _ in range(n):
        fn(*args)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "tiny":
        tiny(sys.argv[2], int(sys.argv[3]))
    else:
        main()
