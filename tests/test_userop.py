"""Smart-account call data, user-operation hashing and signing, against eth-abi,
eth-account (its plain reference where it has no build), eth-keys and pycryptodomex's
Keccak."""
import json

import pytest
from eth_keys import keys as eth_keys
from hypothesis import given, settings
from hypothesis import strategies as st

import vellumcrest_core as vc
from testsupport.oracles import accounts
from testsupport.oracles.keys import PHRASE_12, PHRASE_12B
from testsupport.oracles.userop import (
    ENTRYPOINT, abi_batch, abi_single, keccak256, lenient_reference_hash, reference_hash, selector,
)

N = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141  # secp256k1 group order
ADDRESS = "0x5fbdb2315678afecb367f032d93f642f64180aa3"


# ---- call data ------------------------------------------------------------------------


def test_selectors():
    assert selector("execute(address,uint256,bytes)").hex() == "b61d27f6"
    assert selector("executeBatch(address[],uint256[],bytes[])").hex() == "47e1da2a"


@pytest.mark.parametrize("length, total", [(0, 132), (1, 164), (31, 164), (32, 164), (33, 196), (100, 260)])
def test_single_call_matches_eth_abi(length, total):
    payload = bytes((7 * i + 1) % 256 for i in range(length))
    data = vc.encode_single_call(payload, ADDRESS)
    assert len(data) == total
    assert data == abi_single(payload)


def test_empty_payload_ends_in_a_zero_length_word():
    assert vc.encode_single_call(b"", ADDRESS)[-32:] == bytes(32)


@pytest.mark.parametrize(
    "text", [ADDRESS, ADDRESS[2:], ADDRESS.upper().replace("0X", "0x"), ADDRESS[2:].upper(), "0x5FbDB2315678afecb367f032d93F642f64180aa3"]
)
def test_address_forms_give_the_same_call_data(text):
    assert vc.encode_single_call(b"abc", text) == abi_single(b"abc")
    assert vc.encode_batch_call([b"a", b"b"], text) == abi_batch([b"a", b"b"])


@pytest.mark.parametrize(
    "text",
    [
        "0X" + ADDRESS[2:],  # the X is not a hex digit and the text is 42 long
        ADDRESS[:-1],  # 39 digits: odd length
        ADDRESS + "a",  # 41 digits
        ADDRESS[2:-1],
        ADDRESS[:-1] + "g",
        "",
        "0x",
        " " + ADDRESS[1:],
        "0x0x" + ADDRESS[6:],
    ],
)
def test_invalid_address(text):
    for call in (lambda: vc.encode_single_call(b"x", text), lambda: vc.encode_batch_call([b"x", b"y"], text)):
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == "invalid input: invalid DataEdge address: " + text


def test_default_address():
    data = vc.encode_single_call(b"fact")
    assert vc.encode_single_call(b"fact", None) == data
    assert vc.encode_single_call(protobuf_payload=b"fact", data_edge_address=None) == data
    target = "0x" + data[4 + 12 : 4 + 32].hex()
    assert data == abi_single(b"fact", target)
    assert vc.encode_batch_call([b"a", b"bc"]) == abi_batch([b"a", b"bc"], target)
    assert vc.encode_batch_call([b"fact"]) == data


def test_batch_layout_for_lengths_3_and_40():
    data = vc.encode_batch_call([b"abc", bytes(range(40))], ADDRESS)
    assert data[:4].hex() == "47e1da2a"
    words = [int.from_bytes(data[4 + 32 * i : 4 + 32 * (i + 1)], "big") for i in range(17)]
    assert len(data) == 4 + 32 * 17
    assert words[:3] == [96, 192, 288]
    assert words[9:12] == [2, 64, 128]  # inner call data: count, then two offsets
    assert words[12] == 3 and words[14] == 40
    assert data == abi_batch([b"abc", bytes(range(40))])


@settings(max_examples=60, deadline=None)
@given(st.lists(st.binary(max_size=80), min_size=1, max_size=30))
def test_batch_matches_eth_abi(payloads):
    expected = abi_single(payloads[0]) if len(payloads) == 1 else abi_batch(payloads)
    assert vc.encode_batch_call(payloads, ADDRESS) == expected
    assert vc.encode_batch_call(tuple(payloads), ADDRESS) == expected


