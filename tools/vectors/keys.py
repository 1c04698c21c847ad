"""Keys and sealing: key derivation from the recovery phrase, the auth-key hash,
sealed blobs, the owner account and derived bundles.

Oracles: hashlib/hmac (PBKDF2-SHA512, HKDF-SHA256, SHA-256), mnemonic (BIP-39),
PyNaCl (XChaCha20-Poly1305), eth-account (the HD wallet and EIP-55 addresses).
"""
import base64
import hashlib
import json

from eth_account import Account
from mnemonic import Mnemonic
from nacl.bindings import crypto_aead_xchacha20poly1305_ietf_decrypt as nacl_decrypt
from nacl.bindings import crypto_aead_xchacha20poly1305_ietf_encrypt as nacl_encrypt

from testsupport.oracles.keys import hkdf_sha256

from .cases import Case, Disagreement, agrees, expect

AREA = "keys"
TITLE = "Keys and sealing: key set, LSH seed, auth-key hash, sealed blobs, owner account, derived bundles"
FUNCTIONS = [
    "derive_keys_from_mnemonic", "derive_keys_from_mnemonic_lenient", "derive_lsh_seed", "compute_auth_key_hash",
    "encrypt", "decrypt", "derive_eoa", "derive_eoa_address", "derive_bundle_from_mnemonic", "parse_bundle_v1",
    "validate_bundle_v1",
]

Account.enable_unaudited_hdwallet_features()
PATH = "m/44'/60'/0'/0/0"
KEY = bytes(range(32))
NONCE = bytes(range(100, 124))

PHRASE_12 = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about"
PHRASE_12B = "legal winner thank year wave sausage worth useful legal winner thank yellow"
PHRASE_15 = "abandon " * 14 + "address"
PHRASE_18 = "abandon " * 17 + "agent"
PHRASE_21 = "abandon " * 20 + "admit"
PHRASE_24 = "zoo " * 23 + "vote"
LEADING_ZERO = Mnemonic("english").to_mnemonic(bytes([138]) * 16)  # the owner key starts with "00"
PHRASES = {"12-abandon": PHRASE_12, "12-legal": PHRASE_12B, "15": PHRASE_15, "18": PHRASE_18, "21": PHRASE_21,
           "24-zoo": PHRASE_24, "leading-zero-key": LEADING_ZERO}
BROKEN_CHECKSUM = PHRASE_12.rsplit(" ", 1)[0] + " abandon"
FULL_WIDTH = "".join(chr(ord(c) + 0xFEE0) if c.isalpha() else c for c in PHRASE_12)
STRICT = "invalid mnemonic: invalid BIP-39 mnemonic: "
WORD_COUNT = "mnemonic has an invalid word count: {}. Word count must be 12, 15, 18, 21, or 24"

LABELS = {"auth_key": b"vellumcrest-auth-key-v1", "encryption_key": b"vellumcrest-encryption-key-v1",
          "dedup_key": b"tidecellar-dedup-v1"}


def seed_of(phrase):
    return hashlib.pbkdf2_hmac("sha512", phrase.encode(), b"mnemonic", 2048)


def key_set(phrase):
    seed = seed_of(phrase)
    keys = {"salt": seed[:32]}
    keys.update({name: hkdf_sha256(seed[:32], seed, label) for name, label in LABELS.items()})
    return keys


def lsh_seed(phrase, salt):
    return hkdf_sha256(salt, seed_of(phrase), b"tidecellar-lsh-seed-v1")


def wallet(phrase):
    return Account.from_mnemonic(phrase, account_path=PATH)


def nacl_seal(data, key=KEY, nonce=NONCE):
    sealed = nacl_encrypt(data, None, nonce, key)  # ciphertext || tag
    return base64.b64encode(nonce + sealed[-16:] + sealed[:-16]).decode()


def nacl_opens_to(text, key=KEY):
    def holds(got):
        blob = base64.b64decode(got, validate=True)
        return nacl_decrypt(blob[40:] + blob[24:40], None, blob[:24], key) == text.encode()

    return agrees("PyNaCl", holds)


