"""The correctly rounded ln, cos and exp (reached through the test-only probe module)
against MPFR, on samples of the arguments the module meets: the Box-Muller inputs of
the LSH hyperplanes, BM25's idf, the soft pin's decay, and doubles of every
magnitude. bench/check_cr_math.sh runs the same comparison on 10^7 arguments per range."""
import math
import random
import struct

import pytest

from testsupport.oracles import cr_math

N = 20000


def bits(x):
    return struct.pack("<d", x)


def same(a, b):
    return (math.isnan(a) and math.isnan(b)) or bits(a) == bits(b)


def unit(rng):
    return (rng.getrandbits(32) + 1.0) / 4294967297.0


def any_double(rng, lo_exp, hi_exp, signed=False):
    """A double with a random fraction and a biased exponent 1023 + [lo_exp, hi_exp] (-1023: subnormal)."""
    x = struct.unpack("<d", struct.pack("<Q", (rng.randint(1023 + lo_exp, 1023 + hi_exp) << 52) | rng.getrandbits(52)))[0]
    return -x if signed and rng.getrandbits(1) else x


def bm25_argument(rng):
    n = float(rng.randint(1, 100000))
    d = float(rng.randint(1, int(n)))
    return (n - d + 0.5) / (d + 0.5) + 1.0


def pin_decay(rng):
    return (rng.randint(1, 2 * 10**9) / 86400.0 * -0.6931471805599453) / rng.randint(1, 3650)


SAMPLES = {
    "ln": [("box-muller", unit), ("bm25", bm25_argument), ("every-magnitude", lambda r: any_double(r, -1023, 1023)),
           ("near-1", lambda r: 1.0 + r.uniform(-(2**-8), 2**-7))],
    "cos": [("box-muller", lambda r: unit(r) * 6.283185307179586),
            ("up-to-2^30", lambda r: any_double(r, -30, 30, signed=True))],
    "exp": [("pin-decay", pin_decay), ("whole-range", lambda r: r.uniform(-746.0, 710.0)),
            ("near-zero", lambda r: any_double(r, -60, 0, signed=True))],
}


@pytest.mark.parametrize("name, label, draw", [(n, lbl, d) for n, rows in SAMPLES.items() for lbl, d in rows])
def test_sample_matches_mpfr(probe, name, label, draw):
    rng = random.Random(f"{name}-{label}")
    ours, reference = getattr(probe, f"cr_{name}"), getattr(cr_math, name)
    wrong = [x for x in (draw(rng) for _ in range(N)) if not same(ours(x), reference(x))]
    assert wrong == [], [x.hex() for x in wrong[:5]]


@pytest.mark.parametrize("name, x", [
    # Exact and limit cases.
    ("ln", 1.0), ("ln", 0.0), ("ln", -0.0), ("ln", -1.0), ("ln", math.inf), ("ln", math.nan), ("ln", 5e-324),
    ("ln", 1.7976931348623157e308), ("ln", 1 + 2**-52), ("ln", 1 - 2**-53),
    ("cos", 0.0), ("cos", -0.0), ("cos", math.inf), ("cos", math.nan), ("cos", 2**-27), ("cos", 1.5707963267948966),
    ("cos", 1e22), ("cos", 1.7976931348623157e308), ("cos", 2.0**20), ("cos", -(2.0**20) - 0.5),
    ("exp", 0.0), ("exp", math.inf), ("exp", -math.inf), ("exp", math.nan), ("exp", 709.782712893384),
    ("exp", 709.7827128933841), ("exp", -745.1332191019411), ("exp", -745.1332191019412), ("exp", -708.5),
    # Values a hair from a rounding boundary: exp((2i+1) 2^-53) lies (2i+1)^2 2^-55 ulp
    # from one; the others are the closest of a 10^7-argument run.
    ("exp", 2**-53), ("exp", -(2**-54)), ("exp", 3 * 2**-53), ("exp", -3 * 2**-54),
    ("exp", float.fromhex("-0x1.b2f56dd9dacd8p+0")), ("exp", float.fromhex("-0x1.b9788a3ac1dd4p-21")),
    ("ln", float.fromhex("0x1.a9f0fabe560fp-4")), ("ln", float.fromhex("0x1.736350071566bp-314")),
    ("ln", float.fromhex("0x1.07f744a275dd2p+1")), ("ln", float.fromhex("0x1.ffffffffffffep-1")),
    ("cos", float.fromhex("0x1.1b5efab3bf437p+2")), ("cos", float.fromhex("0x1.4bfc4d81485cap+790")),
    ("cos", float.fromhex("0x1.d3b4611424b72p+10")),
    # glibc's log rounds this one the other way (-0.06593437966412531).
    ("ln", 0.9361922955289035),
])
def test_edges_and_hard_cases(probe, name, x):
    assert same(getattr(probe, f"cr_{name}")(x), getattr(cr_math, name)(x))


def test_the_batch_forms_match_one_at_a_time(probe):
    rng = random.Random(7)
    values = [unit(rng) for _ in range(999)] + [0.0, -1.0, 5e-324, math.inf, math.nan, 1e300, 1.0]
    rng.shuffle(values)
    assert all(same(a, probe.cr_ln(x)) for a, x in zip(probe.cr_ln_many(values), values))
    angles = [v * 6.283185307179586 if math.isfinite(v) and v > 0 else v for v in values]
    assert all(same(a, probe.cr_cos(x)) for a, x in zip(probe.cr_cos_many(angles), angles))
