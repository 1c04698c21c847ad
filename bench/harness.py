"""Tiny benchmark harness: best-of-N timing of a callable, printed as a table row.

Importing it also puts the repository root on the import path, so that a benchmark can
import the test-support package (`from testsupport.oracles.text import tokens`, the case
tables of testsupport/cases/) whether it runs from the repository root or from bench/.
"""
import os
import platform
import sys
import time

_ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
if _ROOT not in sys.path:
    sys.path.append(_ROOT)


def measure(fn, *, number=None, repeat=5, min_time=0.2):
    """Seconds per call: the best of `repeat` runs of `number` calls each."""
    if number is None:
        number = 1
        while True:
            t0 = time.perf_counter()
            for _ in range(number):
                fn()
            if time.perf_counter() - t0 >= min_time / 5:
                break
            number *= 2
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        for _ in range(number):
            fn()
        best = min(best, (time.perf_counter() - t0) / number)
    return best


def fmt(seconds):
    if seconds >= 1e-3:
        return f"{seconds * 1e3:.3f} ms"
    return f"{seconds * 1e6:.3f} us"


def report(rows):
    """rows: (name, seconds, target_seconds or None, note)."""
    print(f"machine: {platform.machine()} {platform.processor() or ''} python {platform.python_version()}")
    print(f"{'benchmark':58} {'per call':>12} {'target':>12}  note")
    for name, secs, target, note in rows:
        t = fmt(target) if target else "-"
        flag = "" if not target or secs <= target else "  OVER TARGET"
        print(f"{name:58} {fmt(secs):>12} {t:>12}  {note}{flag}")
