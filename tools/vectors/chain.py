"""Chain submission: execute/executeBatch call data, ERC-4337 v0.7 user-operation
hashes and EIP-191 signatures.

Oracles: eth-abi and pycryptodomex's Keccak-256 (call data and the v0.7 packing, also
read by the lenient rules of testsupport/oracles/userop.py), eth-account and eth-keys
(signatures and the recovered signer).
"""
import json

from eth_account import Account
from eth_account.messages import encode_defunct
from eth_keys import keys as eth_keys

from testsupport.oracles.keys import PHRASE_12, PHRASE_12B
from testsupport.oracles.userop import ADDRESS, CHAIN, ENTRYPOINT, abi_batch, abi_single, keccak256, lenient_reference_hash
from testsupport.oracles.userop import reference_hash
from testsupport.oracles.wire import fact_reference

from .cases import Case, agrees, expect

AREA = "chain"
TITLE = "Chain submission: execute and executeBatch call data, user-operation hashes and signatures"
FUNCTIONS = [
    "encode_single_call", "encode_batch_call", "hash_userop", "sign_userop", "build_single_calldata_from_prepared",
    "build_batch_calldata_from_prepared",
]

Account.enable_unaudited_hdwallet_features()
N = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141
# The built-in DataEdge address of this tree (src/userop.hpp, kDefaultDataEdgeAddress): a
# build with another default changes the vectors that omit the address.
DEFAULT_DATA_EDGE = "0x000000000000000000000000000000000DA7AED6"


def payload_of(length):
    return bytes((7 * i + 1) % 256 for i in range(length))


def call_data_cases():
    eth_abi = "eth-abi and pycryptodomex Keccak-256"
    for length in (0, 1, 31, 32, 33, 100):
        yield Case("encode_single_call", payload_of(length), ADDRESS, label=f"payload-{length}-bytes",
                   oracle=expect(eth_abi, abi_single(payload_of(length))))
    for label, text in [("no-prefix", ADDRESS[2:]), ("upper-case-digits", ADDRESS.upper().replace("0X", "0x")),
                        ("upper-case-no-prefix", ADDRESS[2:].upper()),
                        ("eip55", "0x5FbDB2315678afecb367f032d93F642f64180aa3")]:
        yield Case("encode_single_call", b"abc", text, label=f"address-{label}",
                   oracle=expect(eth_abi, abi_single(b"abc")))
        yield Case("encode_batch_call", [b"a", b"b"], text, label=f"address-{label}",
                   oracle=expect(eth_abi, abi_batch([b"a", b"b"])))
    yield Case("encode_single_call", b"fact", label="default-address",
               oracle=expect(eth_abi, abi_single(b"fact", DEFAULT_DATA_EDGE)),
               note="the built-in DataEdge address of this tree")
    yield Case("encode_single_call", b"fact", None, label="address-none",
               oracle=expect(eth_abi, abi_single(b"fact", DEFAULT_DATA_EDGE)))
    yield Case("encode_single_call", kwargs={"protobuf_payload": b"fact", "data_edge_address": ADDRESS},
               label="by-name", oracle=expect(eth_abi, abi_single(b"fact")))
    bad = ["0X" + ADDRESS[2:], ADDRESS[:-1], ADDRESS + "a", ADDRESS[2:-1], ADDRESS[:-1] + "g", "", "0x",
           " " + ADDRESS[1:], "0x0x" + ADDRESS[6:]]
    labels = ["capital-X", "39-digits", "41-digits", "39-digits-no-prefix", "not-hex", "empty", "prefix-only",
              "leading-space", "double-prefix"]
    for label, text in zip(labels, bad):
        message = "invalid input: invalid DataEdge address: " + text
        yield Case("encode_single_call", b"x", text, label=f"address-{label}", error=ValueError, message=message)
        yield Case("encode_batch_call", [b"x", b"y"], text, label=f"address-{label}", error=ValueError,
                   message=message)
    yield Case("encode_single_call", "x", ADDRESS, label="str-payload", error=TypeError)
    yield Case("encode_single_call", b"x", 5, label="int-address", error=TypeError)

    for label, payloads in [
        ("one-is-execute", [b"fact"]),
        ("two", [b"a", b"bc"]),
        ("lengths-3-and-40", [b"abc", bytes(range(40))]),
        ("empty-payloads", [b"", b""]),
        ("thirty-largest", [bytes([i]) * i for i in range(30)]),
    ]:
        want = abi_single(payloads[0]) if len(payloads) == 1 else abi_batch(payloads)
        yield Case("encode_batch_call", payloads, ADDRESS, label=label, oracle=expect(eth_abi, want))
    yield Case("encode_batch_call", [b"a", b"bc"], label="default-address",
               oracle=expect(eth_abi, abi_batch([b"a", b"bc"], DEFAULT_DATA_EDGE)))
    for label, payloads, address, message in [
        ("empty", [], ADDRESS, "Batch must contain at least 1 payload"),
        ("empty-before-address", [], "not an address", "Batch must contain at least 1 payload"),
        ("thirty-one", [b"x"] * 31, ADDRESS, "Batch size 31 exceeds maximum of 30"),
        ("thirty-one-before-address", [b"x"] * 31, "bad", "Batch size 31 exceeds maximum of 30"),
        ("one-bad-address", [b"x"], "bad", "invalid DataEdge address: bad"),
    ]:
        yield Case("encode_batch_call", payloads, address, label=label, error=ValueError,
                   message="invalid input: " + message)
    yield Case("encode_batch_call", b"xy", label="bytes-not-a-list", error=TypeError)
    yield Case("encode_batch_call", [b"x", "y"], label="str-element", error=TypeError)


