"""Store and recall memories with vellumcrest_core.

Derives every key of a user from one recovery phrase, then seals a few
memories and opens them again: the first steps of the store-and-recall flow.
"""
import vellumcrest_core as vc

PHRASE = "legal winner thank year wave sausage worth useful legal winner thank yellow"

MEMORIES = [
    "Prefers green tea over coffee in the morning.",
    "Is allergic to peanuts.",
    "Works on the billing service migration until March.",
]


def main() -> None:
    keys = vc.derive_keys_from_mnemonic(PHRASE)
    lsh_seed = vc.derive_lsh_seed(PHRASE, keys["salt"])
    print("auth credential sent to the relay:", vc.compute_auth_key_hash(keys["auth_key"]))
    print("LSH seed derived:", len(lsh_seed), "bytes (kept on the client)")

    sealed = [vc.encrypt(text, keys["encryption_key"]) for text in MEMORIES]
    for blob in sealed:
        print("sealed:", blob[:48] + "...")
    opened = [vc.decrypt(blob, keys["encryption_key"]) for blob in sealed]
    assert opened == MEMORIES
    for text in opened:
        print("opened:", text)


if __name__ == "__main__":
    main()
