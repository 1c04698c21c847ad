"""Text normalisation, blind indices and content fingerprints, against hashlib/hmac
over the independent tokeniser in oracles.text."""
import hashlib
import hmac
import re

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vellumcrest_core as vc
from testsupport.oracles.text import blind_indices as reference_indices
from testsupport.oracles.text import normalize_text as reference_normalize

KEY = bytes(range(32))


def sha(text):
    return hashlib.sha256(text.encode()).hexdigest()


# ---- blind indices ---------------------------------------------------------------------

EXAMPLES = [
    ("The cat", ["the", "stem:the", "cat", "stem:cat"]),
    ("cats cat", ["cats", "stem:cat", "cat"]),
    ("Don't", ["don", "stem:don"]),
    ("covid19", ["covid19", "stem:covid19"]),
    ("ÉTÉ", ["été", "stem:été"]),
    ("ies", ["ies"]),  # stems to "i", one byte: no stem entry
    ("I a x", []),
    ("", []),
    ("?!... -- '' \u2014 \u00ab\u00bb", []),
    ("running RUNNING Running", ["running", "stem:run"]),
    ("relational generalization happiness caresses",
     ["relational", "stem:relat", "generalization", "stem:gener", "happiness", "stem:happi",
      "caresses", "stem:caress"]),
    ("é", ["é", "stem:é"]),  # one two-byte letter stays
    ("snake_case-word", ["snake", "stem:snake", "case", "stem:case", "word", "stem:word"]),
    ("42 7 2024", ["42", "stem:42", "2024", "stem:2024"]),
    ("x\u00b2 \u00bd \u216b", ["x\u00b2", "stem:x\u00b2", "\u00bd", "stem:\u00bd", "\u217b", "stem:\u217b"]),
    ("a\u00a0bc\u2003de\u3000fg\u0085hi", ["bc", "stem:bc", "de", "stem:de", "fg", "stem:fg", "hi", "stem:hi"]),
    # "İ" lower-cases to "i" + U+0307, which is not Alphabetic: the word splits there.
    ("\u0130stanbul", ["stanbul", "stem:stanbul"]),
    # Whole-text lower-casing applies the final-sigma rule.
    ("\u039f\u0394\u039f\u03a3 \u039f\u0394\u039f\u03a3.", ["\u03bf\u03b4\u03bf\u03c2", "stem:\u03bf\u03b4\u03bf\u03c2"]),
]


@pytest.mark.parametrize("text, items", EXAMPLES)
def test_examples(text, items):
    result = vc.generate_blind_indices(text)
    assert result == [sha(x) for x in items]
    assert result == reference_indices(text)


# Letters, digits, punctuation, white space and a few characters whose case
# mapping or class matters; Python's isalpha agrees with Alphabetic on all of them.
ALPHABET = st.sampled_from(
    list("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,;:!?'\"-_()\n\t")
    + list("éÉßİΣσςΟΔ²½Ⅻ一\u00a0\u2003\u3000\u2019\u0301\u0307")
)
WORDS = st.sampled_from(
    ["running", "caresses", "ponies", "relational", "hopeful", "adoption", "controll", "agreed",
     "generalization", "sky", "happy", "feed", "bled", "sing", "probate", "rate", "cease", "The", "Cat's"]
)


@settings(max_examples=300, deadline=None)
@given(st.lists(st.one_of(st.text(ALPHABET, max_size=12), WORDS), max_size=30).map(" ".join))
def test_matches_reference(text):
    assert vc.generate_blind_indices(text) == reference_indices(text)


@settings(max_examples=200, deadline=None)
@given(st.text())
def test_any_text_gives_unique_hex_digests(text):
    result = vc.generate_blind_indices(text)
    assert len(set(result)) == len(result)
    assert all(re.fullmatch("[0-9a-f]{64}", h) for h in result)


def letters(i):
    out = ""
    while True:
        out = chr(ord("a") + i % 26) + out
        i //= 26
        if i == 0:
            return out + "ing"


def test_many_tokens_first_occurrence_order():
    words = [letters(i) for i in range(4000)]
    text = " ".join(words + words[::-1] + [w.upper() for w in words[::3]])
    result = vc.generate_blind_indices(text)
    assert result == reference_indices(text)
    assert len(result) == len(set(result))


# ---- normalisation -----------------------------------------------------------------------

@pytest.mark.parametrize(
    "text, expected",
    [
        ("  Hello\tWORLD \n", "hello world"),
        ("e\u0301", "\u00e9"),  # composed before lower-casing
        ("A\u030a", "\u00e5"),
        ("", ""),
        (" \t\n\u3000", ""),
        ("\u00a0A\u2003B\u3000\u0085C\u2028D\u202fE", "a b c d e"),
        ("\u0130", "i\u0307"),  # full lower-casing: two characters
        ("\u039f\u0394\u039f\u03a3 \u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2 \u03bf\u03b4\u03bf\u03c2"),
        ("STRASSE Straße", "strasse straße"),
        ("a\x1cb", "a\x1cb"),  # U+001C is no White_Space
    ],
)
def test_normalize_text(text, expected):
    assert vc.normalize_text(text) == expected


NORMALIZE_ALPHABET = st.sampled_from(
    list("abcXYZ 09.\t\n\r\x0b\x0c") + list("\u00a0\u2003\u3000\u0085\u2028é\u0301ΣİßÅ\u030a")
)


@settings(max_examples=300, deadline=None)
@given(st.text(NORMALIZE_ALPHABET, max_size=40))
def test_normalize_matches_reference(text):
    assert vc.normalize_text(text) == reference_normalize(text)


# ---- content fingerprint -------------------------------------------------------------------

@pytest.mark.parametrize("text", ["hello world", "  Hello\tWORLD \n", "e\u0301t\u00e9", "", "\u0130stanbul \u03a3"])
def test_fingerprint_matches_hmac(text):
    expected = hmac.new(KEY, reference_normalize(text).encode(), hashlib.sha256).hexdigest()
    assert vc.generate_content_fingerprint(text, KEY) == expected


def test_fingerprint_equalities():
    fp = vc.generate_content_fingerprint
    assert fp("Hello  World", KEY) == fp("hello world", KEY)
    assert fp("hello world", KEY) != fp("hello world.", KEY)
    assert fp("caf\u00e9", KEY) == fp("CAFE\u0301", KEY)
    assert fp("hello world", KEY) != fp("hello world", bytes(32))


@pytest.mark.parametrize("size", [0, 31, 33])
def test_fingerprint_key_length(size):
    with pytest.raises(ValueError) as info:
        vc.generate_content_fingerprint("text", bytes(size))
    assert str(info.value) == f"expected 32 bytes, got {size}"


def test_argument_types():
    with pytest.raises(TypeError):
        vc.generate_content_fingerprint("text", bytearray(32))
    with pytest.raises(TypeError):
        vc.generate_blind_indices(b"text")
    assert vc.generate_blind_indices(text="The cat") == vc.generate_blind_indices("The cat")