def key_cases():
    keys_oracle = "hashlib (PBKDF2-SHA512, HKDF-SHA256) and mnemonic"
    for label, phrase in PHRASES.items():
        def both(phrase=phrase):
            keys = key_set(phrase)
            if Mnemonic.to_seed(phrase)[:32] != keys["salt"] or not Mnemonic("english").check(phrase):
                raise Disagreement("the mnemonic package disagrees with hashlib")
            return keys

        yield Case("derive_keys_from_mnemonic", phrase, label=label, oracle=(keys_oracle, lambda got, f=both: f()))
        yield Case("derive_lsh_seed", phrase, key_set(phrase)["salt"], label=label,
                   oracle=expect("hashlib (HKDF-SHA256)", lsh_seed(phrase, key_set(phrase)["salt"])))
    for label, phrase in [("12-abandon", PHRASE_12), ("24-zoo", PHRASE_24), ("broken-checksum", BROKEN_CHECKSUM)]:
        yield Case("derive_keys_from_mnemonic_lenient", phrase, label=label,
                   oracle=expect("hashlib (PBKDF2-SHA512, HKDF-SHA256)", key_set(phrase)))
    # White space: the phrase is trimmed (Unicode White_Space, U+3000 included), inner runs count.
    padded = " \t" + PHRASE_12 + "\n\u3000"
    yield Case("derive_keys_from_mnemonic", padded, label="trimmed-white-space", unicode=True,
               oracle=expect("hashlib", key_set(PHRASE_12)))
    doubled = PHRASE_12.replace(" ", "  ", 1)
    yield Case("derive_keys_from_mnemonic", doubled, label="inner-double-space",
               oracle=expect("hashlib", key_set(doubled)))
    yield Case("derive_keys_from_mnemonic_lenient", doubled, label="inner-double-space",
               oracle=expect("hashlib", key_set(doubled)))
    # Full-width letters pass the strict check (NFKD folds them) and derive from the text as given.
    yield Case("derive_keys_from_mnemonic", FULL_WIDTH, label="full-width", unicode=True,
               oracle=expect("hashlib", key_set(FULL_WIDTH)))
    yield Case("derive_keys_from_mnemonic_lenient", FULL_WIDTH, label="full-width", error=ValueError, unicode=True)
    yield Case("derive_lsh_seed", PHRASE_12, b"\x01" * 32, label="other-salt",
               oracle=expect("hashlib (HKDF-SHA256)", lsh_seed(PHRASE_12, b"\x01" * 32)))

    strict_failures = [
        ("11-words", "abandon " * 10 + "about", WORD_COUNT.format(11)),
        ("empty", "", WORD_COUNT.format(0)),
        ("25-words", "abandon " * 24 + "art", WORD_COUNT.format(25)),
        ("capitalised-first-word", "Abandon" + PHRASE_12[7:], "mnemonic contains an unknown word (word 0)"),
        ("unknown-last-word", PHRASE_12.replace("about", "aboutx"), "mnemonic contains an unknown word (word 11)"),
        ("broken-checksum", BROKEN_CHECKSUM, "the mnemonic has an invalid checksum"),
    ]
    for label, phrase, reason in strict_failures:
        for fn in ("derive_keys_from_mnemonic", "derive_eoa", "derive_eoa_address"):
            yield Case(fn, phrase, label=label, error=ValueError, message=STRICT + reason)
        yield Case("derive_lsh_seed", phrase, bytes(32), label=label, error=ValueError, message=STRICT + reason)
    lenient_failures = [
        ("15-words", PHRASE_15, "expected 12 or 24 words, got 15"),
        ("11-words", "abandon " * 10 + "about", "expected 12 or 24 words, got 11"),
        ("empty", "", "expected 12 or 24 words, got 0"),
        ("white-space-only", " \t\n", "expected 12 or 24 words, got 0"),
        ("capitalised-first-word", "Abandon" + PHRASE_12[7:], "word 'Abandon' not in BIP-39 English wordlist"),
        ("upper-case-word", PHRASE_12.replace("abandon about", "abandon ABOUT"),
         "word 'ABOUT' not in BIP-39 English wordlist"),
    ]
    for label, phrase, reason in lenient_failures:
        yield Case("derive_keys_from_mnemonic_lenient", phrase, label=label, error=ValueError,
                   message="invalid mnemonic: " + reason)
    for size in (0, 31, 33):
        yield Case("derive_lsh_seed", PHRASE_12, bytes(size), label=f"salt-{size}-bytes", error=ValueError,
                   message=f"expected 32 bytes, got {size}")
    yield Case("derive_keys_from_mnemonic", PHRASE_12.encode(), label="bytes-phrase", error=TypeError)


