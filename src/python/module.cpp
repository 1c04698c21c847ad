// The vellumcrest_core module: one registration table, in the module's
// registration order. Adding a function is one row here plus one core function.
#include "python/frame.hpp"

#include "crypto.hpp"
#include "python/lsh_type.hpp"

namespace {

using namespace vc;

constexpr const char kModuleDoc[] =
    "Core cryptographic primitives of Vellumcrest.\n\n"
    "Byte-for-byte compatible implementations of all Vellumcrest cryptographic\n"
    "operations: key derivation, XChaCha20-Poly1305 encryption, blind indices,\n"
    "content fingerprinting, LSH hashing, protobuf encoding, and debrief parsing.";

const py::Entry kEntries[] = {
    VC_FUNCTION(derive_keys_from_mnemonic, "mnemonic", crypto::derive_keys_from_mnemonic,
                "Derive the key set (salt, auth_key, encryption_key, dedup_key) of a BIP-39\n"
                "recovery phrase, checked strictly (word count, word list, checksum)."),
    VC_FUNCTION(derive_keys_from_mnemonic_lenient, "mnemonic", crypto::derive_keys_from_mnemonic_lenient,
                "Derive the key set of a 12- or 24-word phrase whose words are in the BIP-39\n"
                "English list, without checking its checksum."),
    VC_FUNCTION(derive_lsh_seed, "mnemonic, salt", crypto::derive_lsh_seed,
                "Derive the 32-byte seed of the LSH hasher from the phrase and the key set's salt."),
    VC_FUNCTION(compute_auth_key_hash, "auth_key", crypto::compute_auth_key_hash,
                "SHA-256 of the 32-byte auth key as 64 lowercase hex digits."),
    VC_FUNCTION(encrypt, "plaintext, encryption_key", crypto::encrypt,
                "Seal a text with XChaCha20-Poly1305 under a fresh random nonce; returns\n"
                "base64 of nonce || tag || ciphertext."),
    VC_FUNCTION(decrypt, "encrypted_base64, encryption_key", crypto::decrypt,
                "Open a sealed blob made by encrypt() and return its text."),
    VC_TYPE(py::add_lsh_hasher_type),
};

}  // namespace

VC_DEFINE_MODULE(vellumcrest_core, kModuleDoc, kEntries)