@pytest.mark.parametrize(
    "payloads, address, message",
    [
        ([], ADDRESS, "Batch must contain at least 1 payload"),
        ([], "not an address", "Batch must contain at least 1 payload"),
        ([b"x"] * 31, ADDRESS, "Batch size 31 exceeds maximum of 30"),
        ([b"x"] * 31, "bad", "Batch size 31 exceeds maximum of 30"),
        ([b"x"], "bad", "invalid DataEdge address: bad"),
    ],
)
def test_batch_checks_in_order(payloads, address, message):
    with pytest.raises(ValueError) as info:
        vc.encode_batch_call(payloads, address)
    assert str(info.value) == "invalid input: " + message


def test_thirty_payloads_pass():
    payloads = [bytes([i]) * i for i in range(30)]
    assert vc.encode_batch_call(payloads, ADDRESS) == abi_batch(payloads)


# ---- call data from prepared facts -----------------------------------------------


@pytest.fixture(scope="module")
def prepared_facts():
    keys = vc.derive_keys_from_mnemonic(PHRASE_12)
    hasher = vc.LshHasher(vc.derive_lsh_seed(PHRASE_12, keys["salt"]), 4, 2, 8)
    args = (keys["encryption_key"], keys["dedup_key"], hasher, [0.5, -1.0, 0.25, 2.0])
    facts = [vc.prepare_fact(f"memory number {i}", *args, 7.0, "user", ADDRESS, "agent") for i in range(3)]
    facts.append(vc.prepare_fact_with_decay_score("no score", *args, float("nan"), "user", ADDRESS, "agent"))
    return facts


def test_call_data_from_prepared_facts(prepared_facts):
    payloads = [bytes(json.loads(f)["protobuf_bytes"]) for f in prepared_facts]
    default = vc.encode_single_call(b"")[16:36]
    assert vc.build_single_calldata_from_prepared(prepared_facts[0]) == vc.encode_single_call(payloads[0])
    assert vc.build_single_calldata_from_prepared(prepared_facts[0])[16:36] == default
    array = "[" + ",".join(prepared_facts) + "]"
    assert vc.build_batch_calldata_from_prepared(array) == vc.encode_batch_call(payloads)
    assert vc.build_batch_calldata_from_prepared("[" + prepared_facts[1] + "]") == vc.encode_single_call(payloads[1])


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: vc.build_batch_calldata_from_prepared("[]"), "invalid input: Batch must contain at least 1 payload"),
        (lambda: vc.build_single_calldata_from_prepared("{}"), "Invalid PreparedFact JSON: missing field `fact_id` at line 1 column 2"),
        (lambda: vc.build_single_calldata_from_prepared("[1"), "Invalid PreparedFact JSON: "),
        (lambda: vc.build_batch_calldata_from_prepared("{}"), "Invalid PreparedFact array JSON: invalid type: map, expected a sequence at line 1 column "),
    ],
)
def test_call_data_from_prepared_failures(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value).startswith(message)


def test_batch_of_prepared_facts_is_limited_to_thirty(prepared_facts):
    array = "[" + ",".join([prepared_facts[0]] * 31) + "]"
    with pytest.raises(ValueError, match=r"^invalid input: Batch size 31 exceeds maximum of 30$"):
        vc.build_batch_calldata_from_prepared(array)


@pytest.mark.parametrize(
    "call",
    [
        lambda: vc.encode_single_call(bytearray(b"x")),
        lambda: vc.encode_single_call(b"x", 5),
        lambda: vc.encode_batch_call(b"xy"),
        lambda: vc.encode_batch_call([b"x", "y"]),
    ],
)
def test_call_data_argument_types(call):
    with pytest.raises(TypeError):
        call()


# ---- signing --------------------------------------------------------------------------


def owner_key(phrase):
    return bytes.fromhex(json.loads(vc.derive_eoa(phrase))["private_key"])


SIGNING_KEYS = [owner_key(PHRASE_12), owner_key(PHRASE_12B), (1).to_bytes(32, "big"), (N - 1).to_bytes(32, "big")]
HASHES = [bytes(32), bytes(range(32)), keccak256(b"user operation"), b"\xff" * 32]


@pytest.mark.parametrize("key", SIGNING_KEYS)
@pytest.mark.parametrize("digest", HASHES)
def test_signature_matches_eth_account(key, digest):
    sig = vc.sign_userop(digest, key)
    assert sig == accounts.sign_digest(digest, key)
    r, s, v = int.from_bytes(sig[:32], "big"), int.from_bytes(sig[32:64], "big"), sig[64]
    assert v in (27, 28) and 0 < r < N and 0 < s <= N // 2
    # The EIP-191 digest recovers the signer's address.
    eip191 = keccak256(b"\x19Ethereum Signed Message:\n32" + digest)
    recovered = eth_keys.Signature(vrs=(v - 27, r, s)).recover_public_key_from_msg_hash(eip191)
    assert recovered.to_checksum_address() == eth_keys.PrivateKey(key).public_key.to_checksum_address()
    assert vc.sign_userop(hash=digest, private_key=key) == sig  # deterministic


