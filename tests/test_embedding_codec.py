"""The embedding codec, with numpy's float16 as the binary16 oracle."""
import base64
import json
import math
import struct

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vellumcrest_core as vc
from testsupport.cases.embedding_codec import NON_FINITE, RANGE, with_values
from testsupport.oracles.floats import f32_list as f32

encode = vc.encode_embedding_canonical
decode = vc.decode_embedding_universal


def f16(values):
    """Python floats holding the half-precision roundings (numpy) of `values`."""
    return np.asarray(values, dtype=np.float32).astype(np.float16).astype(np.float64).tolist()


def same_floats(a, b):
    """Equal element by element, signed zeros and NaN included."""
    return len(a) == len(b) and all(
        (math.isnan(x) and math.isnan(y)) or (x == y and math.copysign(1, x) == math.copysign(1, y))
        for x, y in zip(a, b)
    )


def payload(raw):
    return base64.b64encode(raw).decode()


# ---- the canonical forms -----------------------------------------------------------------

def test_three_dimensions_are_binary32():
    values = [0.1, -2.5, 3e-40]
    text = encode(values)
    assert base64.b64decode(text) == struct.pack("<3f", *values)
    assert decode(text) == f32(values)


def test_640_dimensions_are_binary16():
    values = [math.sin(i) * 300 for i in range(640)]
    text = encode(values)
    assert len(text) == 1708
    assert base64.b64decode(text) == np.asarray(values, dtype=np.float32).astype("<f2").tobytes()
    assert decode(text) == f16(f32(values))


def test_empty():
    assert encode([]) == ""
    assert decode("") == []
    assert decode(" \n\t") == []


@pytest.mark.parametrize("n", [1, 2, 319, 321, 639, 641, 1280])
def test_other_widths_are_binary32_and_exact(n):
    values = [((i * 7919) % 1000 - 500) * 1.37 for i in range(n)]
    text = encode(values)
    assert len(base64.b64decode(text)) == 4 * n
    assert decode(text) == f32(values)


def test_range_check_only_for_half_precision():
    values = [0.0] * 641
    values[7] = 70000.0
    assert decode(encode(values)) == f32(values)
    with pytest.raises(ValueError, match=r"^invalid input: embedding\[7\] = 70000 exceeds"):
        encode(values[:640])
    # The largest finite half passes, with either sign.
    assert decode(encode([65504.0, -65504.0] * 320))[:2] == [65504.0, -65504.0]


def test_byte_count_decides_the_width():
    # 1280 bytes are always 640 half-precision values, whoever wrote them: 320
    # binary32 values come back as 640 other numbers.
    raw = struct.pack("<320f", *[float(i) for i in range(320)])
    assert same_floats(decode(payload(raw)), np.frombuffer(raw, dtype="<f2").astype(np.float64).tolist())
    assert decode(payload(raw[:-4])) == [float(i) for i in range(319)]
    assert decode(payload(raw + raw[:4])) == [float(i) for i in range(320)] + [0.0]


def test_320_dimensions_are_written_as_binary32_and_read_back_as_640_halves():
    # The writer keeps binary32 for every length but 640; the reader goes by the
    # byte count, so these 1280 bytes come back as 640 half-precision values.
    values = [float(i) for i in range(320)]
    text = encode(values)
    assert len(text) == 1708
    raw = base64.b64decode(text)
    assert raw == struct.pack("<320f", *values)
    assert len(decode(text)) == 640


# ---- encoding failures ----------------------------------------------------------------------

