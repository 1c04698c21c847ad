"""Calls from several threads: the throughput of 1 and 2 threads for the heavy functions,
against hashlib's PBKDF2 (which releases the interpreter lock) and the machine's memory
bound in the same run; and the single-call time of three tiny functions.

    python bench/bench_threads.py                 # the throughput table and the tiny calls
    python bench/bench_threads.py tiny NAME N     # N calls of one tiny function, nothing else

Throughput: each thread makes the same number of calls with fixed inputs; the 2-thread
figure is (2 x calls) / (time until both threads are done), best of the repeats, and
the scaling is that over the 1-thread figure. On a 2-core machine the ceiling is 2.0x.
"Cores busy" is the process's CPU time over the wall time of the 2-thread run: near 2
when both threads compute at once, near 1 when they take turns (or when other work on
the machine leaves only one core free, which the load average printed first shows).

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


def throughput(fn, n_threads, calls, repeat):
    """(calls per second, cores busy on average) of the fastest of `repeat` runs."""
    best = None
    for _ in range(repeat):
        wall, cpu = run_threads(fn, n_threads, calls)
        if best is None or wall < best[0]:
            best = (wall, cpu)
    return n_threads * calls / best[0], best[1] / best[0]


def calls_for(fn, target_seconds=0.25):
    t0 = time.perf_counter()
    fn()
    once = max(time.perf_counter() - t0, 1e-7)
    return max(2, int(target_seconds / once))


def memory_bound(n_threads, repeat):
    """Bytes per second that n_threads threads stream from memory together (numpy sums,
    which release the lock, each over its own 64 MB array)."""
    import numpy as np

    arrays = [np.ones(8 * 1024 * 1024) for _ in range(n_threads)]
    barrier = threading.Barrier(n_threads + 1)

    def one_run():
        done = []

        def work(a):
            barrier.wait()
            for _ in range(4):
                a.sum()
            done.append(time.perf_counter())

        threads = [threading.Thread(target=work, args=(a,)) for a in arrays]
        for t in threads:
            t.start()
        barrier.wait()
        t0 = time.perf_counter()
        for t in threads:
            t.join()
        return n_threads * 4 * arrays[0].nbytes / (max(done) - t0)

    return max(one_run() for _ in range(repeat))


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
    print(f"{'calls':44} {'1 thread':>12} {'2 threads':>12} {'scaling':>8} {'cores busy (2 threads)':>24}")
    for name, fn in heavy_calls():
        fn()
        calls = calls_for(fn)
        one, _ = throughput(fn, 1, calls, repeat=3)
        two, busy = throughput(fn, 2, calls, repeat=3)
        flag = "" if name.startswith("  ") or two >= 1.8 * one else "  BELOW 1.8x"
        print(f"{name:44} {fmt_rate(one):>12} {fmt_rate(two):>12} {two / one:>7.2f}x {busy:>24.2f}{flag}")
    one, two = memory_bound(1, 3), memory_bound(2, 3)
    print(f"{'  memory bound: numpy sum over 64 MB':44} {one / 1e9:>9.1f} GB/s {two / 1e9:>9.1f} GB/s"
          f" {two / one:>7.2f}x")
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