def test_signer_is_the_owner_account():
    digest = keccak256(b"op")
    sig = vc.sign_userop(digest, owner_key(PHRASE_12))
    signer = accounts.recover_digest(digest, sig)
    assert signer.lower() == vc.derive_eoa_address(PHRASE_12)


BAD_KEY = "crypto error: Invalid signing key: secret key must be non-zero and below the secp256k1 group order"


@pytest.mark.parametrize(
    "digest, key, message",
    [
        (bytes(31), bytes(5), "Hash must be 32 bytes, got 31"),
        (bytes(33), SIGNING_KEYS[0], "Hash must be 32 bytes, got 33"),
        (bytes(32), bytes(31), "expected 32 bytes, got 31"),
        (bytes(32), bytes(33), "expected 32 bytes, got 33"),
        (bytes(32), bytes(32), BAD_KEY),
        (bytes(32), N.to_bytes(32, "big"), BAD_KEY),
        (bytes(32), b"\xff" * 32, BAD_KEY),
    ],
)
def test_signing_failures(digest, key, message):
    with pytest.raises(ValueError) as info:
        vc.sign_userop(digest, key)
    assert str(info.value) == message


def test_signing_argument_types():
    with pytest.raises(TypeError):
        vc.sign_userop(bytearray(32), SIGNING_KEYS[0])
    with pytest.raises(TypeError):
        vc.sign_userop(bytes(32), memoryview(SIGNING_KEYS[0]))


# ---- user-operation hash --------------------------------------------------------------

CHAIN = 84532


BASE_OP = {
    "sender": "0x1111111111111111111111111111111111111111",
    "nonce": "0x2a",
    "callData": "0x" + vc.encode_single_call(b"fact payload", ADDRESS).hex(),
    "callGasLimit": "0x30d40",
    "verificationGasLimit": "0x186a0",
    "preVerificationGas": "0xc350",
    "maxFeePerGas": "0x59682f00",
    "maxPriorityFeePerGas": "0x3b9aca00",
    "signature": "0x",
}
FACTORY = {"factory": "0x9406cc6185a346906296840746125a0e44976454", "factoryData": "0x5fbfb9cf" + "00" * 40}
PAYMASTER = {
    "paymaster": "0x00000000000000fb866daaa79352cc568a005d96",
    "paymasterVerificationGasLimit": "0x7a120",
    "paymasterPostOpGasLimit": "0xc350",
    "paymasterData": "0x" + "ab" * 65,
}


def op_hash(op, entrypoint=ENTRYPOINT, chain_id=CHAIN):
    return vc.hash_userop(json.dumps(op), entrypoint, chain_id)


@pytest.mark.parametrize(
    "op",
    [BASE_OP, {**BASE_OP, **FACTORY}, {**BASE_OP, **PAYMASTER}, {**BASE_OP, **FACTORY, **PAYMASTER}],
    ids=["plain", "factory", "paymaster", "factory+paymaster"],
)
def test_hash_matches_independent_packing(op):
    h = op_hash(op)
    assert len(h) == 32 and h == reference_hash(op)


U128 = st.integers(0, 2**128 - 1)


@settings(max_examples=60, deadline=None)
@given(
    nonce=st.integers(0, 2**256 - 1),
    gas=st.tuples(U128, U128, U128, U128, U128),
    call_data=st.binary(max_size=300),
    factory=st.none() | st.tuples(st.binary(min_size=20, max_size=20), st.binary(max_size=60)),
    paymaster=st.none() | st.tuples(st.binary(min_size=20, max_size=20), U128, U128, st.binary(max_size=60)),
    chain_id=st.integers(0, 2**64 - 1),
)
def test_hash_matches_independent_packing_for_any_values(nonce, gas, call_data, factory, paymaster, chain_id):
    op = dict(BASE_OP, nonce=hex(nonce), callData="0x" + call_data.hex())
    for name, value in zip(
        ["callGasLimit", "verificationGasLimit", "preVerificationGas", "maxFeePerGas", "maxPriorityFeePerGas"], gas
    ):
        op[name] = hex(value)
    if factory:
        op.update(factory="0x" + factory[0].hex(), factoryData="0x" + factory[1].hex())
    if paymaster:
        op.update(
            paymaster="0x" + paymaster[0].hex(),
            paymasterVerificationGasLimit=hex(paymaster[1]),
            paymasterPostOpGasLimit=hex(paymaster[2]),
            paymasterData="0x" + paymaster[3].hex(),
        )
    assert op_hash(op, chain_id=chain_id) == reference_hash(op, chain_id=chain_id)


