"""Owner account of a recovery phrase, against eth-account's HD wallet."""
import json

import pytest
from eth_account import Account
from mnemonic import Mnemonic

import vellumcrest_core as vc
from testsupport.oracles.keys import PHRASE_12, PHRASE_12B, PHRASE_15, PHRASE_18, PHRASE_24

Account.enable_unaudited_hdwallet_features()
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
    return Account.from_mnemonic(phrase, account_path=PATH)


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
