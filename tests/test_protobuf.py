"""Fact and tombstone messages, decoded by google.protobuf and a small wire reader."""
import datetime
import json
import re
import struct
import time

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vellumcrest_core as vc
from testsupport.oracles.fields import fields
from testsupport.oracles.wire import decode
from testsupport.oracles.wire import fact_reference as reference

DOUBLE_08 = struct.pack("<d", 0.8)


def encode(payload) -> bytes:
    return vc.encode_fact_protobuf(json.dumps(payload))


anything = st.recursive(
    st.none() | st.booleans() | st.integers(-(2**70), 2**70) | st.floats(allow_nan=False, allow_infinity=False) | st.text(max_size=8),
    lambda inner: st.lists(inner, max_size=4),
    max_leaves=6,
)
hex_text = st.binary(max_size=12).map(bytes.hex) | st.binary(max_size=12).map(lambda b: b.hex().upper()) | st.text("0123456789abcdefxX ", max_size=7)
PAYLOADS = st.fixed_dictionaries(
    {},
    optional={
        "id": st.text() | anything,
        "timestamp": st.text() | anything,
        "owner": st.text() | anything,
        "encrypted_blob_hex": hex_text | anything,
        "blind_indices": st.lists(st.text(max_size=5) | anything, max_size=6) | anything,
        "decay_score": st.floats(allow_nan=False, allow_infinity=False) | anything,
        "source": st.text(),
        "content_fp": st.text() | anything,
        "agent_id": st.text(),
        "encrypted_embedding": st.text() | anything,
        "version": st.integers(-5, 2**64 + 5) | anything,
        "unknown": anything,
    },
)


@settings(max_examples=300, deadline=None)
@given(PAYLOADS, st.booleans())
def test_payloads_match_the_reference(payload, ascii_only):
    data = vc.encode_fact_protobuf(json.dumps(payload, ensure_ascii=ascii_only))
    assert data == reference(payload)


# ---- the worked examples --------------------------------------------------------

def test_empty_object_exact_bytes():
    assert encode({}) == b"\x31" + DOUBLE_08 + b"\x38\x01\x40\x03"


def test_full_payload_field_by_field():
    payload = {
        "id": "0193a1b2-0000-7000-8000-000000000001",
        "timestamp": "2024-01-15T10:30:00.123Z",
        "owner": "0xAbC0000000000000000000000000000000000001",
        "encrypted_blob_hex": "00FF10ab",
        "blind_indices": ["a" * 64, "b" * 64],
        "decay_score": 0.25,
        "source": "SOURCE-MARKER",
        "content_fp": "c" * 64,
        "agent_id": "AGENT-MARKER",
        "encrypted_embedding": "ZW1i",
        "version": 4,
    }
    data = encode(payload)
    assert [n for n, _ in fields(data)] == [1, 2, 3, 4, 5, 5, 6, 7, 8, 10, 13]
    m = decode(data)
    assert (m.id, m.timestamp, m.owner) == (payload["id"], payload["timestamp"], payload["owner"])
    assert m.encrypted_blob == b"\x00\xff\x10\xab"
    assert list(m.blind_indices) == payload["blind_indices"]
    assert (m.decay_score, m.is_active, m.version) == (0.25, 1, 4)
    assert (m.content_fp, m.encrypted_embedding) == ("c" * 64, "ZW1i")
    # Provenance never reaches the ledger.
    assert b"MARKER" not in data


@pytest.mark.parametrize(
    "blob, expected",
    [
        ("0xabcd", None),  # prefix: not plain hex
        ("abc", None),  # odd length
        ("zz", None),
        ("ab cd", None),
        (7, None),  # wrong type: as if missing
        ("", b""),  # written, with length zero
        ("ABcd", b"\xab\xcd"),
    ],
)
def test_blob_field(blob, expected):
    data = encode({"encrypted_blob_hex": blob})
    m = decode(data)
    if expected is None:
        assert not m.HasField("encrypted_blob")
    else:
        assert m.HasField("encrypted_blob") and m.encrypted_blob == expected
    if blob == "":
        assert data.startswith(b"\x22\x00\x31")


@pytest.mark.parametrize(
    "score, written",
    [("0.5", 0.8), (1, 1.0), (None, 0.8), (True, 0.8), (-2.5, -2.5), (10**30, 1e30), (0, 0.0)],
)
def test_decay_score(score, written):
    data = encode({"decay_score": score})
    assert data[1:9] == struct.pack("<d", written)


def test_blind_indices_keep_only_non_empty_strings():
    assert list(decode(encode({"blind_indices": ["a", 7, "", "b", None, ["c"]]})).blind_indices) == ["a", "b"]
    assert list(decode(encode({"blind_indices": "ab"})).blind_indices) == []