def auth_hash_cases():
    for label, key in [("zero", bytes(32)), ("counting", KEY), ("derived", key_set(PHRASE_12)["auth_key"])]:
        yield Case("compute_auth_key_hash", key, label=label, oracle=expect("hashlib", hashlib.sha256(key).hexdigest()))
    for size in (0, 31, 33):
        yield Case("compute_auth_key_hash", bytes(size), label=f"{size}-bytes", error=ValueError,
                   message=f"expected 32 bytes, got {size}")
    yield Case("compute_auth_key_hash", KEY.hex(), label="str-key", error=TypeError)


SEALED_TEXTS = {
    "empty": "",
    "one-char": "a",
    "ascii": "Prefers green tea.",
    "non-ascii": "caf\u00e9 \u65e5\u672c \U0001f600",
    "nul-and-controls": "a\x00b\r\n\t",
    "long": "memory " * 300,
}


def sealing_cases():
    for label, text in SEALED_TEXTS.items():
        yield Case("encrypt", text, KEY, label=label, oracle=nacl_opens_to(text),
                   check={"kind": "sealed", "key": {"hex": KEY.hex()}, "plaintext": text})
        yield Case("decrypt", nacl_seal(text.encode()), KEY, label=label, oracle=expect("PyNaCl", text))
    for size in (0, 31, 33):
        yield Case("encrypt", "x", bytes(size), label=f"key-{size}-bytes", error=ValueError,
                   message=f"expected 32 bytes, got {size}")
        yield Case("decrypt", nacl_seal(b"x"), bytes(size), label=f"key-{size}-bytes", error=ValueError,
                   message=f"expected 32 bytes, got {size}")
    yield Case("encrypt", b"x", KEY, label="bytes-plaintext", error=TypeError)

    blob = base64.b64decode(nacl_seal(b"tamper with me"))
    flipped = {"nonce-bit": 0, "tag-bit": 24, "ciphertext-bit": 40, "last-bit": len(blob) - 1}
    yield Case("decrypt", base64.b64encode(b"\0" * 39).decode(), KEY, label="39-bytes", error=ValueError,
               message="crypto error: Encrypted data too short")
    yield Case("decrypt", base64.b64encode(b"\0" * 40).decode(), KEY, label="40-zero-bytes", error=ValueError)
    yield Case("decrypt", "", KEY, label="empty-text", error=ValueError, message="crypto error: Encrypted data too short")
    for label, at in flipped.items():
        bad = bytearray(blob)
        bad[at] ^= 1
        yield Case("decrypt", base64.b64encode(bytes(bad)).decode(), KEY, label=f"flipped-{label}", error=ValueError)
    yield Case("decrypt", nacl_seal(b"tamper with me"), b"\x01" * 32, label="wrong-key", error=ValueError)
    nonce = NONCE
    usual = base64.b64encode(nonce + nacl_encrypt(b"hello world", None, nonce, KEY)).decode()
    yield Case("decrypt", usual, KEY, label="tag-after-ciphertext", error=ValueError,
               note="the usual AEAD layout (tag last) does not open: the tag sits in front of the ciphertext")
    for label, data, description in [
        ("not-utf8-ff", b"ab\xffcd", "invalid utf-8 sequence of 1 bytes from index 2"),
        ("not-utf8-truncated", b"abcde\xe2\x82", "incomplete utf-8 byte sequence from index 5"),
        ("not-utf8-bad-continuation", b"\xe1\x80A", "invalid utf-8 sequence of 2 bytes from index 0"),
        ("not-utf8-surrogate", b"x\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 1"),
    ]:
        yield Case("decrypt", nacl_seal(data), KEY, label=label, error=ValueError,
                   message="crypto error: UTF-8 decode failed: " + description)
    for label, text, description in [
        ("base64-no-padding", "AAAA" * 10 + "AAA", "Invalid padding"),
        ("base64-leftover-bits-2", "AAAA" * 10 + "AB==", "Invalid last symbol 66, offset 41."),
        ("base64-leftover-bits-1", "AAAA" * 10 + "AAB=", "Invalid last symbol 66, offset 42."),
        ("base64-length", "AAAA" * 10 + "A", "Invalid input length: 41"),
        ("base64-line-feed", "AAAA" * 10 + "\n", "Invalid symbol 10, offset 40."),
        ("base64-triple-padding", "AAAA" * 10 + "A===", "Invalid symbol 61, offset 41."),
        ("base64-inner-padding", "AA==" + "AAAA" * 10, "Invalid symbol 61, offset 2."),
        ("base64-url-alphabet", "AAAA" * 10 + "-_AA", "Invalid symbol 45, offset 40."),
    ]:
        yield Case("decrypt", text, KEY, label=label, error=ValueError,
                   message="crypto error: base64 decode failed: " + description)


