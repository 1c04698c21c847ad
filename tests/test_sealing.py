"""Sealed blobs: base64(nonce 24 || tag 16 || ciphertext), checked against PyNaCl and
pycryptodomex (pycryptodomex alone where PyNaCl has no build)."""
import base64
import os

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vellumcrest_core as vc
from testsupport.oracles.sealing import SEALERS, open_blob, seal

KEY = bytes(range(32))


def sealed_text(data: bytes, key: bytes, sealer=SEALERS[0]) -> str:
    return base64.b64encode(seal(data, key, sealer=sealer)).decode()


@pytest.mark.parametrize("sealer", SEALERS, ids=lambda s: s.name)
@settings(max_examples=50, deadline=None)
@given(st.text())
def test_round_trip_with_the_references(sealer, text):
    sealed = vc.encrypt(text, KEY)
    assert len(sealed) == 4 * -(-(40 + len(text.encode())) // 3)
    assert open_blob(base64.b64decode(sealed, validate=True), KEY, sealer) == text.encode()
    assert vc.decrypt(sealed_text(text.encode(), KEY, sealer), KEY) == text


def test_fresh_nonce_every_time():
    a, b = vc.encrypt("same", KEY), vc.encrypt("same", KEY)
    assert a != b
    assert vc.decrypt(a, KEY) == vc.decrypt(b, KEY) == "same"


def test_empty_text():
    sealed = vc.encrypt("", KEY)
    assert len(base64.b64decode(sealed)) == 40
    assert vc.decrypt(sealed, KEY) == ""


def crypto_error(text, key=KEY):
    with pytest.raises(ValueError) as info:
        vc.decrypt(text, key)
    return str(info.value)


DECRYPT_FAILED = "crypto error: XChaCha20-Poly1305 decrypt failed: "


def test_short_and_tampered_blobs():
    assert crypto_error(base64.b64encode(b"\0" * 39).decode()) == "crypto error: Encrypted data too short"
    assert crypto_error(base64.b64encode(b"\0" * 40).decode()).startswith(DECRYPT_FAILED)
    blob = base64.b64decode(vc.encrypt("tamper with me", KEY))
    for bit in range(0, len(blob) * 8, 7):  # nonce, tag and ciphertext bits
        bad = bytearray(blob)
        bad[bit // 8] ^= 1 << (bit % 8)
        assert crypto_error(base64.b64encode(bytes(bad)).decode()).startswith(DECRYPT_FAILED)
    assert crypto_error(base64.b64encode(blob).decode(), b"\x01" * 32).startswith(DECRYPT_FAILED)
    # The failure text carries no detail that depends on the input.
    assert crypto_error(base64.b64encode(b"\0" * 40).decode()) == crypto_error(base64.b64encode(blob).decode(), b"\1" * 32)


def test_tag_sits_in_front_of_the_ciphertext():
    # A writer that appends the tag (the usual AEAD layout) is not readable.
    nonce = os.urandom(24)
    usual = base64.b64encode(nonce + SEALERS[0].encrypt(b"hello world", KEY, nonce)).decode()
    assert crypto_error(usual).startswith(DECRYPT_FAILED)


@pytest.mark.parametrize(
    "data, description",
    [
        (b"ab\xffcd", "invalid utf-8 sequence of 1 bytes from index 2"),
        (b"abcde\xe2\x82", "incomplete utf-8 byte sequence from index 5"),
        (b"\xe1\x80A", "invalid utf-8 sequence of 2 bytes from index 0"),
        (b"x\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 1"),  # a surrogate
    ],
)
def test_plaintext_that_is_not_utf8(data, description):
    assert crypto_error(sealed_text(data, KEY)) == "crypto error: UTF-8 decode failed: " + description


@pytest.mark.parametrize(
    "text, description",
    [
        ("AAAA" * 10 + "AAA", "Invalid padding"),  # padding missing
        ("AAAA" * 10 + "AB==", "Invalid last symbol 66, offset 41."),
        ("AAAA" * 10 + "AAB=", "Invalid last symbol 66, offset 42."),
        ("AAAA" * 10 + "A", "Invalid input length: 41"),
        ("AAAA" * 10 + "\n", "Invalid symbol 10, offset 40."),
        ("AAAA" * 5 + "AA\nA" + "AAAA" * 5, "Invalid symbol 10, offset 22."),
        ("AAAA" * 10 + "A===", "Invalid symbol 61, offset 41."),
        ("AAAA" * 10 + "AA=A", "Invalid symbol 61, offset 42."),
        ("AA==" + "AAAA" * 10, "Invalid symbol 61, offset 2."),
        ("AAAA" * 10 + "AA===", "Invalid symbol 61, offset 42."),
        ("AAAA" * 10 + "-_AA", "Invalid symbol 45, offset 40."),
    ],
)
def test_base64_faults(text, description):
    assert crypto_error(text) == "crypto error: base64 decode failed: " + description


def canonical_base64(text):
    try:
        data = base64.b64decode(text, validate=True)
    except ValueError:  # binascii.Error included
        return False
    return base64.b64encode(data).decode() == text


@settings(max_examples=2000, deadline=None)
@given(st.text(st.sampled_from("AQgw+/9z==-_ \n\u00e9"), max_size=14))
def test_only_canonical_base64_is_decoded(text):
    # Short texts over symbols whose leftover bits, padding and stray bytes matter:
    # the decoder accepts exactly the texts that re-encode to themselves.
    with pytest.raises(ValueError) as info:
        vc.decrypt(text, KEY)  # anything that decodes is too short or fails to open
    decoded = not str(info.value).startswith("crypto error: base64 decode failed: ")
    assert decoded == canonical_base64(text)