def prepared(i, decay=0.7):
    """A PreparedFact record with fixed members; its protobuf built by the reference."""
    record = {
        "fact_id": f"0193a1b2-0000-7000-8000-00000000000{i}", "timestamp": "2024-01-15T10:30:00.123Z",
        "owner": ADDRESS, "encrypted_blob_hex": "00ff10ab" * (i + 1), "blind_indices": ["a" * 64, "b" * 64][:i + 1],
        "decay_score": decay, "source": "user", "content_fp": "c" * 64, "agent_id": "agent",
        "encrypted_embedding": "ZW1i",
    }
    payload = fact_reference(dict(record, id=record["fact_id"]))
    record["protobuf_bytes"] = list(payload)
    return json.dumps(record, separators=(",", ":")), payload


def prepared_cases():
    eth_abi = "eth-abi, pycryptodomex Keccak-256 and google.protobuf"
    facts = [prepared(i) for i in range(3)]
    nan_fact = prepared(3, None)
    yield Case("build_single_calldata_from_prepared", facts[0][0], label="one",
               oracle=expect(eth_abi, abi_single(facts[0][1], DEFAULT_DATA_EDGE)))
    yield Case("build_single_calldata_from_prepared", nan_fact[0], label="null-decay-score",
               oracle=expect(eth_abi, abi_single(nan_fact[1], DEFAULT_DATA_EDGE)))
    array = "[" + ",".join(f for f, _ in facts) + "]"
    yield Case("build_batch_calldata_from_prepared", array, label="three",
               oracle=expect(eth_abi, abi_batch([p for _, p in facts], DEFAULT_DATA_EDGE)))
    yield Case("build_batch_calldata_from_prepared", "[" + facts[1][0] + "]", label="one-is-execute",
               oracle=expect(eth_abi, abi_single(facts[1][1], DEFAULT_DATA_EDGE)))
    thirty = "[" + ",".join([facts[0][0]] * 30) + "]"
    yield Case("build_batch_calldata_from_prepared", thirty, label="thirty-largest",
               oracle=expect(eth_abi, abi_batch([facts[0][1]] * 30, DEFAULT_DATA_EDGE)))
    yield Case("build_batch_calldata_from_prepared", "[" + ",".join([facts[0][0]] * 31) + "]", label="thirty-one",
               error=ValueError, message="invalid input: Batch size 31 exceeds maximum of 30")
    yield Case("build_batch_calldata_from_prepared", "[]", label="empty", error=ValueError,
               message="invalid input: Batch must contain at least 1 payload")
    yield Case("build_batch_calldata_from_prepared", "{}", label="object", error=ValueError)
    yield Case("build_batch_calldata_from_prepared", "[{}]", label="member-missing", error=ValueError)
    for label, text in [
        ("empty-object", "{}"),
        ("not-an-object", "[1"),
        ("byte-above-255", facts[0][0].replace('"protobuf_bytes":[', '"protobuf_bytes":[256,')),
        ("byte-negative", facts[0][0].replace('"protobuf_bytes":[', '"protobuf_bytes":[-1,')),
        ("decay-as-string", facts[0][0].replace('"decay_score":0.7', '"decay_score":"0.7"')),
        ("repeated-member", facts[0][0].replace('{"fact_id":', '{"owner":"x","fact_id":')),
        ("empty-text", ""),
    ]:
        yield Case("build_single_calldata_from_prepared", text, label=label, error=ValueError)
    yield Case("build_single_calldata_from_prepared", facts[0][0].encode(), label="bytes-argument", error=TypeError)


def owner_key(phrase):
    return bytes(Account.from_mnemonic(phrase, account_path="m/44'/60'/0'/0/0").key)


