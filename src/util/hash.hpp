// Shared hash machinery: SHA-256, HMAC-SHA256, HKDF-SHA256, PBKDF2-HMAC-SHA512
// and Ethereum's Keccak-256, used by the key set, the text digests, the LSH
// hasher, the owner account, the entity ids and the user operations.
//
// SHA-256 and HKDF drive Crypto++'s SHA-256 block function directly instead of
// its streaming objects: the messages hashed there are short and hashed very
// often (words, stems, bucket texts, the ~10^5 HMAC blocks of HKDF that build one
// LSH hasher), and for those the streaming object's set-up, bookkeeping and
// wiping cost about as much as the compression itself. A message of at most 55
// bytes is one padded block; longer ones go to the streaming object, whose block
// code is the faster one for long input. HKDF's HMAC keeps its key's inner and
// outer pad blocks hashed once, so each expansion block costs exactly two
// compressions; PBKDF2 does the same with SHA-512's streaming objects. What held
// key material (pads, intermediate digests, HKDF's pseudo-random key) is wiped
// before return.
//
// These are the most security-sensitive lines of the tree: tests/cpp/hash_test.cpp
// checks them against the published vectors (FIPS 180-4, RFC 4231, RFC 5869,
// PBKDF2-HMAC-SHA512, Keccak-256) and against Crypto++'s own SHA-256, HKDF and
// PBKDF2 at every length around the block limits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/types.hpp"

namespace vc::hash {

using Digest32 = std::array<std::uint8_t, 32>;

Digest32 sha256(ByteView data);
Digest32 hmac_sha256(ByteView key, ByteView data);

// HKDF-SHA256 (extract with `salt`, expand with `info`) into `out`; out_len is at
// most 255 * 32 = 8160 bytes. An empty salt means 32 zero bytes.
void hkdf_sha256(ByteView ikm, ByteView salt, std::string_view info, std::uint8_t* out, std::size_t out_len);

// PBKDF2-HMAC-SHA512, one output block: the 64-byte key of `iterations` rounds
// (at least 1), as the BIP-39 seed takes it.
void pbkdf2_hmac_sha512(ByteView password, ByteView salt, unsigned iterations, std::uint8_t out[64]);

// Ethereum's Keccak-256: Keccak's own padding, not the standardised SHA3-256.
Digest32 keccak256(ByteView data);

}  // namespace vc::hash
