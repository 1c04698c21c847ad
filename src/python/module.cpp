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
    "The core of Vellumcrest, an end-to-end-encrypted long-term memory for AI agents.\n\n"
    "Every output is exact to the byte, the same in every client of the service:\n"
    "- keys and sealing: key derivation from a BIP-39 phrase, XChaCha20-Poly1305\n"
    "  sealed blobs, the owner account, derived bundles;\n"
    "- fact encoding: blind indices, content fingerprints, LSH buckets (LshHasher),\n"
    "  embedding payloads, the fact and tombstone protobuf messages, prepare_fact;\n"
    "- chain submission: execute/executeBatch call data, ERC-4337 v0.7 user-operation\n"
    "  hashing and signing;\n"
    "- retrieval: trapdoors, the subgraph's queries and answers, reranking,\n"
    "  decrypt_and_rerank, the recall block;\n"
    "- the memory model: taxonomy, claims, entity ids, pins;\n"
    "- contradiction resolution: scores, detection, actions, the decision and feedback logs;\n"
    "- language-model work: digests, smart import, chat exports, session segmentation,\n"
    "  consolidation, the extraction, compaction and debrief prompts.\n\n"
    "Records cross as JSON text; the module does no file or network I/O.";

static_assert(surface::records::rows_name_known_texts<surface::table::All>(),
              "every record alias a row names (a name ending in Json) is in src/surface/records.hpp");

constexpr auto kEntries = py::entries_in_order<surface::table::All>(
    // the JSON texts' aliases, the records' TypedDicts and the private `_records`
    VC_ATTRIBUTE(py::add_records),
    // private: the library versions of this build
    VC_ATTRIBUTE(py::add_build_info));

}  // namespace

VC_DEFINE_MODULE(vellumcrest_core, kModuleDoc, kEntries, VC_VERSION)
