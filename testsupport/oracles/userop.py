"""Smart-account call data and ERC-4337 v0.7 user-operation hashes, built independently
with eth-abi and pycryptodomex's Keccak-256: `abi_single`/`abi_batch` (execute and
executeBatch call data), `reference_hash` (the v0.7 packing from well-formed values)
and `lenient_reference_hash` (the same from the lenient text forms, by their rules)."""
import re

from Cryptodome.Hash import keccak
from eth_abi import encode

ADDRESS = "0x5fbdb2315678afecb367f032d93f642f64180aa3"
ENTRYPOINT = "0x0000000071727De22E5E9d8BAf0edAc6f37da032"
CHAIN = 84532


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


def reference_hash(op, entrypoint=ENTRYPOINT, chain_id=CHAIN):
    """The v0.7 packing, built independently from well-formed values."""

    def b(name):
        return bytes.fromhex(op[name][2:]) if op.get(name) else b""

    def n(name, default="0x0"):
        return int(op.get(name, default), 16)

    init_code = b("factory") + b("factoryData") if op.get("factory") else b""
    paymaster_and_data = (
        b("paymaster")
        + n("paymasterVerificationGasLimit").to_bytes(16, "big")
        + n("paymasterPostOpGasLimit").to_bytes(16, "big")
        + b("paymasterData")
        if op.get("paymaster")
        else b""
    )
    packed = encode(
        ["address", "uint256", "bytes32", "bytes32", "bytes32", "uint256", "bytes32", "bytes32"],
        [
            op["sender"],
            n("nonce"),
            keccak256(init_code),
            keccak256(b("callData")),
            n("verificationGasLimit").to_bytes(16, "big") + n("callGasLimit").to_bytes(16, "big"),
            n("preVerificationGas"),
            n("maxPriorityFeePerGas").to_bytes(16, "big") + n("maxFeePerGas").to_bytes(16, "big"),
            keccak256(paymaster_and_data),
        ],
    )
    return keccak256(encode(["bytes32", "address", "uint256"], [keccak256(packed), entrypoint, chain_id]))


# An independent reader of the lenient text forms, straight from their rules.
def _strip_0x(text):
    while text.startswith("0x"):
        text = text[2:]
    return text


def _lenient_bytes(text):
    text = _strip_0x(text)
    return bytes.fromhex(text) if len(text) % 2 == 0 and re.fullmatch(r"[0-9a-fA-F]*", text) else b""


def _lenient_u128(text):
    text = _strip_0x(text).removeprefix("+")
    if not re.fullmatch(r"[0-9a-fA-F]+", text) or int(text, 16) >= 2**128:
        return bytes(16)
    return int(text, 16).to_bytes(16, "big")


def _lenient_nonce(text):
    text = _strip_0x(text)
    text = "0" + text if len(text) % 2 else text
    if not re.fullmatch(r"(?:[0-9a-fA-F]{2}){1,32}", text):
        return bytes(32)
    return bytes.fromhex(text).rjust(32, b"\0")


def lenient_reference_hash(op, entrypoint=ENTRYPOINT, chain_id=CHAIN):
    def given(name, default=""):
        value = op.get(name)
        return default if value is None else value

    init_code = _lenient_bytes(op["factory"]) + _lenient_bytes(given("factoryData")) if op.get("factory") is not None else b""
    paymaster_and_data = (
        _lenient_bytes(op["paymaster"])
        + _lenient_u128(given("paymasterVerificationGasLimit", "0x0"))
        + _lenient_u128(given("paymasterPostOpGasLimit", "0x0"))
        + _lenient_bytes(given("paymasterData"))
        if op.get("paymaster") is not None
        else b""
    )
    packed = (
        bytes(12)
        + _lenient_bytes(op["sender"])
        + _lenient_nonce(op["nonce"])
        + keccak256(init_code)
        + keccak256(_lenient_bytes(op["callData"]))
        + _lenient_u128(op["verificationGasLimit"])
        + _lenient_u128(op["callGasLimit"])
        + bytes(16)
        + _lenient_u128(op["preVerificationGas"])
        + _lenient_u128(op["maxPriorityFeePerGas"])
        + _lenient_u128(op["maxFeePerGas"])
        + keccak256(paymaster_and_data)
    )
    tail = bytes(12) + _lenient_bytes(entrypoint) + bytes(24) + chain_id.to_bytes(8, "big")
    return keccak256(keccak256(packed) + tail)