@pytest.mark.parametrize(
    "version, tail",
    [
        (4, b"\x40\x04"),
        (0, b"\x40\x03"),
        (300, b"\x40\xac\x02"),
        (-1, b"\x40\x03"),
        (4.0, b"\x40\x03"),  # a float literal is not an integer
        ("4", b"\x40\x03"),
        (2**32 + 5, b"\x40\x05"),  # the low 32 bits
        (2**32, b"\x40\x03"),  # low bits 0, written as 3
        (2**64 - 1, b"\x40\xff\xff\xff\xff\x0f"),
        (2**64, b"\x40\x03"),  # beyond the integers: a float
    ],
)
def test_version(version, tail):
    assert encode({"version": version}).endswith(b"\x38\x01" + tail)


def test_last_repeated_key_wins_and_text_is_utf8():
    data = vc.encode_fact_protobuf('{"id":"first","id":"d\\u00e9j\\u00e0 \\ud83d\\ude00","encrypted_embedding":""}')
    assert decode(data).id == "déjà 😀"
    assert not decode(data).HasField("encrypted_embedding")


@pytest.mark.parametrize(
    "text, message",
    [
        ("", "EOF while parsing a value at line 1 column 0"),
        ("nope", "expected ident at line 1 column 2"),
        ('{"id":"x"', "EOF while parsing an object at line 1 column 9"),
        ("{} x", "trailing characters at line 1 column 4"),
        ("[]", "expected JSON object"),
        ("null", "expected JSON object"),
        ('"id"', "expected JSON object"),
    ],
)
def test_fact_errors(text, message):
    with pytest.raises(ValueError) as info:
        vc.encode_fact_protobuf(text)
    assert str(info.value) == message


@settings(max_examples=300, deadline=None)
@given(
    st.text(max_size=40)
    | PAYLOADS.map(json.dumps).flatmap(lambda t: st.integers(0, len(t)).map(lambda n: t[:n]))
    | st.integers(1, 5000).map(lambda depth: '{"x":' + "[" * depth + "]" * depth + "}")
)
def test_any_text_gives_bytes_or_value_error(text):
    # Cut payloads, deep nesting and plain noise: a message or a ValueError, nothing else.
    try:
        assert isinstance(vc.encode_fact_protobuf(text), bytes)
    except ValueError:
        pass


# ---- tombstones -------------------------------------------------------------------

TIME = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00")


def check_time(text: str, before: float, after: float):
    assert TIME.fullmatch(text), text
    fraction = text[20:-6]
    # As many digits as the sub-second part needs, no trailing group of zeros.
    assert not fraction.endswith("000")
    whole = datetime.datetime.fromisoformat(text[:19] + "+00:00").timestamp()
    instant = whole + (int(fraction) / 10 ** len(fraction) if fraction else 0)
    assert before - 1e-3 <= instant <= after + 1e-3


def tombstone(*args, **kwargs):
    before = time.time()
    data = vc.encode_tombstone_protobuf(*args, **kwargs)
    after = time.time()
    return data, before, after


@pytest.mark.parametrize(
    "kwargs, version_bytes",
    [
        ({}, b"\x03"),
        ({"version": None}, b"\x03"),
        ({"version": 0}, b"\x03"),
        ({"version": 4}, b"\x04"),
        ({"version": 300}, b"\xac\x02"),
        ({"version": 2**32 - 1}, b"\xff\xff\xff\xff\x0f"),
    ],
)
def test_tombstone_layout(kwargs, version_bytes):
    data, before, after = tombstone("fact-1", "0xowner", **kwargs)
    assert data.endswith(b"\x22\x00\x31" + bytes(8) + b"\x38\x00\x40" + version_bytes)
    parsed = fields(data)
    assert [n for n, _ in parsed] == [1, 2, 3, 4, 6, 7, 8]
    assert parsed[0][1] == b"fact-1" and parsed[2][1] == b"0xowner"
    check_time(parsed[1][1].decode(), before, after)
    m = decode(data)
    assert m.HasField("encrypted_blob") and m.encrypted_blob == b""
    assert (m.decay_score, m.is_active) == (0.0, 0)


def test_tombstone_empty_id_and_owner_are_left_out():
    data, before, after = tombstone("", "")
    assert [n for n, _ in fields(data)] == [2, 4, 6, 7, 8]


def test_tombstones_differ_only_in_time():
    a = fields(vc.encode_tombstone_protobuf("f", "o"))
    time.sleep(0.002)
    b = fields(vc.prepare_tombstone("f", "o"))
    assert a[1] != b[1]
    assert a[:1] + a[2:] == b[:1] + b[2:]


@pytest.mark.parametrize(
    "version, error, message",
    [
        (-1, OverflowError, "argument 'version': int out of range for an unsigned 32-bit integer"),
        (2**32, OverflowError, "argument 'version': int out of range for an unsigned 32-bit integer"),
        (2**64, OverflowError, "argument 'version': int out of range for an unsigned 32-bit integer"),
        (3.0, TypeError, "argument 'version': expected int, got float"),
        ("3", TypeError, "argument 'version': expected int, got str"),
    ],
)
def test_tombstone_version_conversion(version, error, message):
    with pytest.raises(error) as info:
        vc.encode_tombstone_protobuf("f", "o", version)
    assert str(info.value) == message