# Pairs of operations that read to the same values: (changes, equivalent changes).
SAME_HASH = [
    ({"signature": "0x" + "11" * 65}, {}),
    ({"callGasLimit": "10"}, {"callGasLimit": "0x10"}),  # digits are hex: 16
    ({"callGasLimit": "0x0x10"}, {"callGasLimit": "0x10"}),
    ({"callGasLimit": "+10"}, {"callGasLimit": "0x10"}),
    ({"callGasLimit": "0x" + "0" * 40 + "10"}, {"callGasLimit": "0x10"}),
    ({"callGasLimit": "0x1g"}, {"callGasLimit": "0x0"}),
    ({"callGasLimit": "-1"}, {"callGasLimit": "0x0"}),
    ({"callGasLimit": ""}, {"callGasLimit": "0x0"}),
    ({"callGasLimit": "+"}, {"callGasLimit": "0x0"}),
    ({"callGasLimit": "0x+10"}, {"callGasLimit": "0x10"}),
    ({"callGasLimit": "+0x10"}, {"callGasLimit": "0x0"}),
    ({"callGasLimit": " 10"}, {"callGasLimit": "0x0"}),
    ({"callGasLimit": "0X10"}, {"callGasLimit": "0x0"}),
    ({"callGasLimit": "0x1" + "0" * 32}, {"callGasLimit": "0x0"}),  # 2^128
    ({"maxFeePerGas": "0x" + "f" * 32}, {"maxFeePerGas": hex(2**128 - 1)}),
    ({"preVerificationGas": "0xABCDEF"}, {"preVerificationGas": "0xabcdef"}),
    ({"nonce": "0x1"}, {"nonce": "0x01"}),
    ({"nonce": "1"}, {"nonce": "0x0x01"}),
    ({"nonce": "0x" + "01" * 33}, {"nonce": "0x0"}),
    ({"nonce": "0x"}, {"nonce": "0x0"}),
    ({"nonce": "0xzz"}, {"nonce": "0x0"}),
    ({"nonce": "+1"}, {"nonce": "0x0"}),
    ({"callData": "0xabc"}, {"callData": "0x"}),
    ({"callData": "0x0xABCD"}, {"callData": "0xabcd"}),
    ({"factoryData": "0x1234"}, {}),  # no factory: initCode stays empty
    ({"factory": None, "factoryData": "0x1234"}, {}),
    ({"factory": "0xabc", "factoryData": "0x1234"}, {"factory": "0x", "factoryData": "0x1234"}),
    ({"paymasterVerificationGasLimit": "0x99", "paymasterData": "0x12"}, {}),  # no paymaster: ignored
    ({**PAYMASTER, "paymasterVerificationGasLimit": None}, {**PAYMASTER, "paymasterVerificationGasLimit": "0x0"}),
    (
        {k: v for k, v in PAYMASTER.items() if k != "paymasterPostOpGasLimit"},
        {**PAYMASTER, "paymasterPostOpGasLimit": "0x0"},
    ),
    ({"unknownMember": 5}, {}),
]


@pytest.mark.parametrize("changes, equivalent", SAME_HASH)
def test_lenient_reading(changes, equivalent):
    assert op_hash({**BASE_OP, **changes}) == op_hash({**BASE_OP, **equivalent})


def test_lenient_values_feed_the_packing():
    assert op_hash({**BASE_OP, "callGasLimit": "100"}) == reference_hash({**BASE_OP, "callGasLimit": "0x100"})
    assert op_hash({**BASE_OP, "callGasLimit": "0xq"}) == reference_hash({**BASE_OP, "callGasLimit": "0x0"})
    factory = {"factory": "0x" + "22" * 20, "factoryData": "0xabcd"}
    assert op_hash({**BASE_OP, **factory}) == reference_hash({**BASE_OP, **factory}) != op_hash(BASE_OP)
    assert op_hash({**BASE_OP, "paymaster": PAYMASTER["paymaster"]}) == reference_hash(
        {**BASE_OP, "paymaster": PAYMASTER["paymaster"]}
    )
    # A sender that does not decode counts as empty: everything after it shifts.
    inner = keccak256(
        bytes(12)
        + (0x2A).to_bytes(32, "big")
        + keccak256(b"")
        + keccak256(bytes.fromhex(BASE_OP["callData"][2:]))
        + (0x186A0).to_bytes(16, "big")
        + (0x30D40).to_bytes(16, "big")
        + (0xC350).to_bytes(32, "big")
        + (0x3B9ACA00).to_bytes(16, "big")
        + (0x59682F00).to_bytes(16, "big")
        + keccak256(b"")
    )
    expected = keccak256(inner + bytes(12) + bytes.fromhex(ENTRYPOINT[2:]) + bytes(24) + CHAIN.to_bytes(8, "big"))
    assert op_hash({**BASE_OP, "sender": "0x123"}) == expected