def signature_oracle(digest, key):
    want = bytes(Account.sign_message(encode_defunct(primitive=digest), key).signature)

    def check(got):
        r, s, v = int.from_bytes(got[:32], "big"), int.from_bytes(got[32:64], "big"), got[64]
        eip191 = keccak256(b"\x19Ethereum Signed Message:\n32" + digest)
        signer = eth_keys.Signature(vrs=(v - 27, r, s)).recover_public_key_from_msg_hash(eip191)
        ok = v in (27, 28) and 0 < r < N and 0 < s <= N // 2
        return ok and signer == eth_keys.PrivateKey(key).public_key and got == want

    return agrees("eth-account and eth-keys", check)


BASE_OP = {
    "sender": "0x1111111111111111111111111111111111111111", "nonce": "0x2a",
    "callData": "0x" + abi_single(b"fact payload").hex(), "callGasLimit": "0x30d40", "verificationGasLimit": "0x186a0",
    "preVerificationGas": "0xc350", "maxFeePerGas": "0x59682f00", "maxPriorityFeePerGas": "0x3b9aca00",
    "signature": "0x",
}
FACTORY = {"factory": "0x9406cc6185a346906296840746125a0e44976454", "factoryData": "0x5fbfb9cf" + "00" * 40}
PAYMASTER = {"paymaster": "0x00000000000000fb866daaa79352cc568a005d96", "paymasterVerificationGasLimit": "0x7a120",
             "paymasterPostOpGasLimit": "0xc350", "paymasterData": "0x" + "ab" * 65}

LENIENT = [
    ("signature-ignored", {"signature": "0x" + "11" * 65}),
    ("digits-without-prefix-are-hex", {"callGasLimit": "10"}),
    ("double-prefix", {"callGasLimit": "0x0x10"}),
    ("plus-sign", {"callGasLimit": "+10"}),
    ("leading-zeros", {"callGasLimit": "0x" + "0" * 40 + "10"}),
    ("not-hex-is-zero", {"callGasLimit": "0x1g"}),
    ("minus-is-zero", {"callGasLimit": "-1"}),
    ("empty-is-zero", {"callGasLimit": ""}),
    ("plus-alone-is-zero", {"callGasLimit": "+"}),
    ("prefix-then-plus", {"callGasLimit": "0x+10"}),
    ("plus-then-prefix-is-zero", {"callGasLimit": "+0x10"}),
    ("leading-space-is-zero", {"callGasLimit": " 10"}),
    ("capital-X-is-zero", {"callGasLimit": "0X10"}),
    ("2^128-is-zero", {"callGasLimit": "0x1" + "0" * 32}),
    ("largest-u128", {"maxFeePerGas": "0x" + "f" * 32}),
    ("upper-case-digits", {"preVerificationGas": "0xABCDEF"}),
    ("nonce-odd-digits", {"nonce": "0x1"}),
    ("nonce-without-prefix", {"nonce": "1"}),
    ("nonce-33-bytes-is-zero", {"nonce": "0x" + "01" * 33}),
    ("nonce-largest", {"nonce": "0x" + "ff" * 32}),
    ("nonce-prefix-only", {"nonce": "0x"}),
    ("nonce-not-hex", {"nonce": "0xzz"}),
    ("nonce-plus", {"nonce": "+1"}),
    ("call-data-odd-digits-is-empty", {"callData": "0xabc"}),
    ("call-data-double-prefix", {"callData": "0x0xABCD"}),
    ("factory-data-without-factory", {"factoryData": "0x1234"}),
    ("factory-null", {"factory": None, "factoryData": "0x1234"}),
    ("factory-odd-digits", {"factory": "0xabc", "factoryData": "0x1234"}),
    ("paymaster-fields-without-paymaster", {"paymasterVerificationGasLimit": "0x99", "paymasterData": "0x12"}),
    ("paymaster-gas-null", {**PAYMASTER, "paymasterVerificationGasLimit": None}),
    ("paymaster-post-op-missing", {k: v for k, v in PAYMASTER.items() if k != "paymasterPostOpGasLimit"}),
    ("paymaster-address-only", {"paymaster": PAYMASTER["paymaster"]}),
    ("sender-not-decodable", {"sender": "0x123"}),
    ("unknown-member", {"unknownMember": 5}),
    ("non-ascii-text", {"callGasLimit": "0x1\u00e9"}),
]


