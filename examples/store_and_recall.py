"""Store and recall memories end to end with vellumcrest_core.

The flow a host runs, from one recovery phrase to a recall block for a model's
prompt:

  1. derive the user's keys, the LSH hasher and the owner account;
  2. prepare a few memories (sealed text, blind indices, LSH buckets, payload);
  3. wrap them as smart-account call data, hash and sign the user operation;
  4. hand the call data to the ledger; the subgraph indexes the payloads;
  5. for each question: trapdoors -> subgraph answer -> decrypt and rerank ->
     the recall block.

Two things here are stand-ins, and say so:
  * `embed` is a hashed bag of words (640 dimensions, L2-normalised), standing in
    for a real embedding model so the example runs offline and deterministically;
  * `StandInLedger` plays the chain and its subgraph in process: it decodes the
    `executeBatch` call data and the fact payloads, keeps the facts and answers
    `SearchByBlindIndex` in the subgraph's JSON shape. It knows nothing secret:
    it only ever sees ciphertext, hashes and bucket identifiers.
"""
import hashlib
import json
import math
import re
import struct
import time
from datetime import datetime

import vellumcrest_core as vc

PHRASE = "legal winner thank year wave sausage worth useful legal winner thank yellow"
DIMS = 640
CHAIN_ID = 84532
ENTRY_POINT = "0x0000000071727De22E5E9d8BAf0edAc6f37da032"  # ERC-4337 v0.7 EntryPoint
SMART_ACCOUNT = "0x" + "5a" * 20  # the user's smart account (a made-up address)

MEMORIES = [
    ("Prefers green tea over coffee in the morning.", 6),
    ("Is allergic to peanuts; always check ingredients for peanut oil.", 9),
    ("Works on the billing service migration until the end of March.", 7),
    ("Their daughter Maya starts school in September.", 8),
    ("Likes hiking in the Alps during the summer holidays.", 5),
]

QUESTIONS = [
    "Is the user allergic to any food?",
    "What does the user drink in the morning?",
]


def embed(text: str) -> list[float]:
    """Stand-in for an embedding model: a signed, hashed bag of words."""
    v = [0.0] * DIMS
    for word in re.findall(r"\w+", text.lower()):
        h = hashlib.sha256(word.encode()).digest()
        v[int.from_bytes(h[:4], "little") % DIMS] += 1.0 if h[4] & 1 else -1.0
    norm = math.sqrt(sum(x * x for x in v)) or 1.0
    return [x / norm for x in v]


# ---- a minimal decoder for what the ledger receives ------------------------------


def read_varint(buf: bytes, i: int) -> tuple[int, int]:
    value, shift = 0, 0
    while True:
        b = buf[i]
        i += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            return value, i


def decode_fact_payload(payload: bytes) -> dict:
    """The fact message's fields by number (repeated field 5 as a list)."""
    fields: dict = {5: []}
    i = 0
    while i < len(payload):
        tag, i = read_varint(payload, i)
        number, wire = tag >> 3, tag & 7
        if wire == 2:
            length, i = read_varint(payload, i)
            value = payload[i : i + length]
            i += length
        elif wire == 0:
            value, i = read_varint(payload, i)
        elif wire == 1:
            value = payload[i : i + 8]
            i += 8
        else:
            raise ValueError(f"unexpected wire type {wire}")
        if number == 5:
            fields[5].append(value.decode())
        else:
            fields[number] = value
    return fields


def decode_execute_batch(call_data: bytes) -> list[bytes]:
    """The bytes[] argument of executeBatch(address[],uint256[],bytes[])."""
    assert call_data[:4] == bytes.fromhex("47e1da2a"), "not an executeBatch call"
    args = call_data[4:]
    word = lambda at: int.from_bytes(args[at : at + 32], "big")  # noqa: E731
    datas = word(64)
    count = word(datas)
    payloads = []
    for k in range(count):
        at = datas + 32 + word(datas + 32 + 32 * k)
        length = word(at)
        payloads.append(args[at + 32 : at + 32 + length])
    return payloads


