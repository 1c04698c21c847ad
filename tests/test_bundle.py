"""Derived bundles: derivation, round trips and every refusal of the validator."""
import copy
import json
import re
import time
from datetime import datetime, timezone

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from eth_utils import to_checksum_address

import vellumcrest_core as vc
from testsupport.oracles import accounts
from testsupport.oracles.keys import PHRASE_12, PHRASE_12B, PHRASE_24

SMART_ACCOUNT = "0x5fbdb2315678afecb367f032d93f642f64180aa3"
CHAIN = 84532
N = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141

SLUG_MESSAGE = (
    "invalid input: provisioned_by must match ^[a-z0-9-]{1,32}$ (a short lowercase slug \u2014 "
    '"spa" | "local-migration" | "external" today, others may be added later), got '
)


def derive(phrase=PHRASE_12, chain_id=CHAIN, provisioned_by="spa", smart_account=SMART_ACCOUNT):
    return vc.derive_bundle_from_mnemonic(phrase, chain_id, provisioned_by, smart_account)


def dump(record):
    return json.dumps(record, separators=(",", ":"), ensure_ascii=False)


BASE = json.loads(derive())


# ---- derivation and round trip ------------------------------------------------------------


@pytest.mark.parametrize("phrase", [PHRASE_12, PHRASE_12B, PHRASE_24])
def test_round_trip_gives_the_derived_keys(phrase):
    before = int(time.time())
    text = derive(phrase)
    after = int(time.time())
    record = json.loads(text)
    assert dump(record) == text  # compact, nothing escaped
    assert list(record) == ["version", "schema", "vault", "signing", "account", "provisioned_at", "provisioned_by"]
    assert list(record["vault"]) == ["encryption_key", "dedup_key", "auth_key", "lsh_seed"]
    assert list(record["signing"]) == ["kind", "private_key", "address"]
    assert list(record["account"]) == ["smart_account", "chain_id"]
    assert record["version"] == 2 and record["schema"] == "derived-bundle-v1"
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", record["provisioned_at"])
    stamp = datetime.strptime(record["provisioned_at"], "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=timezone.utc)
    assert before <= stamp.timestamp() <= after

    assert vc.validate_bundle_v1(text) is None
    parsed = vc.parse_bundle_v1(text)
    keys = vc.derive_keys_from_mnemonic(phrase)
    wallet = accounts.from_mnemonic(phrase, "m/44'/60'/0'/0/0")
    assert list(parsed) == ["vault", "signing", "account", "provisioned_at", "provisioned_by"]
    assert parsed["vault"] == {
        "encryption_key": keys["encryption_key"],
        "dedup_key": keys["dedup_key"],
        "auth_key": keys["auth_key"],
        "lsh_seed": vc.derive_lsh_seed(phrase, keys["salt"]),
    }
    assert list(parsed["vault"]) == ["encryption_key", "dedup_key", "auth_key", "lsh_seed"]
    assert parsed["signing"] == {
        "kind": "owner-eoa",
        "private_key": bytes(wallet.key),
        "address": wallet.address,  # EIP-55 casing
        "grant": None,
    }
    assert list(parsed["signing"]) == ["kind", "private_key", "address", "grant"]
    assert parsed["account"] == {"smart_account": to_checksum_address(SMART_ACCOUNT), "chain_id": CHAIN}
    assert parsed["provisioned_at"] == record["provisioned_at"] and parsed["provisioned_by"] == "spa"


def test_deriving_twice_differs_only_in_the_time():
    a, b = json.loads(derive()), json.loads(derive())
    del a["provisioned_at"], b["provisioned_at"]
    assert a == b


@pytest.mark.parametrize(
    "given", [SMART_ACCOUNT, SMART_ACCOUNT[2:], SMART_ACCOUNT.upper()[2:], "0x" + SMART_ACCOUNT[2:].upper()]
)
def test_smart_account_is_written_with_prefix_and_checksum(given):
    assert json.loads(derive(smart_account=given))["account"]["smart_account"] == to_checksum_address(SMART_ACCOUNT)


@pytest.mark.parametrize("given", ["0X" + SMART_ACCOUNT[2:], SMART_ACCOUNT[:-1], SMART_ACCOUNT + "00", "", "0xzz"])
def test_smart_account_must_be_an_address(given):
    with pytest.raises(ValueError) as info:
        derive(smart_account=given)
    assert str(info.value) == "invalid input: not a valid 20-byte hex address: " + given


@pytest.mark.parametrize("slug", ["spa", "local-migration", "external", "a", "x" * 32, "v2-0"])
def test_slugs_that_pass(slug):
    assert vc.parse_bundle_v1(derive(provisioned_by=slug))["provisioned_by"] == slug


@pytest.mark.parametrize("slug", ["SPA", "", "x" * 33, "local_migration", "sp a", "caf\u00e9"])
def test_slugs_that_fail_before_any_derivation(slug):
    with pytest.raises(ValueError) as info:
        derive("not a phrase", provisioned_by=slug)  # the phrase would fail too
    assert str(info.value) == SLUG_MESSAGE + slug


def test_phrase_and_chain_id():
    with pytest.raises(ValueError, match="^invalid mnemonic: invalid BIP-39 mnemonic: the mnemonic has an invalid checksum$"):
        derive(PHRASE_12.rsplit(" ", 1)[0] + " abandon")
    assert vc.parse_bundle_v1(derive(chain_id=2**64 - 1))["account"]["chain_id"] == 2**64 - 1
    with pytest.raises(OverflowError):
        derive(chain_id=-1)


# ---- validation -------------------------------------------------------------------------


def tampered(change):
    record = copy.deepcopy(BASE)
    change(record)
    return dump(record)


OTHER_KEY = accounts.from_mnemonic(PHRASE_12B, "m/44'/60'/0'/0/0").key.hex()
ADDRESS = BASE["signing"]["address"]
SMART = BASE["account"]["smart_account"]


def flip_first_letter(address):
    i = next(i for i, c in enumerate(address) if i > 1 and c.isalpha())
    return address[:i] + address[i].swapcase() + address[i + 1 :]


def set_in(path, value):
    def change(record):
        *head, last = path
        target = record
        for key in head:
            target = target[key]
        if value is DELETE:
            del target[last]
        else:
            target[last] = value

    return change


DELETE = object()
TOP = "`version`, `schema`, `vault`, `signing`, `account`, `provisioned_at`, `provisioned_by`"

# (change, message); a malformed-bundle message is followed by the reader's position.
REFUSALS = [
    (set_in(["version"], 1), "unsupported bundle version 1 (expected 2) \u2014 refusing to guess, never a silent downgrade"),
    (set_in(["version"], 3), "unsupported bundle version 3 (expected 2) \u2014 refusing to guess, never a silent downgrade"),
    (set_in(["schema"], "derived-bundle-v2"), "unsupported bundle schema derived-bundle-v2 (expected derived-bundle-v1)"),
    (set_in(["extra"], 1), f"malformed bundle JSON: unknown field `extra`, expected one of {TOP} at"),
    (set_in(["vault", "salt"], "00" * 32), "malformed bundle JSON: unknown field `salt`, expected one of `encryption_key`"),
    (set_in(["account", "x"], 1), "malformed bundle JSON: unknown field `x`, expected `smart_account` or `chain_id`"),
    (set_in(["signing", "grant"], {}), "malformed bundle JSON: unknown field `grant`, expected `private_key` or `address`"),
    (set_in(["signing", "kind"], "owner"), "malformed bundle JSON: unknown variant `owner`, expected `owner-eoa` or `session-key`"),
    (set_in(["signing", "kind"], "session-key"), "malformed bundle JSON: missing field `grant`"),
    (set_in(["account"], DELETE), "malformed bundle JSON: missing field `account`"),
    (set_in(["version"], "2"), 'malformed bundle JSON: invalid type: string "2", expected u32 at'),
    (set_in(["account", "chain_id"], -1), "malformed bundle JSON: invalid value: integer `-1`, expected u64"),
    (set_in(["vault", "auth_key"], BASE["vault"]["auth_key"].upper()),
     "malformed bundle JSON: key material must be lowercase hex with no 0x prefix"),
    (set_in(["vault", "lsh_seed"], "0x" + BASE["vault"]["lsh_seed"][2:]),
     "malformed bundle JSON: key material must be lowercase hex with no 0x prefix"),
    (set_in(["vault", "dedup_key"], "0x" + BASE["vault"]["dedup_key"]),
     "malformed bundle JSON: expected exactly 64 lowercase hex chars, got 66 chars"),
    (set_in(["vault", "encryption_key"], BASE["vault"]["encryption_key"][:63]),
     "malformed bundle JSON: expected exactly 64 lowercase hex chars, got 63 chars"),
    (set_in(["vault", "encryption_key"], "\u00e9" * 64),
     "malformed bundle JSON: key material must be lowercase hex with no 0x prefix"),
    (set_in(["vault", "encryption_key"], "\u00e9" * 63),
     "malformed bundle JSON: expected exactly 64 lowercase hex chars, got 63 chars"),
    (set_in(["signing", "private_key"], "g" * 64), "malformed bundle JSON: key material must be lowercase hex with no 0x prefix"),
    (set_in(["signing", "private_key"], "00" * 32),
     "crypto error: invalid private key: secret key must be non-zero and below the secp256k1 group order"),
    (set_in(["signing", "private_key"], f"{N:064x}"),
     "crypto error: invalid private key: secret key must be non-zero and below the secp256k1 group order"),
    (set_in(["signing", "private_key"], OTHER_KEY),
     f"invalid input: signing.address {ADDRESS} does not match the address derived from signing.private_key "
     f"({accounts.from_key(OTHER_KEY).address}) \u2014 corrupt or tampered provisioning payload"),
    (set_in(["signing", "address"], ADDRESS[2:]),
     f"invalid input: signing.address {ADDRESS[2:]} does not match the address derived from signing.private_key "
     f"({ADDRESS}) \u2014 corrupt or tampered provisioning payload"),
    (set_in(["account", "smart_account"], SMART[2:] + "00"), f"invalid input: account.smart_account must be 0x-prefixed, got {SMART[2:]}00"),
    (set_in(["account", "smart_account"], SMART[:-1]),
     f"invalid input: account.smart_account is not a valid 20-byte hex address: {SMART[:-1]}"),
    (set_in(["account", "smart_account"], SMART[:-1] + "g"),
     f"invalid input: account.smart_account is not a valid 20-byte hex address: {SMART[:-1]}g"),
    (set_in(["signing", "address"], "0X" + ADDRESS[2:]), f"invalid input: signing.address must be 0x-prefixed, got 0X{ADDRESS[2:]}"),
    (set_in(["account", "smart_account"], SMART.lower()),
     f"invalid input: account.smart_account is not EIP-55 checksummed (expected {SMART}, got {SMART.lower()}) \u2014 "
     "load-bearing for cross-client byte-equality parity, see derived-bundle-v1.md \u00a74.1"),
    (set_in(["signing", "address"], flip_first_letter(ADDRESS)),
     f"invalid input: signing.address is not EIP-55 checksummed (expected {ADDRESS}, got {flip_first_letter(ADDRESS)}) "
     "\u2014 load-bearing for cross-client byte-equality parity, see derived-bundle-v1.md \u00a74.1"),
    (set_in(["provisioned_by"], "SPA"), SLUG_MESSAGE + "SPA"),
    (set_in(["provisioned_by"], ""), SLUG_MESSAGE),
]


@pytest.mark.parametrize("change, message", REFUSALS)
def test_tampered_bundles_are_refused(change, message):
    text = tampered(change)
    for call in (vc.validate_bundle_v1, vc.parse_bundle_v1):
        with pytest.raises(ValueError) as info:
            call(text)
        if message.startswith("malformed bundle JSON: "):
            assert str(info.value).startswith(message)
            assert re.search(r" at line 1 column \d+$", str(info.value))
        else:
            assert str(info.value) == message


def test_checks_run_in_order():
    # Wrong version and a tampered key: the version is reported.
    both = tampered(lambda r: (set_in(["version"], 1)(r), set_in(["signing", "private_key"], OTHER_KEY)(r)))
    with pytest.raises(ValueError, match="^unsupported bundle version 1"):
        vc.validate_bundle_v1(both)
    # A wrong-case smart account and a wrong-case signing address: the smart account comes first.
    both = tampered(lambda r: (set_in(["account", "smart_account"], SMART.lower())(r),
                               set_in(["signing", "address"], ADDRESS.lower())(r)))
    with pytest.raises(ValueError, match="^invalid input: account.smart_account is not EIP-55"):
        vc.validate_bundle_v1(both)


@pytest.mark.parametrize(
    "text, description",
    [("", "EOF while parsing a value at line 1 column 0"), ("[]", None), ("{", None), (derive() + "x", None)],
)
def test_not_a_bundle(text, description):
    with pytest.raises(ValueError) as info:
        vc.validate_bundle_v1(text)
    assert str(info.value).startswith("malformed bundle JSON: ")
    if description:
        assert str(info.value) == "malformed bundle JSON: " + description


def test_provisioned_at_is_not_validated():
    assert vc.parse_bundle_v1(tampered(set_in(["provisioned_at"], "yesterday")))["provisioned_at"] == "yesterday"


# ---- session-key bundles ------------------------------------------------------------------

SESSION_KEY = bytes.fromhex(OTHER_KEY)
SESSION_ADDRESS = accounts.from_key(SESSION_KEY).address
GRANT = {"signer": SESSION_ADDRESS, "account": SMART, "domain": {"name": "DataEdge", "chainId": CHAIN}, "z": [1, 2.5, None]}


def session_bundle(grant=GRANT, **signing):
    record = copy.deepcopy(BASE)
    record["signing"] = {"kind": "session-key", "private_key": OTHER_KEY, "address": SESSION_ADDRESS, "grant": grant}
    record["signing"].update(signing)
    return dump(record)


def test_session_key_bundle_parses_with_its_grant_rewritten():
    parsed = vc.parse_bundle_v1(session_bundle())
    assert parsed["signing"] == {
        "kind": "session-key",
        "private_key": SESSION_KEY,
        "address": SESSION_ADDRESS,
        # Compact, members sorted by key at every level.
        "grant": json.dumps(GRANT, sort_keys=True, separators=(",", ":")),
    }
    # Case is ignored when the grant names the account and the signer.
    lowered = dict(GRANT, account=SMART.lower(), signer=SESSION_ADDRESS.upper().replace("0X", "0x"))
    assert vc.validate_bundle_v1(session_bundle(lowered)) is None
    # The kind member may come anywhere; the last of repeated grant keys wins.
    record = json.loads(session_bundle())
    record["signing"] = dict(reversed(list(record["signing"].items())))
    assert vc.parse_bundle_v1(dump(record))["signing"]["kind"] == "session-key"
    repeated = session_bundle().replace('"signer":', '"signer":"0x00","signer":', 1)
    assert vc.validate_bundle_v1(repeated) is None


def without(mapping, key):
    return {k: v for k, v in mapping.items() if k != key}


MISSING = 'invalid input: session-key grant is missing required field "{}"'
GRANT_REFUSALS = [
    (without(GRANT, "account"), MISSING.format("account")),
    (dict(GRANT, account=5), MISSING.format("account")),
    ([], MISSING.format("account")),
    (None, MISSING.format("account")),
    (dict(GRANT, account=ADDRESS),
     f"invalid input: session-key grant.account ({ADDRESS}) does not match account.smart_account ({SMART})"),
    (without(GRANT, "signer"), MISSING.format("signer")),
    (dict(GRANT, signer=ADDRESS),
     f"invalid input: session-key grant.signer ({ADDRESS}) does not match signing.address ({SESSION_ADDRESS})"),
    (without(GRANT, "domain"), MISSING.format("domain.chainId")),
    (dict(GRANT, domain={"chainId": -1}), MISSING.format("domain.chainId")),
    (dict(GRANT, domain={"chainId": "84532"}), MISSING.format("domain.chainId")),
    (dict(GRANT, domain={"chainId": 84532.0}), MISSING.format("domain.chainId")),
    (dict(GRANT, domain={"chainId": 1}),
     f"invalid input: session-key grant.domain.chainId (1) does not match account.chain_id ({CHAIN})"),
]


@pytest.mark.parametrize("grant, message", GRANT_REFUSALS)
def test_session_key_grant_refusals(grant, message):
    with pytest.raises(ValueError) as info:
        vc.parse_bundle_v1(session_bundle(grant))
    assert str(info.value) == message


def test_session_key_signing_checks_come_first():
    # A session key whose address does not belong to it fails the tamper check before the grant.
    with pytest.raises(ValueError, match="^invalid input: signing.address .* corrupt or tampered"):
        vc.validate_bundle_v1(session_bundle(None, address=ADDRESS))
    with pytest.raises(ValueError, match="^malformed bundle JSON: unknown field `extra`"):
        vc.validate_bundle_v1(session_bundle(extra=1))


def test_argument_types():
    with pytest.raises(TypeError):
        vc.parse_bundle_v1(derive().encode())
    with pytest.raises(TypeError):
        derive(chain_id="1")


# ---- hostile input ------------------------------------------------------------------------

# Every message a refused bundle can carry begins with one of these.
REFUSAL_HEADS = (
    "malformed bundle JSON: ", "unsupported bundle version ", "unsupported bundle schema ",
    "crypto error: invalid private key: ", "invalid input: signing.address ", "invalid input: account.smart_account ",
    "invalid input: provisioned_by must match ", "invalid input: session-key grant",
)
JSON_VALUES = st.recursive(
    st.none() | st.booleans() | st.integers(-(2**70), 2**70) | st.floats(allow_nan=False) | st.text(max_size=70),
    lambda inner: st.lists(inner, max_size=3) | st.dictionaries(st.text(max_size=8), inner, max_size=3),
    max_leaves=8,
)
MEMBER_PATHS = [
    ["version"], ["schema"], ["vault"], ["vault", "auth_key"], ["signing"], ["signing", "kind"],
    ["signing", "private_key"], ["signing", "address"], ["signing", "grant"], ["account"],
    ["account", "smart_account"], ["account", "chain_id"], ["provisioned_at"], ["provisioned_by"], ["extra"],
]


@settings(max_examples=300, deadline=None)
@given(st.sampled_from(MEMBER_PATHS), JSON_VALUES, st.booleans(), st.integers(0, 800))
def test_hostile_bundles_are_refused_cleanly(path, value, session_key, cut):
    record = json.loads(session_bundle()) if session_key else copy.deepcopy(BASE)
    set_in(path, value)(record)
    text = dump(record)
    for candidate in (text, text[:cut], "[" * 200 + text):
        try:
            vc.validate_bundle_v1(candidate)
        except ValueError as error:
            assert str(error).startswith(REFUSAL_HEADS), str(error)
