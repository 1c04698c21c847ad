"""Reading JSON numbers: every value against Python's own (correctly rounded) float parsing, and
every fault description as the reader gave it before its one-pass number path.

Doubles are seen exactly through serialize_weights_file, which reads six double fields and writes
them back with the shortest digits that read back to the same double. Single-precision lists are
seen through decode_embedding_universal's legacy JSON form (each number read as a double, then
rounded to single precision; an integer literal is rounded once, directly)."""
import json
import math
import pathlib
import random
import re
import struct
from decimal import Decimal

import numpy as np
import pytest

import vellumcrest_core as vc
from testsupport.oracles.floats import f32_list

CASES = json.loads((pathlib.Path(__file__).parent / "json_number_cases.json").read_text())
WEIGHTS = ('{"version": 1, "updated_at": 5, "weights": {"confidence": %s, "corroboration": %s, "recency": %s, '
           '"validation": %s}, "threshold_lower": %s, "threshold_upper": %s, "feedback_count": 0}')
WEIGHT_KEYS = ("confidence", "corroboration", "recency", "validation")
INTEGER = re.compile(r"-?(0|[1-9][0-9]*)")


def same(a, b):
    return a == b and math.copysign(1.0, a) == math.copysign(1.0, b)


def python_double(literal):
    """The double a literal reads as: Python's float(); a value too small is a zero of the literal's sign."""
    return float(literal)


def int_to_f32(n):
    """The single-precision value nearest to the integer n, ties to even (one rounding)."""
    if n == 0:
        return 0.0
    sign, n = (-1.0 if n < 0 else 1.0), abs(n)
    shift = n.bit_length() - 24
    if shift <= 0:
        return sign * float(n)
    q, r = divmod(n, 1 << shift)
    half = 1 << (shift - 1)
    if r > half or (r == half and q & 1):
        q += 1
    return sign * float(q << shift)


def python_single(literal):
    """What a single-precision list element reads as."""
    if INTEGER.fullmatch(literal) and -(2**63) <= int(literal) < 2**64 and literal != "-0":
        return int_to_f32(int(literal))
    return f32_list([float(literal)])[0]


# ---- literals ----------------------------------------------------------------------------


def digits(rng, n):
    return "".join(rng.choice("0123456789") for _ in range(n))


def random_literal(rng):
    kind = rng.randrange(10)
    if kind == 0:  # any finite double, shortest form
        while True:
            x = struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]
            if math.isfinite(x):
                return repr(x)
    if kind == 1:  # an embedding component: a single-precision value widened, 16 to 18 digits
        return repr(float(np.float32(rng.gauss(0, 0.05))))
    if kind == 2:  # a plain fraction
        return repr(rng.uniform(-1, 1))
    if kind == 3:  # 17 to 20 significant digits, long fractions and leading zeros
        lead = rng.choice(["0.", "0.0", "0.000", "", "1", "12"])
        body = str(rng.randint(1, 9)) + digits(rng, rng.randint(16, 19))
        if lead.startswith("0."):
            text = lead + body
        elif lead == "":
            text = body[:1] + "." + body[1:]
        else:
            text = lead + "." + body
        return ("-" if rng.random() < 0.5 else "") + text
    if kind == 4:  # halfway between two neighbouring doubles, exactly, then nudged in the last digit
        x = abs(struct.unpack("<d", struct.pack("<Q", rng.getrandbits(63)))[0])
        if not math.isfinite(x) or x == 0:
            x = 1.0
        mid = (Decimal(x) + Decimal(math.nextafter(x, math.inf))) / 2
        text = format(mid, "e")
        if rng.random() < 0.5:
            mantissa, exp = text.split("e")
            cut = rng.randint(17, 21)
            mantissa = mantissa[: cut + 1] if len(mantissa) > cut + 1 else mantissa
            last = int(mantissa[-1])
            mantissa = mantissa[:-1] + str((last + rng.choice([1, 9])) % 10)
            text = mantissa + "e" + exp
        return ("-" if rng.random() < 0.3 else "") + text.replace("e+", "e")
    if kind == 5:  # subnormals and the edge of underflow
        bits = rng.getrandbits(52) | (rng.randrange(2) << 63)
        x = struct.unpack("<d", struct.pack("<Q", bits))[0]
        return rng.choice([repr(x), format(x, ".20e"), f"{rng.randint(1, 99)}e-{rng.randint(320, 345)}"])
    if kind == 6:  # exponent extremes, up and down, some out of range
        return (("-" if rng.random() < 0.5 else "") + str(rng.randint(1, 9)) + "." + digits(rng, rng.randint(1, 18)) +
                rng.choice("eE") + rng.choice(["", "+"]) + str(rng.randint(290, 330)))
    if kind == 7:  # integers: i64, u64 and beyond
        n = rng.choice([rng.getrandbits(rng.randint(1, 64)), rng.getrandbits(rng.randint(64, 90)), rng.randint(0, 100)])
        return ("-" if rng.random() < 0.5 else "") + str(n)
    # any grammar: integer part, fraction, exponent with a sign, in either case
    text = rng.choice(["0", str(rng.randint(1, 9)) + digits(rng, rng.randint(0, 24))])
    if rng.random() < 0.7:
        text += "." + digits(rng, rng.randint(1, 25))
    if rng.random() < 0.5:
        text += rng.choice("eE") + rng.choice(["", "+", "-"]) + digits(rng, rng.randint(1, 3))
    return ("-" if rng.random() < 0.5 else "") + text