class StandInLedger:
    """The chain and its subgraph, in process and honest about it: stores the facts
    a user operation carries and answers SearchByBlindIndex like the subgraph."""

    def __init__(self):
        self.facts: dict[str, dict] = {}
        self.index: dict[str, list[str]] = {}

    def submit(self, call_data: bytes, block_time: int) -> list[str]:
        ids = []
        for payload in decode_execute_batch(call_data):
            f = decode_fact_payload(payload)
            fact_id = f[1].decode()
            self.facts[fact_id] = {
                "id": fact_id,
                "encryptedBlob": "0x" + f.get(4, b"").hex(),
                "encryptedEmbedding": f[13].decode() if 13 in f else None,
                "decayScore": repr(struct.unpack("<d", f[6])[0]),
                "timestamp": f[2].decode(),
                "createdAt": str(block_time),
                "isActive": f[7] == 1,
                "contentFp": f[10].decode() if 10 in f else None,
                "owner": f[3].decode(),
            }
            for h in f[5]:
                self.index.setdefault(h, []).append(fact_id)
            ids.append(fact_id)
        return ids

    def search_by_blind_index(self, trapdoors: list[str], owner: str, first: int) -> str:
        """The `data` member of a SearchByBlindIndex answer, as JSON text."""
        rows = []
        for h in trapdoors:
            for fact_id in self.index.get(h, []):
                fact = self.facts[fact_id]
                if fact["owner"] == owner and fact["isActive"]:
                    public = {k: v for k, v in fact.items() if k != "owner"}
                    rows.append({"id": f"{h}-{fact_id}", "fact": public})
        rows.sort(key=lambda r: r["id"], reverse=True)
        return json.dumps({"blindIndexes": rows[:first]})


def main() -> None:
    # 1. Keys, hasher, owner account.
    keys = vc.derive_keys_from_mnemonic(PHRASE)
    hasher = vc.LshHasher(vc.derive_lsh_seed(PHRASE, keys["salt"]), DIMS)
    owner = json.loads(vc.derive_eoa(PHRASE))
    print("relay credential :", vc.compute_auth_key_hash(keys["auth_key"]))
    print("owner account    :", owner["address"])

    # 2. Prepare the memories.
    prepared = [
        vc.prepare_fact(
            text, keys["encryption_key"], keys["dedup_key"], hasher, embed(text),
            importance, "user", SMART_ACCOUNT, "example-agent",
        )
        for text, importance in MEMORIES
    ]
    print(f"prepared         : {len(prepared)} facts, "
          f"{len(json.loads(prepared[0])['blind_indices'])} hashes on the first")

    # 3. One user operation carrying all of them.
    call_data = vc.build_batch_calldata_from_prepared("[" + ",".join(prepared) + "]")
    userop = {
        "sender": SMART_ACCOUNT, "nonce": "0x1", "callData": "0x" + call_data.hex(),
        "callGasLimit": "0x30d40", "verificationGasLimit": "0x186a0", "preVerificationGas": "0xc350",
        "maxFeePerGas": "0x3b9aca00", "maxPriorityFeePerGas": "0x3b9aca00", "signature": "0x",
    }
    op_hash = vc.hash_userop(json.dumps(userop), ENTRY_POINT, CHAIN_ID)
    signature = vc.sign_userop(op_hash, bytes.fromhex(owner["private_key"]))
    print("user operation   :", op_hash.hex(), f"signed ({len(signature)} bytes)")

    # 4. The ledger receives the call data; the subgraph indexes it.
    ledger = StandInLedger()
    stored = ledger.submit(call_data, block_time=int(time.time()))
    print("indexed          :", len(stored), "facts")

    # 5. Recall.
    now = int(time.time())
    for question in QUESTIONS:
        trapdoors = vc.generate_search_trapdoors(question, embed(question), hasher)
        answer = ledger.search_by_blind_index(trapdoors, SMART_ACCOUNT, first=50)
        candidates = vc.parse_search_response(answer)
        found = len(json.loads(candidates))
        ranked = json.loads(vc.decrypt_and_rerank(candidates, question, embed(question), keys["encryption_key"], 3))
        items = [
            {"category": "memory", "text": r["text"], "created_at": int(datetime.fromisoformat(r["timestamp"]).timestamp())}
            for r in ranked
        ]
        print()
        print(f"Q: {question}  ({len(trapdoors)} trapdoors, {found} candidate facts from the subgraph)")
        print(vc.format_recall_context(json.dumps(items), now))


if __name__ == "__main__":
    main()
