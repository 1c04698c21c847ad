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


ENTRYPOINT = "0x0000000071727De22E5E9d8BAf0edAc6f37da032"
OP = json.dumps({
    "sender": "0x1111111111111111111111111111111111111111",
    "nonce": "0x2a",
    "callData": "0x" + vc.encode_single_call(PAYLOAD, ADDRESS).hex(),
    "callGasLimit": "0x30d40",
    "verificationGasLimit": "0x186a0",
    "preVerificationGas": "0xc350",
    "maxFeePerGas": "0x59682f00",
    "maxPriorityFeePerGas": "0x3b9aca00",
    "paymaster": "0x00000000000000fb866daaa79352cc568a005d96",
    "paymasterVerificationGasLimit": "0x7a120",
    "paymasterPostOpGasLimit": "0xc350",
    "paymasterData": "0x" + "ab" * 65,
    "signature": "0x" + "00" * 65,
})


def keccak256(data):
    return keccak.new(digest_bits=256, data=data).digest()


def python_hash(text, entrypoint, chain_id):
    """The same v0.7 packing in Python: json, eth-abi and pycryptodomex."""
    op = json.loads(text)
    n = lambda k: int(op.get(k) or "0x0", 16)  # noqa: E731
    b = lambda k: bytes.fromhex(op[k][2:]) if op.get(k) else b""  # noqa: E731
    init_code = b("factory") + b("factoryData") if op.get("factory") else b""
    pm = (b("paymaster") + n("paymasterVerificationGasLimit").to_bytes(16, "big")
          + n("paymasterPostOpGasLimit").to_bytes(16, "big") + b("paymasterData")) if op.get("paymaster") else b""
    packed = encode(
        ["address", "uint256", "bytes32", "bytes32", "bytes32", "uint256", "bytes32", "bytes32"],
        [op["sender"], n("nonce"), keccak256(init_code), keccak256(b("callData")),
         n("verificationGasLimit").to_bytes(16, "big") + n("callGasLimit").to_bytes(16, "big"),
         n("preVerificationGas"),
         n("maxPriorityFeePerGas").to_bytes(16, "big") + n("maxFeePerGas").to_bytes(16, "big"), keccak256(pm)])
    return keccak256(encode(["bytes32", "address", "uint256"], [keccak256(packed), entrypoint, chain_id]))


def main():
    rows = [
        ("derive_eoa (12 words)", measure(lambda: vc.derive_eoa(PHRASE)), 3e-3, ""),
        ("  Account.from_mnemonic, same path", measure(lambda: Account.from_mnemonic(PHRASE, account_path=PATH)), None,
         "comparison"),
        ("sign_userop", measure(lambda: vc.sign_userop(HASH, KEY)), 60e-6, ""),
        ("  Account.sign_message(encode_defunct(primitive=hash))",
         measure(lambda: Account.sign_message(encode_defunct(primitive=HASH), KEY)), None, "comparison"),
        ("hash_userop (paymaster, 676-byte call data)", measure(lambda: vc.hash_userop(OP, ENTRYPOINT, 84532)), 15e-6,
         ""),
        ("  json + eth-abi + pycryptodomex Keccak", measure(lambda: python_hash(OP, ENTRYPOINT, 84532)), None,
         "comparison"),
        ("encode_single_call, 512-byte payload", measure(lambda: vc.encode_single_call(PAYLOAD, ADDRESS)), None, ""),
        ("  eth-abi encode + selector", measure(
            lambda: EXECUTE + encode(["address", "uint256", "bytes"], [ADDRESS, 0, PAYLOAD])), None, "comparison"),
    ]
    report(rows)


if __name__ == "__main__":
    main()
