"""Key derivation and sealed blobs.

    python bench/bench_keys.py
"""
import base64
import os
import sys

from nacl.bindings import (
    crypto_aead_xchacha20poly1305_ietf_decrypt as nacl_decrypt,
    crypto_aead_xchacha20poly1305_ietf_encrypt as nacl_encrypt,
)

import vellumcrest_core as vc

sys.path.insert(0, os.path.dirname(__file__))
from harness import measure, report  # noqa: E402

PHRASE = "legal winner thank year wave sausage worth useful legal winner thank yellow"
KEY = os.urandom(32)
TEXT = "x" * 200


def vc_pair():
    vc.decrypt(vc.encrypt(TEXT, KEY), KEY)


def nacl_pair():
    # What a user would otherwise write: PyNaCl plus base64 in Python, same layout.
    nonce = os.urandom(24)
    sealed = nacl_encrypt(TEXT.encode(), None, nonce, KEY)
    text = base64.b64encode(nonce + sealed[-16:] + sealed[:-16]).decode()
    blob = base64.b64decode(text, validate=True)
    nacl_decrypt(blob[40:] + blob[24:40], None, blob[:24], KEY).decode()


def main():
    keys = vc.derive_keys_from_mnemonic(PHRASE)
    rows = [
        ("derive_keys_from_mnemonic (12 words)", measure(lambda: vc.derive_keys_from_mnemonic(PHRASE)), 2e-3, ""),
        ("derive_lsh_seed", measure(lambda: vc.derive_lsh_seed(PHRASE, keys["salt"])), None, ""),
        ("encrypt + decrypt, 200-byte text", measure(vc_pair), 5e-6, ""),
        ("  same pair with PyNaCl + base64 in Python", measure(nacl_pair), None, "comparison"),
        ("compute_auth_key_hash", measure(lambda: vc.compute_auth_key_hash(KEY)), None, ""),
    ]
    report(rows)


if __name__ == "__main__":
    main()