@pytest.mark.parametrize(
    "values, message",
    [
        (with_values(10, i5=math.nan), f"embedding[5] is NaN \u2014 {NON_FINITE}"),
        (with_values(10, i5=-math.nan), f"embedding[5] is NaN \u2014 {NON_FINITE}"),
        (with_values(3, i0=math.inf), f"embedding[0] is inf \u2014 {NON_FINITE}"),
        (with_values(640, i639=-math.inf), f"embedding[639] is -inf \u2014 {NON_FINITE}"),
        (with_values(641, i2=1e39), f"embedding[2] is inf \u2014 {NON_FINITE}"),  # beyond single precision
        (with_values(640, i3=70000.0), f"embedding[3] = 70000 {RANGE}"),
        (with_values(640, i3=65504.5), f"embedding[3] = 65504.5 {RANGE}"),
        (with_values(640, i0=-65504.0078125), f"embedding[0] = -65504.008 {RANGE}"),
        (with_values(640, i9=-1e20), f"embedding[9] = -100000000000000000000 {RANGE}"),
        (with_values(640, i9=3.4028234663852886e38),
         f"embedding[9] = 340282350000000000000000000000000000000 {RANGE}"),
        # The first offending component in vector order, whichever its fault.
        (with_values(640, i3=70000.0, i5=math.nan), f"embedding[3] = 70000 {RANGE}"),
        (with_values(640, i3=math.nan, i5=70000.0), f"embedding[3] is NaN \u2014 {NON_FINITE}"),
    ],
)
def test_encoding_failures(values, message):
    with pytest.raises(ValueError) as info:
        encode(values)
    assert str(info.value) == "invalid input: " + message


def test_encoding_argument_types():
    with pytest.raises(TypeError):
        encode("0.5")
    with pytest.raises(TypeError):
        encode([0.5, "1"])
    assert encode((0.5, 1, True)) == encode([0.5, 1.0, 1.0])


# ---- decoding -------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "text, values",
    [
        ("[0.5, 1, -2]", [0.5, 1.0, -2.0]),
        ("  \n[0.5,1,-2]\t ", [0.5, 1.0, -2.0]),
        ("\u3000[]", []),
        ("[0.1, 1e-50, -0, 3.4028236e38, 1E2]", f32([0.1, 0.0, -0.0, math.inf, 100.0])),
        ("[1e-400, -1e-400]", [0.0, -0.0]),
        ("[\n 1,\r\n 2\n]", [1.0, 2.0]),
    ],
)
def test_legacy_json_arrays(text, values):
    assert same_floats(decode(text), values)


@pytest.mark.parametrize(
    "text, description",
    [
        ("[0.5,", "EOF while parsing a value at line 1 column 5"),
        ("[", "EOF while parsing a list at line 1 column 1"),
        ("[1 2]", "expected `,` or `]` at line 1 column 4"),
        ("[1,]", "trailing comma at line 1 column 4"),
        ("[1] x", "trailing characters at line 1 column 5"),
        ("[1,\n x]", "expected value at line 2 column 2"),
        ('[1, "7"]', 'invalid type: string "7", expected f32 at line 1 column 7'),
        ("[01]", "invalid number at line 1 column 3"),
        ("[1e400]", "number out of range at line 1 column 6"),
    ],
)
def test_legacy_json_failures(text, description):
    with pytest.raises(ValueError) as info:
        decode(text)
    assert str(info.value) == "invalid JSON embedding array: " + description


@pytest.mark.parametrize(
    "text, description",
    [
        ("!AAAAAAA", "Invalid symbol 33, offset 0."),
        ("AAAAA", "Invalid input length: 5"),
        ("AAAAAB==", "Invalid last symbol 66, offset 5."),
        ("abc", "Invalid padding"),
        ("AA AA", "Invalid symbol 32, offset 2."),
    ],
)
def test_base64_failures(text, description):
    with pytest.raises(ValueError) as info:
        decode(text)
    assert str(info.value) == "base64 decode failed: " + description


@pytest.mark.parametrize("size", [1, 2, 3, 5, 6, 1279, 1281])
def test_length_failures(size):
    with pytest.raises(ValueError) as info:
        decode(payload(bytes(size)))
    assert str(info.value) == (
        f"invalid input: decoded embedding buffer has length {size} (expected 1280 for f16, or a multiple of 4 for f32)"
    )


