// The vellumcrest_core module: one registration table, in the module's
// registration order. Adding a function is one row here plus one core function.
#include "python/frame.hpp"


namespace {

using namespace vc;
std::string placeholder(std::string_view x) { return std::string(x); }

constexpr const char kModuleDoc[] =
    "Core cryptographic primitives of Vellumcrest.\n\n"
    "Byte-for-byte compatible implementations of all Vellumcrest cryptographic\n"
    "operations: key derivation, XChaCha20-Poly1305 encryption, blind indices,\n"
    "content fingerprinting, LSH hashing, protobuf encoding, and debrief parsing.";

const py::Entry kEntries[] = {
    VC_FUNCTION(compute_auth_key_hash_placeholder, "x", placeholder, "temporary"),
};

}  // namespace

VC_DEFINE_MODULE(vellumcrest_core, kModuleDoc, kEntries)
