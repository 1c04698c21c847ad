"""HKDF-SHA256 and the BIP-39 phrases used across the tests."""
import hashlib
import hmac

# The standard English BIP-39 vectors (empty passphrase) in 12, 15, 18 and 24 words.
PHRASE_12 = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about"
PHRASE_12B = "legal winner thank year wave sausage worth useful legal winner thank yellow"
PHRASE_15 = "abandon " * 14 + "address"
PHRASE_18 = "abandon " * 17 + "agent"
PHRASE_24 = "zoo " * 23 + "vote"


def hkdf_sha256(salt: bytes, ikm: bytes, info: bytes, length: int = 32) -> bytes:
    """RFC 5869 HKDF with SHA-256, written with the hmac module."""
    prk = hmac.new(salt, ikm, hashlib.sha256).digest()
    out, block, i = b"", b"", 1
    while len(out) < length:
        block = hmac.new(prk, block + info + bytes([i]), hashlib.sha256).digest()
        out += block
        i += 1
    return out[:length]
