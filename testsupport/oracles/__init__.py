"""Independent references shared by the tests and the benchmarks.

Each module re-derives one area of the core in plain Python (the standard library,
numpy, NLTK, google.protobuf, gmpy2, PyNaCl, pycryptodomex, eth-keys), written from the rules
rather than from the C++:

- `text`: Unicode White_Space, the tokeniser, the stemmer rule, blind indices,
  text and entity-name normalisation, entity ids, content fingerprints.
- `floats`: single-precision rounding and the cosine of single-precision vectors.
- `cr_math`: correctly rounded ln, cos and exp (MPFR through gmpy2).
- `keys`: HKDF-SHA256 and the BIP-39 test phrases.
- `sealing`: sealed blobs through PyNaCl or pycryptodomex (XChaCha20-Poly1305).
- `accounts`: the account of a recovery phrase on a derivation path, the address of
  a key, personal-message signatures and their recovery (eth-account where it loads,
  a BIP-32 and EIP-191 reference on eth-keys where it has no build).
- `lsh`: the LSH hyperplanes and buckets (an exact reference and a numpy one).
- `json_layout`: the module's compact JSON layout.
- `times`: RFC 3339 date-times read as Unix seconds.
- `fields`: the protobuf wire format read field by field (standard library only).
- `wire`: readers of the fact and tombstone protobuf messages.
- `reranker`: BM25, cosine, ranks, the weighted fusion and the expansion merge.
- `conversation`: the debrief reader and the smart-import chunk summaries.
- `gemini`: activity records into chunks and turns.
- `consolidation`: greedy near-duplicate clustering.
- `userop`: smart-account call data and ERC-4337 v0.7 user-operation hashes (eth-abi,
  pycryptodomex's Keccak-256).

Imported as `testsupport.oracles.<module>` by the tests, the vector generator and the
benchmarks. Nothing here imports the module under test.
"""
