// The vellumcrest_core module: the rows of the registration table
// (src/surface/table.hpp) bound as Python functions and a class, in registration
// order, then the private attributes.
#include "python/frame.hpp"

#include "python/build_info.hpp"
#include "python/records.hpp"
#include "surface/records.hpp"
#include "surface/table.hpp"

namespace {

using namespace vc;

constexpr const char kModuleDoc[] =
    "Core cryptographic primitives of Vellumcrest.\n\n"
    "Byte-for-byte compatible implementations of all Vellumcrest cryptographic\n"
    "operations: key derivation, XChaCha20-Poly1305 encryption, blind indices,\n"
    "content fingerprinting, LSH hashing, protobuf encoding, and debrief parsing.";

static_assert(surface::records::rows_name_known_texts<surface::table::All>(),
              "every record alias a row names (a name ending in Json) is in src/surface/records.hpp");

constexpr auto kEntries = py::entries_in_order<surface::table::All>(
    // the JSON texts' aliases, the records' TypedDicts and the private `_records`
    VC_ATTRIBUTE(py::add_records),
    // private: the library versions of this build
    VC_ATTRIBUTE(py::add_build_info));

}  // namespace

VC_DEFINE_MODULE(vellumcrest_core, kModuleDoc, kEntries, VC_VERSION)