def account_cases():
    for label, phrase in PHRASES.items():
        w = wallet(phrase)
        record = {"private_key": bytes(w.key).hex(), "address": w.address.lower()}
        yield Case("derive_eoa", phrase, label=label,
                   oracle=expect("eth-account", json.dumps(record, separators=(",", ":"))))
        yield Case("derive_eoa_address", phrase, label=label, oracle=expect("eth-account", w.address.lower()))
    yield Case("derive_eoa_address", " \t" + PHRASE_12B + "\n", label="trimmed-white-space",
               oracle=expect("eth-account", wallet(PHRASE_12B).address.lower()))


SMART = "0x5fbdb2315678afecb367f032d93f642f64180aa3"
SMART_55 = "0x5FbDB2315678afecb367f032d93F642f64180aa3"
CHAIN = 84532
STAMP = "2026-01-02T03:04:05Z"
SLUG = ("invalid input: provisioned_by must match ^[a-z0-9-]{1,32}$ (a short lowercase slug \u2014 "
        '"spa" | "local-migration" | "external" today, others may be added later), got ')
N = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141


def bundle_record(phrase=PHRASE_12, chain_id=CHAIN, by="spa", smart=SMART_55):
    keys, w = key_set(phrase), wallet(phrase)
    return {
        "version": 2, "schema": "derived-bundle-v1",
        "vault": {"encryption_key": keys["encryption_key"].hex(), "dedup_key": keys["dedup_key"].hex(),
                  "auth_key": keys["auth_key"].hex(), "lsh_seed": lsh_seed(phrase, keys["salt"]).hex()},
        "signing": {"kind": "owner-eoa", "private_key": bytes(w.key).hex(), "address": w.address},
        "account": {"smart_account": smart, "chain_id": chain_id},
        "provisioned_at": STAMP, "provisioned_by": by,
    }


def dump(record):
    return json.dumps(record, separators=(",", ":"), ensure_ascii=False)


def parsed_of(record):
    """What parse_bundle_v1 returns for a valid owner-eoa record, built from the record."""
    return {
        "vault": {k: bytes.fromhex(v) for k, v in record["vault"].items()},
        "signing": {"kind": "owner-eoa", "private_key": bytes.fromhex(record["signing"]["private_key"]),
                    "address": record["signing"]["address"], "grant": None},
        "account": dict(record["account"]),
        "provisioned_at": record["provisioned_at"], "provisioned_by": record["provisioned_by"],
    }


def changed(record, path, value, delete=False):
    record = json.loads(json.dumps(record))
    target = record
    for key in path[:-1]:
        target = target[key]
    if delete:
        del target[path[-1]]
    else:
        target[path[-1]] = value
    return record


def bundle_members(phrase, chain_id, by, smart):
    record = bundle_record(phrase, chain_id, by, smart)
    members = [[name, {"equals": value}] for name, value in record.items()]
    members[5] = ["provisioned_at", {"matches": "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"}]
    return {"kind": "json_members", "members": members}


