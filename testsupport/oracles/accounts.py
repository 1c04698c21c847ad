"""Ethereum accounts: the account of a recovery phrase on a derivation path, the
address of a private key, and EIP-191 personal-message signatures of 32-byte digests
with their recovery.

`from_mnemonic`, `from_key`, `sign_digest` and `recover_digest` are eth-account's
answers wherever eth-account loads. Where it has no build (the free-threaded 3.13t,
whose ckzg and bitarray do not build), the same names are the plain references below
(`reference_*`): BIP-39 seeds from `mnemonic`, BIP-32 with the standard library's
HMAC-SHA512, and the secp256k1 work of eth-keys (its pure-Python backend serves when
coincurve is absent). `ETH_ACCOUNT` says which one answers; a test checks the
references against eth-account where both load.
"""
import hashlib
import hmac
from typing import NamedTuple

from eth_keys import keys as eth_keys
from mnemonic import Mnemonic

from testsupport.oracles.userop import keccak256

try:
    from eth_account import Account as EthAccount
    from eth_account.messages import encode_defunct
except ImportError:  # no build for this interpreter: the references answer
    EthAccount = None
else:
    EthAccount.enable_unaudited_hdwallet_features()

ETH_ACCOUNT = EthAccount is not None

# The first account of a wallet: BIP-44, coin 60, account 0, external chain, index 0.
OWNER_PATH = "m/44'/60'/0'/0/0"
HARDENED = 0x80000000
ORDER = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141
EIP191_PREFIX = b"\x19Ethereum Signed Message:\n32"


class Account(NamedTuple):
    key: bytes  # the 32-byte private key
    address: str  # EIP-55 checksummed


# ---- the references ---------------------------------------------------------------------

def path_indices(path):
    """The child indices of a path like "m/44'/60'/0'/0/0" ("'" or "H" marks a hardened
    child)."""
    nodes = path.split("/")
    if nodes[0] != "m":
        raise ValueError(f"a derivation path starts with m: {path!r}")
    out = []
    for node in nodes[1:]:
        hardened = node[-1:] in ("'", "H")
        digits = node[:-1] if hardened else node
        if not digits.isdigit() or int(digits) >= HARDENED:
            raise ValueError(f"not a child index: {node!r} in {path!r}")
        out.append(int(digits) | (HARDENED if hardened else 0))
    return out


def bip32_master(seed):
    """The master key and chain code of a seed."""
    digest = hmac.new(b"Bitcoin seed", seed, hashlib.sha512).digest()
    return digest[:32], digest[32:]


def bip32_child(key, chain, index):
    """The private child `index` of (key, chain): hardened children hash the private key,
    normal ones the compressed public key."""
    if index & HARDENED:
        data = b"\0" + key
    else:
        data = eth_keys.PrivateKey(key).public_key.to_compressed_bytes()
    digest = hmac.new(chain, data + index.to_bytes(4, "big"), hashlib.sha512).digest()
    tweak = int.from_bytes(digest[:32], "big")
    child = (tweak + int.from_bytes(key, "big")) % ORDER
    if tweak >= ORDER or child == 0:  # odds near 2^-127: the next index would serve
        raise ValueError(f"child {index} of this key is invalid")
    return child.to_bytes(32, "big"), digest[32:]


def private_key(key):
    """32 key bytes from bytes or hex text (with or without 0x)."""
    return bytes.fromhex(key.removeprefix("0x")) if isinstance(key, str) else bytes(key)


def reference_from_key(key):
    key = private_key(key)
    return Account(key, eth_keys.PrivateKey(key).public_key.to_checksum_address())


def reference_from_mnemonic(phrase, path=OWNER_PATH):
    """The account at `path` of an English BIP-39 phrase (empty passphrase)."""
    if not Mnemonic("english").check(phrase):
        raise ValueError("not a valid BIP-39 phrase")
    key, chain = bip32_master(Mnemonic.to_seed(phrase))
    for index in path_indices(path):
        key, chain = bip32_child(key, chain, index)
    return reference_from_key(key)


def eip191_hash(digest):
    """The hash a personal-message signature of a 32-byte digest signs."""
    return keccak256(EIP191_PREFIX + bytes(digest))


def reference_sign_digest(digest, key):
    """r || s || v (65 bytes, v = 27 + recovery id, low s) over the EIP-191 hash."""
    if len(digest) != 32:
        raise ValueError("the digest is 32 bytes")
    raw = eth_keys.PrivateKey(private_key(key)).sign_msg_hash(eip191_hash(digest)).to_bytes()  # v is the recovery id
    return raw[:64] + bytes([27 + raw[64]])


def reference_recover_digest(digest, signature):
    """The checksummed address whose key made `signature` over the EIP-191 hash of
    `digest`; v is 27/28 (or the bare recovery id 0/1)."""
    signature = bytes(signature)
    if len(signature) != 65 or signature[64] not in (0, 1, 27, 28):
        raise ValueError("a signature is r || s || v, with v 27 or 28")
    v = signature[64] % 27
    public = eth_keys.Signature(signature[:64] + bytes([v])).recover_public_key_from_msg_hash(eip191_hash(digest))
    return public.to_checksum_address()


# ---- eth-account, where it loads --------------------------------------------------------

def from_mnemonic(phrase, path=OWNER_PATH):
    """The Account (key, checksummed address) at `path` of an English recovery phrase."""
    if not ETH_ACCOUNT:
        return reference_from_mnemonic(phrase, path)
    wallet = EthAccount.from_mnemonic(phrase, account_path=path)
    return Account(bytes(wallet.key), wallet.address)


def from_key(key):
    """The Account of a 32-byte private key (bytes or hex text)."""
    if not ETH_ACCOUNT:
        return reference_from_key(key)
    key = private_key(key)
    return Account(key, EthAccount.from_key(key).address)


def sign_digest(digest, key):
    """The 65-byte personal-message signature (r || s || v, v 27 or 28) of a 32-byte digest."""
    if not ETH_ACCOUNT:
        return reference_sign_digest(digest, key)
    return bytes(EthAccount.sign_message(encode_defunct(primitive=bytes(digest)), private_key(key)).signature)


def recover_digest(digest, signature):
    """The checksummed address that made a personal-message signature of a 32-byte digest."""
    if not ETH_ACCOUNT:
        return reference_recover_digest(digest, signature)
    return EthAccount.recover_message(encode_defunct(primitive=bytes(digest)), signature=bytes(signature))