ADVERSARIAL = [
    "0", "-0", "0.0", "-0.0", "0e0", "-0e-0", "0.000e999999999", "-0.0e-999999999", "1", "-1", "1.0", "1e0",
    "9007199254740992", "9007199254740993", "9007199254740993.0", "9007199254740995", "-9007199254740993.0",
    "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
    "18446744073709551615", "18446744073709551616", "123456789012345678901234567890",
    "0.1", "0.2", "0.3", "0.1000000000000000055511151231257827", "0.10000000000000000555", "3.141592653589793",
    "1.00000000000000011102230246251565404236316680908203125", "1.00000000000000011102230246251565404236316680908203126",
    "1.00000000000000011102230246251565404236316680908203124", "1.0000000000000002220446049250313080847263336181640625",
    "2.2250738585072011e-308", "2.2250738585072012e-308", "2.2250738585072014e-308", "2.225073858507201136e-308",
    "4.9406564584124654e-324", "5e-324", "3e-324", "2.4703282292062328e-324", "2.4703282292062327e-324",
    "2.47032822920623272088e-324", "-2.4703282292062328e-324", "1e-323", "1e-400", "-1e-400", "1e-99999",
    "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623158079e308", "1.797693134862315807e308",
    "1.7976931348623159e308", "-1.7976931348623159e308", "1e308", "1e309", "1e99999", "-1e99999",
    "123456789012345678e-10", "1234567890123456789e-10", "12345678901234567890e-10", "0.00000000000000000001",
    "7.038531e-26", "0.0001234567890123456789", "0.012345678901234567", "-0.0033692787401378155",
    "1e22", "1e23", "1e-22", "1e-23", "9007199254740993e-22", "9007199254740993e22", "4503599627370497.5",
    "8.98846567431158e307", "3.4028234663852886e38", "3.4028235677973366e38", "3.4028235677973367e38", "1e39",
    "1.401298464324817e-45", "7.006492321624085e-46", "7.006492321624086e-46", "1e-46", "16777217", "16777217.0",
    "33554435", "9223372036854775807.0", "1E5", "1e+5", "1E-5", "0.5E+0", "5e-1",
]


def literals(count, seed):
    rng = random.Random(seed)
    return ADVERSARIAL + [random_literal(rng) for _ in range(count)]


LITERALS = literals(100_000, 20261213)
JSON_NUMBER = re.compile(r"-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?")
assert all(JSON_NUMBER.fullmatch(x) for x in LITERALS)


