"""Single-precision rounding and the cosine of single-precision vectors."""
import math
import struct

import numpy as np


def f32(x):
    """The single-precision rounding of one double, as a Python float (OverflowError
    beyond the float range)."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def f32_list(values):
    """Python floats holding exactly the single-precision roundings of `values`."""
    with np.errstate(over="ignore"):  # values beyond the float range round to infinities, as intended
        return np.asarray(values, dtype=np.float64).astype(np.float32).astype(np.float64).tolist()


def sum_in_order(values):
    total = 0.0
    for v in values:
        total += v
    return total


def cosine(a, b):
    """Both vectors rounded to single precision, then dot / (|a| |b|) in double, each
    sum taken in index order; 0.0 for unequal lengths, empty vectors or a zero norm."""
    if len(a) != len(b) or not a:
        return 0.0
    a, b = [f32(x) for x in a], [f32(x) for x in b]
    d = math.sqrt(sum_in_order(x * x for x in a)) * math.sqrt(sum_in_order(y * y for y in b))
    return 0.0 if d == 0 else sum_in_order(x * y for x, y in zip(a, b)) / d
