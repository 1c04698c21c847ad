"""Sealed blobs as the module lays them out: the 24-byte nonce, the 16-byte Poly1305
tag, then the XChaCha20 ciphertext.

Two independent implementations of XChaCha20-Poly1305 serve as the reference:
libsodium's (PyNaCl) and pycryptodomex's. `SEALERS` holds those that load here, PyNaCl
first: a free-threaded interpreter has no PyNaCl build, and pycryptodomex serves there
alone. `seal` and `open_blob` use the first unless told which.
"""
import os
from typing import Callable, NamedTuple

from Cryptodome.Cipher import ChaCha20_Poly1305


class Sealer(NamedTuple):
    name: str
    # (data, key, 24-byte nonce) -> ciphertext || tag, the usual AEAD layout
    encrypt: Callable[[bytes, bytes, bytes], bytes]
    # (ciphertext || tag, key, nonce) -> data; raises when the tag does not match
    decrypt: Callable[[bytes, bytes, bytes], bytes]


def _cryptodome_encrypt(data, key, nonce):
    ciphertext, tag = ChaCha20_Poly1305.new(key=key, nonce=nonce).encrypt_and_digest(data)
    return ciphertext + tag


def _cryptodome_decrypt(sealed, key, nonce):
    return ChaCha20_Poly1305.new(key=key, nonce=nonce).decrypt_and_verify(sealed[:-16], sealed[-16:])


SEALERS = [Sealer("pycryptodomex", _cryptodome_encrypt, _cryptodome_decrypt)]

try:
    from nacl.bindings import crypto_aead_xchacha20poly1305_ietf_decrypt as _nacl_decrypt
    from nacl.bindings import crypto_aead_xchacha20poly1305_ietf_encrypt as _nacl_encrypt
except ImportError:  # no build for this interpreter
    pass
else:
    SEALERS.insert(0, Sealer("PyNaCl", lambda d, k, n: _nacl_encrypt(d, None, n, k),
                             lambda s, k, n: _nacl_decrypt(s, None, n, k)))


def seal(data: bytes, key: bytes, nonce: bytes | None = None, sealer: Sealer = SEALERS[0]) -> bytes:
    """nonce || tag || ciphertext, with a fresh nonce unless one is given."""
    nonce = nonce or os.urandom(24)
    sealed = sealer.encrypt(data, key, nonce)
    return nonce + sealed[-16:] + sealed[:-16]


def open_blob(blob: bytes, key: bytes, sealer: Sealer = SEALERS[0]) -> bytes:
    """The data of a sealed blob; raises when it does not open with the key."""
    return sealer.decrypt(blob[40:] + blob[24:40], key, blob[:24])
