"""Chain submission: owner account, call data, user-operation hashing and signing,
against eth-account / eth-abi / pycryptodomex doing the same in Python.

    python bench/bench_chain.py
"""
import json
import os
import sys

from Cryptodome.Hash import keccak
from eth_abi import encode
from eth_account import Account
from eth_account.messages import encode_defunct

import vellumcrest_core as vc

sys.path.insert(0, os.path.dirname(__file__))
from harness import measure, report  # noqa: E402

Account.enable_unaudited_hdwallet_features()
PHRASE = "legal winner thank year wave sausage worth useful legal winner thank yellow"
PATH = "m/44'/60'/0'/0/0"
KEY = bytes.fromhex(json.loads(vc.derive_eoa(PHRASE))["private_key"])
HASH = bytes(range(32))
ADDRESS = "0x5fbdb2315678afecb367f032d93f642f64180aa3"
PAYLOAD = bytes(range(256)) * 2  # a typical fact payload is a few hundred bytes
EXECUTE = bytes.fromhex("b61d27f6")


def keccak256(data):
    return keccak.new(digest_bits=256, data=data).digest()


def main():
    rows = [
        ("derive_eoa (12 words)", measure(lambda: vc.derive_eoa(PHRASE)), 3e-3, ""),
        ("  Account.from_mnemonic, same path", measure(lambda: Account.from_mnemonic(PHRASE, account_path=PATH)), None,
         "comparison"),
        ("sign_userop", measure(lambda: vc.sign_userop(HASH, KEY)), 60e-6, ""),
        ("  Account.sign_message(encode_defunct(primitive=hash))",
         measure(lambda: Account.sign_message(encode_defunct(primitive=HASH), KEY)), None, "comparison"),
        ("encode_single_call, 512-byte payload", measure(lambda: vc.encode_single_call(PAYLOAD, ADDRESS)), None, ""),
        ("  eth-abi encode + selector", measure(
            lambda: EXECUTE + encode(["address", "uint256", "bytes"], [ADDRESS, 0, PAYLOAD])), None, "comparison"),
    ]
    report(rows)


if __name__ == "__main__":
    main()