# ---- binary16 against numpy -------------------------------------------------------------------

def test_every_half_widens_exactly():
    patterns = np.arange(65536, dtype=np.uint16)
    patterns = np.concatenate([patterns, np.zeros(640 - 65536 % 640, dtype=np.uint16)])
    for chunk in patterns.reshape(-1, 640):
        ours = np.asarray(decode(payload(chunk.astype("<u2").tobytes())), dtype=np.float64)
        theirs = chunk.view(np.float16).astype(np.float64)
        nan = np.isnan(theirs)
        assert (np.isnan(ours) == nan).all()
        # Bit-exact (signed zeros and subnormals included) wherever a number is encoded.
        assert (ours[~nan].view(np.uint64) == theirs[~nan].view(np.uint64)).all()
        assert (np.signbit(ours) == np.signbit(theirs)).all()


def half_rounding_cases():
    rng = np.random.default_rng(2024)
    bits = rng.integers(0, 2**32, size=640 * 200, dtype=np.uint64).astype(np.uint32).view(np.float32)
    random_floats = bits[np.isfinite(bits) & (np.abs(bits) <= 65504)]
    halves = np.arange(0x7BFF, dtype=np.uint16).view(np.float16).astype(np.float32)
    nxt = (np.arange(0x7BFF, dtype=np.uint16) + 1).view(np.float16).astype(np.float32)
    ties = (halves + nxt) / 2  # exact midpoints: 12 significant bits fit in binary32
    near = np.concatenate([np.nextafter(ties, np.float32(0)), np.nextafter(ties, np.float32(np.inf))])
    tiny = np.array([2.0**-25, 2.0**-25 * 1.0000001, 2.0**-26, 2.0**-24 * 1.5, 2.0**-14 * (1 - 2**-11),
                     1e-45, 65504, 65503.99], dtype=np.float32)
    cases = np.concatenate([random_floats, ties, near, tiny])
    cases = np.concatenate([cases, -cases])
    cases = cases[np.abs(cases) <= 65504]
    return np.concatenate([cases, np.zeros(640 - len(cases) % 640, dtype=np.float32)])


def test_rounding_matches_numpy():
    cases = half_rounding_cases()
    for chunk in cases.reshape(-1, 640):
        raw = base64.b64decode(encode(chunk.astype(np.float64).tolist()))
        assert raw == chunk.astype("<f2").tobytes()


# ---- round trips ------------------------------------------------------------------------------

FLOATS32 = st.floats(width=32, allow_nan=False, allow_infinity=False)


@settings(max_examples=300, deadline=None)
@given(st.lists(FLOATS32, max_size=80))
def test_binary32_round_trip(values):
    assert same_floats(decode(encode(values)), values)


@settings(max_examples=100, deadline=None)
@given(st.lists(st.floats(width=32, min_value=-65504, max_value=65504), min_size=1, max_size=40))
def test_binary16_round_trip(pattern):
    values = (pattern * 640)[:640]
    once = decode(encode(values))
    assert same_floats(once, f16(values))
    assert same_floats(decode(encode(once)), once)  # half values are fixed points


@settings(max_examples=200, deadline=None)
@given(st.lists(st.floats(allow_nan=False, allow_infinity=False) | st.integers(-2**70, 2**70), max_size=30),
       st.sampled_from(["", " ", "\n  "]))
def test_legacy_json_round_trip(values, space):
    text = space + json.dumps(values) + space
    assert same_floats(decode(text), f32([float(v) for v in values]))


@settings(max_examples=300, deadline=None)
@given(st.text(max_size=60) | st.text("[]{}0123456789.,-+eE \"tfnaul", max_size=30).map(lambda s: "[" + s))
def test_decoding_never_crashes(text):
    try:
        result = decode(text)
    except ValueError:
        return
    assert isinstance(result, list) and all(isinstance(x, float) for x in result)