LENIENT_TEXT = st.text("0x+-19aAfFgX\u00e9 ", max_size=12) | st.sampled_from(
    ["0x", "0x0x", "+", "-", "0x" + "f" * 32, "1" + "0" * 32, "0x" + "01" * 32, "0x" + "01" * 33, "0x" + "ab" * 20]
)
REQUIRED = ["sender", "nonce", "callData", "callGasLimit", "verificationGasLimit", "preVerificationGas",
            "maxFeePerGas", "maxPriorityFeePerGas", "signature"]
OPTIONAL = ["factory", "factoryData", "paymaster", "paymasterVerificationGasLimit", "paymasterPostOpGasLimit",
            "paymasterData"]


@settings(max_examples=300, deadline=None)
@given(
    st.fixed_dictionaries(
        {name: LENIENT_TEXT for name in REQUIRED}, optional={name: LENIENT_TEXT | st.none() for name in OPTIONAL}
    )
)
def test_lenient_reading_matches_a_reference_reader(op):
    # Any string values hash (never an error), as the reading rules say they read.
    assert op_hash(op) == lenient_reference_hash(op)


def test_entrypoint_forms_and_chain():
    h = op_hash(BASE_OP)
    assert op_hash(BASE_OP, ENTRYPOINT[2:]) == h
    assert op_hash(BASE_OP, "0x0x" + ENTRYPOINT[2:].lower()) == h
    assert vc.hash_userop(userop_json=json.dumps(BASE_OP), entrypoint=ENTRYPOINT, chain_id=CHAIN) == h
    assert op_hash(BASE_OP, chain_id=1) == reference_hash(BASE_OP, chain_id=1) != h
    assert op_hash(BASE_OP, chain_id=2**64 - 1) == reference_hash(BASE_OP, chain_id=2**64 - 1)


@pytest.mark.parametrize(
    "entrypoint, description",
    [
        (ENTRYPOINT[:-1], "Odd number of digits"),
        ("0x000g" + ENTRYPOINT[6:], "Invalid character 'g' at position 3"),
        ("0X" + ENTRYPOINT[2:], "Invalid character 'X' at position 1"),
    ],
)
def test_entrypoint_must_be_hex(entrypoint, description):
    with pytest.raises(ValueError) as info:
        op_hash(BASE_OP, entrypoint)
    assert str(info.value) == "crypto error: " + description


@pytest.mark.parametrize(
    "text, description",
    [
        ("{}", "missing field `sender` at line 1 column 2"),
        ('{"sender":5}', "invalid type: integer `5`, expected a string at line 1 column 11"),
        ('{"sender":"a","sender":"b"}', "duplicate field `sender` at line 1 column 22"),
        ("x", "expected value at line 1 column 1"),
    ],
)
def test_invalid_userop_json(text, description):
    with pytest.raises(ValueError) as info:
        vc.hash_userop(text, ENTRYPOINT, CHAIN)
    assert str(info.value) == "Invalid UserOp JSON: " + description


@pytest.mark.parametrize("name", ["sender", "nonce", "callData", "callGasLimit", "maxFeePerGas", "signature"])
def test_required_members(name):
    for op in ({k: v for k, v in BASE_OP.items() if k != name}, {**BASE_OP, name: None}, {**BASE_OP, name: 1}):
        with pytest.raises(ValueError, match="^Invalid UserOp JSON: "):
            op_hash(op)


def test_hash_argument_types():
    with pytest.raises(OverflowError):
        op_hash(BASE_OP, chain_id=-1)
    with pytest.raises(OverflowError):
        op_hash(BASE_OP, chain_id=2**64)
    with pytest.raises(TypeError):
        vc.hash_userop(json.dumps(BASE_OP).encode(), ENTRYPOINT, CHAIN)


def test_hash_then_sign_recovers_the_owner():
    h = op_hash(BASE_OP)
    sig = vc.sign_userop(h, owner_key(PHRASE_12B))
    signer = accounts.recover_digest(h, sig)
    assert signer.lower() == vc.derive_eoa_address(PHRASE_12B)
