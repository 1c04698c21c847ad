"""Smart-account call data, user-operation hashing and signing, against eth-abi,
eth-account, eth-keys and pycryptodomex's Keccak."""
import json

import pytest
from Cryptodome.Hash import keccak
from eth_abi import encode
from eth_account import Account
from eth_account.messages import encode_defunct
from eth_keys import keys as eth_keys
from hypothesis import given, settings
from hypothesis import strategies as st

import vellumcrest_core as vc
from conftest import PHRASE_12, PHRASE_12B

N = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141  # secp256k1 group order
ADDRESS = "0x5fbdb2315678afecb367f032d93f642f64180aa3"


def keccak256(data):
    return keccak.new(digest_bits=256, data=data).digest()


def selector(signature):
    return keccak256(signature.encode())[:4]


def abi_single(payload, address=ADDRESS):
    return selector("execute(address,uint256,bytes)") + encode(["address", "uint256", "bytes"], [address, 0, payload])


def abi_batch(payloads, address=ADDRESS):
    n = len(payloads)
    return selector("executeBatch(address[],uint256[],bytes[])") + encode(
        ["address[]", "uint256[]", "bytes[]"], [[address] * n, [0] * n, payloads]
    )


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
    assert sig == bytes(Account.sign_message(encode_defunct(primitive=digest), key).signature)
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
    signer = Account.recover_message(encode_defunct(primitive=digest), signature=sig)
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