def test_the_literals_cover_what_matters():
    """The random literals reach every region the reader treats apart."""
    values = [python_double(x) for x in LITERALS]
    assert sum(1 for x in LITERALS if len(re.sub(r"[^0-9]", "", x.split("e")[0].split("E")[0]).lstrip("0")) > 19) > 5000
    assert sum(1 for v in values if v != 0 and abs(v) < 2.2250738585072014e-308) > 2000  # subnormals
    assert sum(1 for v in values if math.isinf(v)) > 1000  # too large for a double
    assert sum(1 for x, v in zip(LITERALS, values) if v == 0 and re.search("[1-9]", x.split("e")[0])) > 500


def test_doubles_match_python():
    finite = [x for x in LITERALS if math.isfinite(python_double(x))]
    for k in range(0, len(finite), 6):
        batch = (finite[k:k + 6] + ["0.5"] * 6)[:6]
        out = json.loads(vc.serialize_weights_file(WEIGHTS % tuple(batch)))
        got = [out["weights"][key] for key in WEIGHT_KEYS] + [out["threshold_lower"], out["threshold_upper"]]
        for literal, value in zip(batch, got):
            assert same(value, python_double(literal)), literal


def test_doubles_too_large_are_refused_where_they_end():
    large = [x for x in LITERALS if math.isinf(python_double(x))]
    for literal in large[:3000]:
        text = WEIGHTS % ("0.5", "0.5", literal, "0.5", "0.5", "0.5")
        column = text.index(literal) + len(literal)
        with pytest.raises(ValueError) as e:
            vc.serialize_weights_file(text)
        assert str(e.value) == f"invalid weights file JSON: number out of range at line 1 column {column}", literal


def test_single_precision_lists_match_python():
    finite = [x for x in LITERALS if math.isfinite(python_double(x))]
    for k in range(0, len(finite), 640):
        chunk = finite[k:k + 640]
        got = vc.decode_embedding_universal("[" + ", ".join(chunk) + "]")
        assert len(got) == len(chunk)
        for literal, value in zip(chunk, got):
            want = python_single(literal)
            assert same(value, want) or (math.isinf(value) and value == want), literal


@pytest.mark.parametrize("separator", [",", ", ", " , ", ",\n  ", "\r\n\t,\t"])
def test_list_layouts_read_alike(separator):
    rng = random.Random(5)
    chunk = [random_literal(rng) for _ in range(300)]
    chunk = [x for x in chunk if math.isfinite(python_double(x))]
    got = vc.decode_embedding_universal("[\n" + separator.join(chunk) + " ]")
    assert all(same(g, python_single(x)) or (math.isinf(g) and g == python_single(x)) for g, x in zip(got, chunk))
    assert len(got) == len(chunk)


def outcome(call):
    try:
        return "ok " + json.dumps(call())
    except Exception as e:  # noqa: BLE001 - the class and the text are what is compared
        return f"{type(e).__name__}: {e}"


def candidates_with(embedding_text):
    head = json.dumps([{"id": "x", "text": "", "importance": 1, "decay_score": 1, "created_at": 1}])[:-2]
    return head + ', "embedding": ' + embedding_text + "}]"


@pytest.mark.parametrize("case", CASES["lists"], ids=lambda c: repr(c[0])[:40])
def test_number_lists_read_and_fail_as_before(case):
    text, *expected = case
    got = [
        outcome(lambda: vc.decode_embedding_universal(text)),
        outcome(lambda: vc.find_best_near_duplicate(text, "[]", 0.5)),
        outcome(lambda: vc.cluster_facts(candidates_with(text), 0.5)),
    ]
    assert got == expected


@pytest.mark.parametrize("case", CASES["fields"], ids=lambda c: repr(c[0])[:40])
def test_number_fields_read_and_fail_as_before(case):
    literal, expected = case
    text = WEIGHTS % ("0.25", "0.15", "0.4", "0.2", literal, "0.85")
    assert outcome(lambda: vc.serialize_weights_file(text)) == expected
