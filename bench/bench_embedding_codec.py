"""The embedding codec against numpy + base64 in Python.

    python bench/bench_embedding_codec.py
"""
import base64
import json
import math
import os
import sys

import numpy as np

import vellumcrest_core as vc

sys.path.insert(0, os.path.dirname(__file__))
from harness import measure, report  # noqa: E402

E640 = [math.sin(i * 0.37) for i in range(640)]
E1024 = [math.cos(i * 0.11) for i in range(1024)]


def python_encode(values):
    dtype = "<f2" if len(values) == 640 else "<f4"
    a = np.asarray(values, dtype=np.float32)
    if not np.isfinite(a).all() or (len(values) == 640 and (np.abs(a) > 65504).any()):
        raise ValueError("out of range")
    return base64.b64encode(a.astype(dtype).tobytes()).decode()


def python_decode(text):
    raw = base64.b64decode(text.strip(), validate=True)
    dtype = "<f2" if len(raw) == 1280 else "<f4"
    return np.frombuffer(raw, dtype=dtype).astype(np.float64).tolist()


def main():
    p640, p1024 = vc.encode_embedding_canonical(E640), vc.encode_embedding_canonical(E1024)
    assert p640 == python_encode(E640) and p1024 == python_encode(E1024)
    legacy = json.dumps(E640)
    rows = [
        ("encode_embedding_canonical, 640 dims (binary16)", measure(lambda: vc.encode_embedding_canonical(E640)), None, ""),
        ("  same in Python (numpy + base64)", measure(lambda: python_encode(E640)), None, "comparison"),
        ("decode_embedding_universal, 640 dims (binary16)", measure(lambda: vc.decode_embedding_universal(p640)), None, ""),
        ("  same in Python (base64 + numpy)", measure(lambda: python_decode(p640)), None, "comparison"),
        ("encode_embedding_canonical, 1024 dims (binary32)", measure(lambda: vc.encode_embedding_canonical(E1024)), None, ""),
        ("  same in Python (numpy + base64)", measure(lambda: python_encode(E1024)), None, "comparison"),
        ("decode_embedding_universal, 1024 dims (binary32)", measure(lambda: vc.decode_embedding_universal(p1024)), None, ""),
        ("  same in Python (base64 + numpy)", measure(lambda: python_decode(p1024)), None, "comparison"),
        ("decode_embedding_universal, legacy JSON, 640 numbers", measure(lambda: vc.decode_embedding_universal(legacy)), None, ""),
        ("  same in Python (json.loads + numpy float32)",
         measure(lambda: np.asarray(json.loads(legacy), dtype=np.float32).astype(np.float64).tolist()), None, "comparison"),
    ]
    report(rows)


if __name__ == "__main__":
    main()