def bundle_cases():
    from eth_utils import to_checksum_address

    if to_checksum_address(SMART) != SMART_55:
        raise Disagreement("eth-utils gives another EIP-55 form of the smart account")
    for label, phrase, chain_id, by, smart in [
        ("12-abandon", PHRASE_12, CHAIN, "spa", SMART),
        ("12-legal-no-prefix", PHRASE_12B, 1, "local-migration", SMART[2:]),
        ("24-zoo-upper-case", PHRASE_24, 2**64 - 1, "x" * 32, "0x" + SMART[2:].upper()),
        ("chain-0-one-char-slug", PHRASE_12, 0, "a", SMART_55),
    ]:
        check = bundle_members(phrase, chain_id, by, SMART_55)

        def oracle(got, check=check):
            record = json.loads(got)
            want = {n: s["equals"] for n, s in check["members"] if "equals" in s}
            if {k: v for k, v in record.items() if k != "provisioned_at"} != want:
                raise Disagreement("hashlib/eth-account derive another bundle")
            return got

        yield Case("derive_bundle_from_mnemonic", phrase, chain_id, by, smart, label=label, check=check,
                   oracle=("hashlib, eth-account and eth-utils", oracle))
    for label, smart in [("capital-X-prefix", "0X" + SMART[2:]), ("39-digits", SMART[:-1]),
                         ("42-digits", SMART + "00"), ("empty", ""), ("not-hex", "0xzz")]:
        yield Case("derive_bundle_from_mnemonic", PHRASE_12, CHAIN, "spa", smart, label=f"smart-account-{label}",
                   error=ValueError, message="invalid input: not a valid 20-byte hex address: " + smart)
    for label, slug in [("upper-case", "SPA"), ("empty", ""), ("33-chars", "x" * 33), ("underscore", "local_migration"),
                        ("space", "sp a"), ("non-ascii", "caf\u00e9")]:
        yield Case("derive_bundle_from_mnemonic", "not a phrase", CHAIN, slug, SMART, label=f"slug-{label}",
                   error=ValueError, message=SLUG + slug, note="the slug is checked before the phrase")
    yield Case("derive_bundle_from_mnemonic", BROKEN_CHECKSUM, CHAIN, "spa", SMART, label="broken-checksum",
               error=ValueError, message=STRICT + "the mnemonic has an invalid checksum")
    yield Case("derive_bundle_from_mnemonic", PHRASE_12, -1, "spa", SMART, label="chain-id-negative",
               error=OverflowError)
    yield Case("derive_bundle_from_mnemonic", PHRASE_12, 2**64, "spa", SMART, label="chain-id-2^64",
               error=OverflowError)

    base = bundle_record()
    valid = {"12-abandon": base, "24-zoo-largest-chain": bundle_record(PHRASE_24, 2**64 - 1, "x" * 32),
             "provisioned-at-not-checked": changed(base, ["provisioned_at"], "yesterday")}
    for label, record in valid.items():
        yield Case("parse_bundle_v1", dump(record), label=label,
                   oracle=expect("hashlib and eth-account", parsed_of(record)))
        yield Case("validate_bundle_v1", dump(record), label=label, oracle=expect("hashlib and eth-account", None))

    address, smart = base["signing"]["address"], base["account"]["smart_account"]
    other_key = bytes(wallet(PHRASE_12B).key).hex()
    flip = next(i for i, c in enumerate(address) if i > 1 and c.isalpha())
    flipped = address[:flip] + address[flip].swapcase() + address[flip + 1:]
    tamper = " \u2014 corrupt or tampered provisioning payload"
    eip55 = (" \u2014 load-bearing for cross-client byte-equality parity, see derived-bundle-v1.md \u00a74.1")
    refusals = [
        ("version-1", ["version"], 1, "unsupported bundle version 1 (expected 2) \u2014 refusing to guess, never a "
         "silent downgrade"),
        ("schema", ["schema"], "derived-bundle-v2", "unsupported bundle schema derived-bundle-v2 (expected "
         "derived-bundle-v1)"),
        ("unknown-member", ["extra"], 1, None),
        ("unknown-vault-member", ["vault", "salt"], "00" * 32, None),
        ("unknown-account-member", ["account", "x"], 1, None),
        ("grant-on-owner-eoa", ["signing", "grant"], {}, None),
        ("unknown-kind", ["signing", "kind"], "owner", None),
        ("session-key-without-grant", ["signing", "kind"], "session-key", None),
        ("missing-account", ["account"], None, None),
        ("version-as-string", ["version"], "2", None),
        ("negative-chain-id", ["account", "chain_id"], -1, None),
        ("upper-case-key", ["vault", "auth_key"], base["vault"]["auth_key"].upper(), None),
        ("key-66-chars", ["vault", "dedup_key"], "0x" + base["vault"]["dedup_key"], None),
        ("key-63-chars", ["vault", "encryption_key"], base["vault"]["encryption_key"][:63], None),
        ("key-non-ascii", ["vault", "encryption_key"], "\u00e9" * 64, None),
        ("private-key-zero", ["signing", "private_key"], "00" * 32, "crypto error: invalid private key: secret key "
         "must be non-zero and below the secp256k1 group order"),
        ("private-key-group-order", ["signing", "private_key"], f"{N:064x}", "crypto error: invalid private key: "
         "secret key must be non-zero and below the secp256k1 group order"),
        ("address-of-another-key", ["signing", "private_key"], other_key,
         f"invalid input: signing.address {address} does not match the address derived from signing.private_key "
         f"({Account.from_key(other_key).address})" + tamper),
        ("address-without-prefix-mismatch", ["signing", "address"], address[2:],
         f"invalid input: signing.address {address[2:]} does not match the address derived from "
         f"signing.private_key ({address})" + tamper),
        ("smart-account-without-prefix", ["account", "smart_account"], smart[2:] + "00",
         f"invalid input: account.smart_account must be 0x-prefixed, got {smart[2:]}00"),
        ("smart-account-39-digits", ["account", "smart_account"], smart[:-1],
         f"invalid input: account.smart_account is not a valid 20-byte hex address: {smart[:-1]}"),
        ("address-capital-X", ["signing", "address"], "0X" + address[2:],
         f"invalid input: signing.address must be 0x-prefixed, got 0X{address[2:]}"),
        ("smart-account-lower-case", ["account", "smart_account"], smart.lower(),
         f"invalid input: account.smart_account is not EIP-55 checksummed (expected {smart}, got {smart.lower()})"
         + eip55),
        ("address-wrong-case", ["signing", "address"], flipped,
         f"invalid input: signing.address is not EIP-55 checksummed (expected {address}, got {flipped})" + eip55),
        ("slug-upper-case", ["provisioned_by"], "SPA", SLUG + "SPA"),
    ]
    for label, path, value, message in refusals:
        text = dump(changed(base, path, value, delete=value is None))
        for fn in ("parse_bundle_v1", "validate_bundle_v1"):
            yield Case(fn, text, label=label, error=ValueError, message=message)
    for label, text in [("empty", ""), ("array", "[]"), ("unterminated", "{"), ("trailing", dump(base) + "x")]:
        yield Case("validate_bundle_v1", text, label=f"not-a-bundle-{label}", error=ValueError)
        yield Case("parse_bundle_v1", text, label=f"not-a-bundle-{label}", error=ValueError)

    # A session-key bundle: the grant comes back as compact JSON text, members sorted.
    session_key = bytes(wallet(PHRASE_12B).key)
    session_address = Account.from_key(session_key).address
    grant = {"signer": session_address, "account": smart, "domain": {"name": "DataEdge", "chainId": CHAIN},
             "z": [1, 2.5, None]}
    record = changed(base, ["signing"], {"kind": "session-key", "private_key": session_key.hex(),
                                         "address": session_address, "grant": grant})
    want = parsed_of(record)
    want["signing"] = {"kind": "session-key", "private_key": session_key, "address": session_address,
                       "grant": json.dumps(grant, sort_keys=True, separators=(",", ":"))}
    yield Case("parse_bundle_v1", dump(record), label="session-key", oracle=expect("eth-account and json", want))
    yield Case("validate_bundle_v1", dump(record), label="session-key", oracle=expect("eth-account", None))
    missing = 'invalid input: session-key grant is missing required field "{}"'
    for label, g, message in [
        ("grant-without-account", {k: v for k, v in grant.items() if k != "account"}, missing.format("account")),
        ("grant-null", None, missing.format("account")),
        ("grant-other-account", dict(grant, account=address),
         f"invalid input: session-key grant.account ({address}) does not match account.smart_account ({smart})"),
        ("grant-without-signer", {k: v for k, v in grant.items() if k != "signer"}, missing.format("signer")),
        ("grant-other-signer", dict(grant, signer=address),
         f"invalid input: session-key grant.signer ({address}) does not match signing.address ({session_address})"),
        ("grant-float-chain-id", dict(grant, domain={"chainId": 84532.0}), missing.format("domain.chainId")),
        ("grant-other-chain-id", dict(grant, domain={"chainId": 1}),
         f"invalid input: session-key grant.domain.chainId (1) does not match account.chain_id ({CHAIN})"),
    ]:
        text = dump(changed(record, ["signing", "grant"], g))
        yield Case("parse_bundle_v1", text, label=label, error=ValueError, message=message)
    yield Case("parse_bundle_v1", dump(base).encode(), label="bytes-argument", error=TypeError)


def cases(vc):
    yield from key_cases()
    yield from auth_hash_cases()
    yield from sealing_cases()
    yield from account_cases()
    yield from bundle_cases()
