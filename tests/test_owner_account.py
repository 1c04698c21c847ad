"""Owner account of a recovery phrase, against eth-account's HD wallet (or, where
eth-account has no build, the plain BIP-32 reference of testsupport.oracles.accounts)."""
import json

import pytest
from eth_utils import ValidationError
from mnemonic import Mnemonic

import vellumcrest_core as vc
from testsupport.oracles import accounts
from testsupport.oracles.keys import PHRASE_12, PHRASE_12B, PHRASE_15, PHRASE_18, PHRASE_24

PATH = "m/44'/60'/0'/0/0"

# An entropy whose owner key starts with two zero hex digits.
LEADING_ZERO_PHRASE = Mnemonic("english").to_mnemonic(bytes([138]) * 16)
PHRASES = [
    PHRASE_12,
    PHRASE_12B,
    PHRASE_15,
    PHRASE_18,
    PHRASE_24,
    LEADING_ZERO_PHRASE,
    Mnemonic("english").to_mnemonic(bytes(range(32))),
]


def wallet(phrase):
    return accounts.from_mnemonic(phrase, PATH)


@pytest.mark.parametrize("phrase", PHRASES)
def test_account_matches_eth_account(phrase):
    expected = wallet(phrase)
    text = vc.derive_eoa(phrase)
    record = json.loads(text)
    assert list(record) == ["private_key", "address"]
    assert record["private_key"] == expected.key.hex().removeprefix("0x")
    assert record["address"] == expected.address.lower()
    # Compact, members in order.
    assert text == '{"private_key":"%s","address":"%s"}' % (record["private_key"], record["address"])
    assert vc.derive_eoa_address(phrase) == record["address"]


# Paths beyond the owner's: other accounts and indices, a normal child straight under
# the master, the largest index, "H" for hardened, and the master key itself.
REFERENCE_PATHS = [PATH, "m/44'/60'/0'/0/7", "m/44'/60'/3'/1/2", "m/0", "m/44H/60H/0H/0/2147483647", "m"]
REFERENCE_DIGESTS = [bytes(32), bytes(range(32)), b"\xff" * 32]


@pytest.mark.skipif(not accounts.ETH_ACCOUNT, reason="eth-account has no build for this interpreter")
def test_account_references_match_eth_account():
    # Where eth-account has no build the tests use these references: here, where both
    # load, they must give eth-account's keys, addresses and signatures exactly.
    for phrase in (PHRASE_12, PHRASE_24, LEADING_ZERO_PHRASE):
        for path in REFERENCE_PATHS:
            account = accounts.reference_from_mnemonic(phrase, path)
            assert account == accounts.from_mnemonic(phrase, path), (phrase, path)
            assert accounts.reference_from_key(account.key) == accounts.from_key(account.key)
        for digest in REFERENCE_DIGESTS:
            signature = accounts.reference_sign_digest(digest, account.key)
            assert signature == accounts.sign_digest(digest, account.key), (phrase, digest)
            assert accounts.reference_recover_digest(digest, signature) == account.address
            assert accounts.recover_digest(digest, signature) == account.address
    # Both refuse a phrase whose checksum is wrong.
    broken = PHRASE_12.rsplit(" ", 1)[0] + " abandon"
    for derive in (accounts.reference_from_mnemonic, accounts.from_mnemonic):
        with pytest.raises((ValueError, ValidationError)):
            derive(broken)


def test_first_standard_phrase_gives_the_wallets_first_account():
    assert vc.derive_eoa_address(PHRASE_12) == "0x9858effd232b4033e47d90003d41ec34ecaeda94"


def test_leading_zero_digits_are_kept():
    key = json.loads(vc.derive_eoa(LEADING_ZERO_PHRASE))["private_key"]
    assert len(key) == 64 and key.startswith("00")
    assert key == wallet(LEADING_ZERO_PHRASE).key.hex().removeprefix("0x")


def test_surrounding_white_space_does_not_change_the_account():
    assert vc.derive_eoa(" \t" + PHRASE_12B + "\n") == vc.derive_eoa(PHRASE_12B)


@pytest.mark.parametrize(
    "phrase, reason",
    [
        (PHRASE_12.rsplit(" ", 1)[0] + " abandon", "the mnemonic has an invalid checksum"),
        ("abandon " * 10 + "about", "mnemonic has an invalid word count: 11. Word count must be 12, 15, 18, 21, or 24"),
        (PHRASE_12.replace("about", "About"), "mnemonic contains an unknown word (word 11)"),
    ],
)
def test_phrase_is_checked_strictly(phrase, reason):
    for fn in (vc.derive_eoa, vc.derive_eoa_address):
        with pytest.raises(ValueError) as info:
            fn(phrase)
        assert str(info.value) == "invalid mnemonic: invalid BIP-39 mnemonic: " + reason


def test_argument_types():
    with pytest.raises(TypeError):
        vc.derive_eoa(PHRASE_12.encode())