def userop_cases():
    keccak = "eth-abi and pycryptodomex Keccak-256"
    for label, op in [("plain", BASE_OP), ("factory", {**BASE_OP, **FACTORY}), ("paymaster", {**BASE_OP, **PAYMASTER}),
                      ("factory-and-paymaster", {**BASE_OP, **FACTORY, **PAYMASTER})]:
        yield Case("hash_userop", json.dumps(op), ENTRYPOINT, CHAIN, label=label,
                   oracle=expect(keccak, reference_hash(op)))
    for label, changes in LENIENT:
        op = {**BASE_OP, **changes}
        yield Case("hash_userop", json.dumps(op), ENTRYPOINT, CHAIN, label=f"lenient-{label}",
                   oracle=expect(keccak + " (the lenient reader)", lenient_reference_hash(op)))
    for label, entrypoint in [("entrypoint-no-prefix", ENTRYPOINT[2:]),
                              ("entrypoint-double-prefix-lower-case", "0x0x" + ENTRYPOINT[2:].lower())]:
        yield Case("hash_userop", json.dumps(BASE_OP), entrypoint, CHAIN, label=label,
                   oracle=expect(keccak, reference_hash(BASE_OP)))
    for chain in (0, 1, 2**64 - 1):
        yield Case("hash_userop", json.dumps(BASE_OP), ENTRYPOINT, chain, label=f"chain-{chain}",
                   oracle=expect(keccak, reference_hash(BASE_OP, chain_id=chain)))
    for label, entrypoint, description in [
        ("entrypoint-odd-digits", ENTRYPOINT[:-1], "Odd number of digits"),
        ("entrypoint-not-hex", "0x000g" + ENTRYPOINT[6:], "Invalid character 'g' at position 3"),
        ("entrypoint-capital-X", "0X" + ENTRYPOINT[2:], "Invalid character 'X' at position 1"),
    ]:
        yield Case("hash_userop", json.dumps(BASE_OP), entrypoint, CHAIN, label=label, error=ValueError,
                   message="crypto error: " + description)
    for label, text, description in [
        ("empty-object", "{}", "missing field `sender` at line 1 column 2"),
        ("only-sender-integer", '{"sender":5}', "invalid type: integer `5`, expected a string at line 1 column 11"),
        ("only-sender-repeated", '{"sender":"a","sender":"b"}', "duplicate field `sender` at line 1 column 22"),
        ("not-json", "x", "expected value at line 1 column 1"),
    ]:
        yield Case("hash_userop", text, ENTRYPOINT, CHAIN, label=label, error=ValueError,
                   message="Invalid UserOp JSON: " + description)
    for name in ("sender", "nonce", "callData", "callGasLimit", "verificationGasLimit", "preVerificationGas",
                 "maxFeePerGas", "maxPriorityFeePerGas", "signature"):
        for how, op in [("missing", {k: v for k, v in BASE_OP.items() if k != name}), ("null", {**BASE_OP, name: None}),
                        ("integer", {**BASE_OP, name: 1})]:
            yield Case("hash_userop", json.dumps(op), ENTRYPOINT, CHAIN, label=f"{name}-{how}", error=ValueError)
    for label, chain in [("chain-negative", -1), ("chain-2^64", 2**64)]:
        yield Case("hash_userop", json.dumps(BASE_OP), ENTRYPOINT, chain, label=label, error=OverflowError)
    yield Case("hash_userop", json.dumps(BASE_OP).encode(), ENTRYPOINT, CHAIN, label="bytes-json", error=TypeError)

    keys = {"owner-12": owner_key(PHRASE_12), "owner-12b": owner_key(PHRASE_12B), "one": (1).to_bytes(32, "big"),
            "group-order-minus-1": (N - 1).to_bytes(32, "big")}
    digests = {"zero": bytes(32), "counting": bytes(range(32)), "keccak": keccak256(b"user operation"),
               "all-ones": b"\xff" * 32, "userop-hash": reference_hash(BASE_OP)}
    for key_label, key in keys.items():
        for digest_label, digest in digests.items():
            yield Case("sign_userop", digest, key, label=f"{key_label}-{digest_label}",
                       oracle=signature_oracle(digest, key))
    bad_key = "crypto error: Invalid signing key: secret key must be non-zero and below the secp256k1 group order"
    for label, digest, key, message in [
        ("hash-31-bytes", bytes(31), bytes(5), "Hash must be 32 bytes, got 31"),
        ("hash-33-bytes", bytes(33), keys["one"], "Hash must be 32 bytes, got 33"),
        ("key-31-bytes", bytes(32), bytes(31), "expected 32 bytes, got 31"),
        ("key-33-bytes", bytes(32), bytes(33), "expected 32 bytes, got 33"),
        ("key-zero", bytes(32), bytes(32), bad_key),
        ("key-group-order", bytes(32), N.to_bytes(32, "big"), bad_key),
        ("key-all-ones", bytes(32), b"\xff" * 32, bad_key),
    ]:
        yield Case("sign_userop", digest, key, label=label, error=ValueError, message=message)
    yield Case("sign_userop", bytes(32).hex(), keys["one"], label="str-hash", error=TypeError)


def cases(vc):
    yield from call_data_cases()
    yield from prepared_cases()
    yield from userop_cases()
