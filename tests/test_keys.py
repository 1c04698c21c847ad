"""Key derivation from the recovery phrase, against hashlib and an hmac-based HKDF."""
import hashlib

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from mnemonic import Mnemonic

import vellumcrest_core as vc
from testsupport.oracles.keys import hkdf_sha256
from testsupport.oracles.keys import PHRASE_12, PHRASE_12B, PHRASE_15, PHRASE_18, PHRASE_24

LABELS = {
    "auth_key": b"vellumcrest-auth-key-v1",
    "encryption_key": b"vellumcrest-encryption-key-v1",
    "dedup_key": b"tidecellar-dedup-v1",
}


def expected_keys(phrase):
    seed = hashlib.pbkdf2_hmac("sha512", phrase.encode(), b"mnemonic", 2048)
    keys = {"salt": seed[:32]}
    keys.update({name: hkdf_sha256(seed[:32], seed, label) for name, label in LABELS.items()})
    return keys


@pytest.mark.parametrize("phrase", [PHRASE_12, PHRASE_12B, PHRASE_15, PHRASE_18, PHRASE_24])
def test_strict_keys_match_independent_derivation(phrase):
    keys = vc.derive_keys_from_mnemonic(phrase)
    assert list(keys) == ["salt", "auth_key", "encryption_key", "dedup_key"]
    assert keys == expected_keys(phrase)
    # The salt is the first half of the standard BIP-39 seed.
    assert keys["salt"] == Mnemonic.to_seed(phrase)[:32]


@pytest.mark.parametrize("phrase", [PHRASE_12, PHRASE_24])
def test_lenient_agrees_with_strict(phrase):
    assert vc.derive_keys_from_mnemonic_lenient(phrase) == vc.derive_keys_from_mnemonic(phrase)


def test_surrounding_white_space_is_trimmed_but_inner_spacing_counts():
    base = vc.derive_keys_from_mnemonic(PHRASE_12)
    assert vc.derive_keys_from_mnemonic(" \t" + PHRASE_12 + "\n\u3000") == base
    doubled = PHRASE_12.replace(" ", "  ", 1)
    assert vc.derive_keys_from_mnemonic(doubled) == expected_keys(doubled) != base
    assert vc.derive_keys_from_mnemonic_lenient(doubled) == expected_keys(doubled)


def test_full_width_phrase_passes_strict_only_and_derives_other_keys():
    wide = "".join(chr(ord(c) + 0xFEE0) if c.isalpha() else c for c in PHRASE_12)
    assert vc.derive_keys_from_mnemonic(wide) == expected_keys(wide) != expected_keys(PHRASE_12)
    with pytest.raises(ValueError, match="not in BIP-39 English wordlist"):
        vc.derive_keys_from_mnemonic_lenient(wide)


BROKEN_CHECKSUM = PHRASE_12.rsplit(" ", 1)[0] + " abandon"

STRICT_FAILURES = [
    ("abandon " * 10 + "about", "mnemonic has an invalid word count: 11. Word count must be 12, 15, 18, 21, or 24"),
    ("", "mnemonic has an invalid word count: 0. Word count must be 12, 15, 18, 21, or 24"),
    ("Abandon" + PHRASE_12[7:], "mnemonic contains an unknown word (word 0)"),
    (PHRASE_12.replace("about", "aboutx"), "mnemonic contains an unknown word (word 11)"),
    (BROKEN_CHECKSUM, "the mnemonic has an invalid checksum"),
]


@pytest.mark.parametrize("phrase, reason", STRICT_FAILURES)
def test_strict_failures(phrase, reason):
    for call in (vc.derive_keys_from_mnemonic, lambda p: vc.derive_lsh_seed(p, b"\0" * 32)):
        with pytest.raises(ValueError) as info:
            call(phrase)
        assert str(info.value) == "invalid mnemonic: invalid BIP-39 mnemonic: " + reason


@pytest.mark.parametrize(
    "phrase, message",
    [
        (PHRASE_15, "expected 12 or 24 words, got 15"),
        ("abandon " * 10 + "about", "expected 12 or 24 words, got 11"),
        ("Abandon" + PHRASE_12[7:], "word 'Abandon' not in BIP-39 English wordlist"),
        (PHRASE_12.replace("abandon about", "abandon ABOUT"), "word 'ABOUT' not in BIP-39 English wordlist"),
    ],
)
def test_lenient_failures(phrase, message):
    with pytest.raises(ValueError) as info:
        vc.derive_keys_from_mnemonic_lenient(phrase)
    assert str(info.value) == "invalid mnemonic: " + message


def test_lenient_accepts_broken_checksum():
    assert vc.derive_keys_from_mnemonic_lenient(BROKEN_CHECKSUM) == expected_keys(BROKEN_CHECKSUM)


def test_lsh_seed():
    keys = vc.derive_keys_from_mnemonic(PHRASE_12)
    seed = hashlib.pbkdf2_hmac("sha512", PHRASE_12.encode(), b"mnemonic", 2048)
    lsh = vc.derive_lsh_seed(PHRASE_12, keys["salt"])
    assert lsh == hkdf_sha256(keys["salt"], seed, b"tidecellar-lsh-seed-v1")
    assert vc.derive_lsh_seed(PHRASE_12, keys["salt"]) == lsh
    other = vc.derive_lsh_seed(PHRASE_12, b"\x01" * 32)
    assert other == hkdf_sha256(b"\x01" * 32, seed, b"tidecellar-lsh-seed-v1") != lsh


def test_auth_key_hash():
    key = vc.derive_keys_from_mnemonic(PHRASE_12)["auth_key"]
    assert vc.compute_auth_key_hash(key) == hashlib.sha256(key).hexdigest()


WORDISH = st.lists(
    st.one_of(st.sampled_from(["abandon", "about", "zoo", "vote", "Abandon", "\uff41bandon"]), st.text(max_size=8)),
    max_size=30,
).map(" ".join)


@settings(max_examples=300, deadline=None)
@given(st.one_of(WORDISH, st.text(st.characters(blacklist_categories=("Cs",)))))
def test_any_phrase_gives_keys_or_an_invalid_mnemonic_error(phrase):
    for derive in (vc.derive_keys_from_mnemonic, vc.derive_keys_from_mnemonic_lenient):
        try:
            keys = derive(phrase)
        except ValueError as e:
            assert type(e) is ValueError and str(e).startswith("invalid mnemonic: ")
        else:
            assert keys == expected_keys(phrase.strip())
