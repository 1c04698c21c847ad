// The vellumcrest_core module: one registration table, in the module's
// registration order. Adding a function is one row here plus one core function
// (docs/ARCHITECTURE.md, "Adding a function").
#include "python/frame.hpp"

#include "bundle.hpp"
#include "claim.hpp"
#include "consolidation.hpp"
#include "contradiction.hpp"
#include "crypto.hpp"
#include "debrief.hpp"
#include "decision_log.hpp"
#include "digest.hpp"
#include "embedding_codec.hpp"
#include "fact.hpp"
#include "feedback_log.hpp"
#include "import_parsers.hpp"
#include "lsh.hpp"
#include "memory_types.hpp"
#include "owner_account.hpp"
#include "pins.hpp"
#include "protobuf.hpp"
#include "python/build_info.hpp"
#include "recall.hpp"
#include "reranker.hpp"
#include "search.hpp"
#include "session_segmentation.hpp"
#include "smart_import.hpp"
#include "userop.hpp"

// The class LshHasher (its row, VC_CLASS(lsh::LshHasher), follows
// decode_embedding_universal): it owns one immutable lsh::LshHasher. Declared here,
// before the table, because the rows that take a hasher (prepare_fact, the
// trapdoors) convert their argument through it.
template <>
struct vc::py::ClassSpec<vc::lsh::LshHasher> {
  static constexpr FixedString name = "LshHasher";
  static constexpr FixedString qualified_name = "vellumcrest_core.LshHasher";
  static constexpr FixedString doc =
      "Locality-sensitive hashing with random hyperplanes.\n\n"
      "Constructed from a seed (bytes, at least 16; the LSH seed of the key set) and\n"
      "the embedding dimensionality; hash() turns an embedding into blind-hashed\n"
      "bucket identifiers, one per table. Instances are immutable; the class cannot\n"
      "be subclassed.";
  // Building the hyperplanes and hashing are heavy: both run without the lock.
  using constructor = Constructor<"seed, dims, n_tables=20, n_bits=32", &lsh::LshHasher::create, Lock::released>;
  using methods = std::tuple<Method<"hash", "embedding", &lsh::LshHasher::hash,
                                    "Hash an embedding (a list of floats of length `dimensions`, used in double\n"
                                    "precision) into one bucket identifier (64 hex digits) per table.",
                                    Lock::released>>;
  using properties = std::tuple<Property<"tables", &lsh::LshHasher::tables, "Number of hash tables.">,
                                Property<"bits", &lsh::LshHasher::bits, "Number of bits per table.">,
                                Property<"dimensions", &lsh::LshHasher::dims, "Embedding dimensionality.">>;
};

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

// Registration order: the main list (with LshHasher after
// decode_embedding_universal), then the groups of consolidation, smart import,
// chat-export parsing and memory types, then the last eight. Each row goes at its
// place in that order. The order is part of the public surface: the module's
// namespace keeps insertion order, so vars(vellumcrest_core) lists the names in
// this order, and so do the generated stub (src/python/vellumcrest_core.pyi) and
// tests/surface.py, which reads the stub. Nothing at run time depends on it: no row
// refers to another.
//
// A row is the function's name, its parameters (the text signature; after "->", a
// more precise result type for the stub, see src/python/frame.hpp), the core
// function and the docstring. The row's macro says what the call does with the
// interpreter lock while the core operation runs (Lock in lock.hpp): VC_FUNCTION
// keeps it (constants, vocabulary parsers, short fixed-size inputs: releasing it
// would cost more than the work), VC_HEAVY releases it on every call (key
// derivation, the hasher, fact preparation, ranking, chat-export parsing,
// clustering), VC_BY_SIZE releases it when the text, bytes and sequence arguments
// reach kLargeInput bytes (work that grows with the input: JSON records, logs,
// sealing).
const py::Entry kEntries[] = {
    // ---- main list
    VC_HEAVY(derive_bundle_from_mnemonic, "mnemonic, chain_id, provisioned_by, smart_account -> DerivedBundleJson",
             bundle::derive_bundle_from_mnemonic,
             "Derive the derived bundle (derived-bundle-v1) of the phrase: the vault keys, the\n"
             "owner account's signing material and the smart-account reference, as compact JSON."),
    VC_BY_SIZE(parse_bundle_v1, "json -> dict[str, Any]", bundle::parse_bundle_v1,
               "Parse and fully validate a derived bundle; returns its vault keys (bytes),\n"
               "signing material, account reference and provenance as dicts."),
    VC_BY_SIZE(validate_bundle_v1, "json", bundle::validate_bundle_v1,
               "Parse and fully validate a derived bundle; returns None or raises ValueError."),
    VC_HEAVY(derive_keys_from_mnemonic, "mnemonic -> dict[str, bytes]", crypto::derive_keys_from_mnemonic,
             "Derive the key set (salt, auth_key, encryption_key, dedup_key) of a BIP-39\n"
             "recovery phrase, checked strictly (word count, word list, checksum)."),
    VC_HEAVY(derive_keys_from_mnemonic_lenient, "mnemonic -> dict[str, bytes]",
             crypto::derive_keys_from_mnemonic_lenient,
             "Derive the key set of a 12- or 24-word phrase whose words are in the BIP-39\n"
             "English list, without checking its checksum."),
    VC_HEAVY(derive_lsh_seed, "mnemonic, salt", crypto::derive_lsh_seed,
             "Derive the 32-byte seed of the LSH hasher from the phrase and the key set's salt."),
    VC_FUNCTION(compute_auth_key_hash, "auth_key", crypto::compute_auth_key_hash,
                "SHA-256 of the 32-byte auth key as 64 lowercase hex digits."),
    VC_BY_SIZE(encrypt, "plaintext, encryption_key", crypto::encrypt,
               "Seal a text with XChaCha20-Poly1305 under a fresh random nonce; returns\n"
               "base64 of nonce || tag || ciphertext."),
    VC_BY_SIZE(decrypt, "encrypted_base64, encryption_key", crypto::decrypt,
               "Open a sealed blob made by encrypt() and return its text."),
    VC_BY_SIZE(generate_blind_indices, "text", crypto::generate_blind_indices,
               "Blind indices of a text: SHA-256 (lowercase hex) of every word and of\n"
               "\"stem:\" + its Porter stem, each once, in first-occurrence order."),
    VC_BY_SIZE(generate_content_fingerprint, "plaintext, dedup_key", crypto::generate_content_fingerprint,
               "HMAC-SHA256 under the 32-byte dedup key of the normalised text, as lowercase hex."),
    VC_BY_SIZE(normalize_text, "text", crypto::normalize_text,
               "NFC, full lower-casing, white-space runs collapsed to one space, trimmed."),
    VC_BY_SIZE(encode_embedding_canonical, "embedding", embedding_codec::encode_embedding_canonical,
               "Pack an embedding as base64: 640 dimensions as little-endian binary16, any\n"
               "other length as little-endian binary32, the empty vector as the empty text."),
    VC_BY_SIZE(decode_embedding_universal, "payload", embedding_codec::decode_embedding_universal,
               "Read an embedding payload: base64 of binary16 (1280 bytes) or binary32, or a\n"
               "legacy JSON array of numbers."),
    VC_CLASS(lsh::LshHasher),
    VC_BY_SIZE(encode_fact_protobuf, "json_str", protobuf::encode_fact_protobuf,
               "The fact message (protobuf) of a JSON fact payload. Keys are read one by one:\n"
               "a missing or wrong-typed value takes its default; source and agent_id are\n"
               "never written."),
    VC_FUNCTION(encode_tombstone_protobuf, "fact_id, owner, version=None", protobuf::encode_tombstone_protobuf,
                "The tombstone message (protobuf) that soft-deletes a fact, stamped with the\n"
                "current UTC time; version defaults to 3 (0 is written as 3)."),
    VC_BY_SIZE(parse_debrief_response, "response -> list[dict[str, Any]]", debrief::parse_debrief_response,
               "Read a model's debrief answer (a JSON array, optionally in a code fence) into at\n"
               "most five dicts {text, type, importance}; unreadable answers give []."),
    VC_FUNCTION(get_debrief_system_prompt, "", debrief::get_debrief_system_prompt,
                "The debrief prompt template; the host replaces {already_stored_facts}."),
    VC_FUNCTION(get_extraction_system_prompt, "", debrief::get_extraction_system_prompt,
                "The turn-extraction system prompt (Memory Taxonomy v1, CR LF line ends)."),
    VC_FUNCTION(get_compaction_system_prompt, "", debrief::get_compaction_system_prompt,
                "The extraction system prompt used before a conversation is compacted (CR LF line ends)."),
    VC_HEAVY(rerank, "query, query_embedding, candidates_json, top_k -> RerankResultsJson", reranker::rerank,
             "Rank a JSON array of candidates {id, text, embedding, timestamp, source?} against\n"
             "the query: BM25 and cosine ranks fused by weighted reciprocal rank fusion; returns\n"
             "the best top_k as a JSON array of results."),
    VC_HEAVY(rerank_with_config, "query, query_embedding, candidates_json, top_k, apply_source_weights"
             "-> RerankResultsJson",
             reranker::rerank_with_config,
             "As rerank; with apply_source_weights each score is multiplied by the candidate's\n"
             "provenance weight, written as source_weight where it is not 1.0."),
    VC_FUNCTION(source_weight, "source", reranker::source_weight,
                "The provenance weight of a source named in free text (1.0 user, 0.95\n"
                "user-inferred and anything unrecognised, 0.85 assistant, external, derived)."),
    VC_FUNCTION(legacy_claim_fallback_weight, "", reranker::legacy_claim_fallback_weight,
                "The provenance weight of a memory without a source (0.85)."),
    VC_BY_SIZE(validate_memory_claim_v1, "claim_json -> MemoryClaimV1Json", memory_types::validate_memory_claim_v1,
               "Check a Memory Taxonomy v1 claim and return its canonical JSON text."),
    VC_FUNCTION(parse_memory_type_v1, "s", memory_types::parse_memory_type_v1,
                "The memory type named by free text (White_Space trimmed, ASCII letters folded);\n"
                "anything unrecognised gives 'claim'."),
    VC_FUNCTION(parse_memory_source, "s", memory_types::parse_memory_source,
                "The memory source named by free text (White_Space trimmed, ASCII letters\n"
                "folded); anything unrecognised gives 'user-inferred'."),
    VC_FUNCTION(parse_pin_status, "s", memory_types::parse_pin_status,
                "'pinned' when free text (White_Space trimmed, ASCII letters folded) says\n"
                "pinned, else 'unpinned'."),
    VC_BY_SIZE(is_pinned_claim_json, "claim_json", memory_types::is_pinned_claim_json,
               "True for a v1 claim whose pin_status is 'pinned' or, failing the v1 reading,\n"
               "a compact claim whose status is 'p'; False for anything else."),
    VC_FUNCTION(cosine_similarity, "a, b", reranker::cosine,
                "Cosine similarity of two vectors taken in single precision, summed in double\n"
                "precision; 0.0 for unequal lengths, empty vectors or a zero norm."),
    VC_FUNCTION(pin_boost, "tier_json, now_unix, config_json", pins::pin_boost,
                "The multiplicative boost of a PinTier at now_unix under a PinConfig."),
    VC_FUNCTION(default_pin_config, "-> PinConfigJson", pins::default_pin_config,
                "The default PinConfig as compact JSON."),
    VC_BY_SIZE(classify_pin_intent, "text -> PinIntentJson", pins::classify_pin_intent,
               "The PinIntent JSON of the first pin or unpin phrase found in an utterance,\n"
               "or None."),
    VC_HEAVY(derive_eoa, "mnemonic -> OwnerAccountJson", owner_account::derive_eoa,
             "Derive the owner account (m/44'/60'/0'/0/0) of the phrase; returns JSON with\n"
             "private_key (64 hex digits) and address (0x and 40 lowercase hex digits)."),
    VC_HEAVY(derive_eoa_address, "mnemonic", owner_account::derive_eoa_address,
             "The owner account's address alone: 0x and 40 lowercase hex digits."),
    VC_HEAVY(prepare_fact,
             "text, encryption_key, dedup_key, lsh_hasher, embedding, importance, source, owner, agent_id"
             "-> PreparedFactJson",
             fact::prepare_fact,
             "Prepare a memory for the ledger: a new id and time, the sealed fact, blind\n"
             "indices and LSH buckets, content fingerprint, sealed embedding and protobuf\n"
             "payload, as PreparedFact JSON. The decay score is importance / 10, clamped\n"
             "to 0..1."),
    VC_HEAVY(prepare_fact_with_decay_score,
             "text, encryption_key, dedup_key, lsh_hasher, embedding, decay_score, source, owner, agent_id"
             "-> PreparedFactJson",
             fact::prepare_fact_with_decay_score,
             "prepare_fact() with the decay score given directly (clamped to 0..1)."),
    VC_FUNCTION(prepare_tombstone, "fact_id, owner", fact::prepare_tombstone,
                "The tombstone message (protobuf, version 3) for a fact."),
    VC_BY_SIZE(encode_single_call, "protobuf_payload, data_edge_address=None", userop::encode_single_call,
               "Smart-account execute(address,uint256,bytes) call data that sends the payload\n"
               "to the DataEdge contract (the default address unless one is given)."),
    VC_BY_SIZE(encode_batch_call, "payloads, data_edge_address=None", userop::encode_batch_call,
               "executeBatch(address[],uint256[],bytes[]) call data for 2 to 30 payloads\n"
               "(execute call data for one)."),
    VC_BY_SIZE(hash_userop, "userop_json, entrypoint, chain_id", userop::hash_userop,
               "The ERC-4337 v0.7 hash of a JSON user operation for the entry point and chain."),
    VC_HEAVY(sign_userop, "hash, private_key", userop::sign_userop,
             "EIP-191 signature of a 32-byte user-operation hash: r || s || v, v = 27 or 28."),
    VC_BY_SIZE(build_single_calldata_from_prepared, "prepared_json", userop::build_single_calldata_from_prepared,
               "execute call data for the protobuf_bytes of one PreparedFact (JSON), to the\n"
               "default DataEdge address."),
    VC_BY_SIZE(build_batch_calldata_from_prepared, "prepared_array_json", userop::build_batch_calldata_from_prepared,
               "Call data for the protobuf_bytes of a JSON array of PreparedFact, in order, to\n"
               "the default DataEdge address (execute for one, executeBatch for 2 to 30)."),
    VC_HEAVY(generate_search_trapdoors, "query, query_embedding, lsh_hasher", search::generate_search_trapdoors,
             "The trapdoors of a query: its blind indices, then the hasher's buckets of the\n"
             "embedding taken in single precision."),
    VC_BY_SIZE(parse_search_response, "response_json -> SubgraphFactsJson", search::parse_search_response,
               "Read the data member of a SearchByBlindIndex answer into a JSON array of\n"
               "SubgraphFact: rows without a fact, removed facts and repeated fact ids skipped."),
    VC_BY_SIZE(parse_broadened_response, "response_json -> SubgraphFactsJson", search::parse_broadened_response,
               "Read the data member of a BroadenedSearch or ExportFacts answer into a JSON\n"
               "array of SubgraphFact, removed facts skipped."),
    VC_HEAVY(decrypt_and_rerank, "facts_json, query, query_embedding, encryption_key, top_k -> RerankResultsJson",
             search::decrypt_and_rerank,
             "Open a JSON array of SubgraphFact with the encryption key and rank the facts\n"
             "against the query as rerank does; facts that do not open are left out."),
    VC_FUNCTION(get_search_query, "", search::get_search_query,
                "The GraphQL text of SearchByBlindIndex, the main recall query\n"
                "(variables $trapdoors, $owner, $first)."),
    VC_FUNCTION(get_broadened_search_query, "", search::get_broadened_search_query,
                "The GraphQL text of BroadenedSearch: the owner's newest active facts\n"
                "(variables $owner, $first)."),
    VC_FUNCTION(get_export_query, "", search::get_export_query,
                "The GraphQL text of ExportFacts: all active facts, newest first, a page\n"
                "at a time (variables $owner, $first, $skip)."),
    VC_BY_SIZE(hex_blob_to_base64, "hex_blob", search::hex_blob_to_base64,
               "The standard base64 of a hex blob (\"0x\" prefix optional), or None when the\n"
               "text is not an even number of hex digits."),
    VC_HEAVY(generate_expansion_trapdoors, "queries, embeddings, lsh_hasher",
             search::generate_expansion_trapdoors,
             "One trapdoor list per query and its embedding, in the order of the queries."),
    VC_BY_SIZE(merge_expansion_results, "fact_sets_json, rrf_k -> SubgraphFactsJson", search::merge_expansion_results,
               "Fuse the fact lists of several reformulations (a JSON array of SubgraphFact\n"
               "arrays) by reciprocal rank fusion with constant rrf_k; each id once."),
    VC_FUNCTION(normalize_entity_name, "name", claim::normalize_entity_name,
                "An entity name with White_Space runs collapsed to one space and trimmed,\n"
                "each character lower-cased on its own, then NFC."),
    VC_FUNCTION(deterministic_entity_id, "name", claim::deterministic_entity_id,
                "The entity identifier: the first 8 bytes of SHA-256 of the normalised name,\n"
                "as 16 lower-case hex digits."),
    VC_BY_SIZE(parse_claim_or_legacy, "decrypted -> ClaimJson", claim::parse_claim_or_legacy,
               "The canonical compact claim of a decrypted blob: a claim as it is, any\n"
               "legacy shape lifted into a claim with fixed defaults. Never fails."),
    VC_BY_SIZE(canonicalize_claim, "claim_json -> ClaimJson", claim::canonicalize_claim,
               "Read a compact claim strictly and return its canonical JSON text."),
    VC_BY_SIZE(build_template_digest, "claims_json, now_unix_seconds -> DigestJson", digest::build_template_digest,
               "The digest of a JSON array of compact claims built by fixed rules (top claims,\n"
               "recent decisions, active projects, the prompt block), as compact JSON."),
    VC_BY_SIZE(build_digest_prompt, "claims_json", digest::build_digest_prompt,
               "The prompt asking a language model to compile a digest of the claims; the age\n"
               "labels use the system clock."),
    VC_BY_SIZE(parse_digest_response, "raw -> ParsedDigestResponseJson", digest::parse_digest_response,
               "The model's digest answer (a code fence around it tolerated), checked and\n"
               "returned as a ParsedDigestResponse in compact JSON."),
    VC_BY_SIZE(assemble_digest_from_llm, "parsed_json, claims_json, now_unix_seconds -> DigestJson",
               digest::assemble_digest_from_llm,
               "The digest of the claims a ParsedDigestResponse chose by their 1-based markers,\n"
               "as compact JSON."),
    VC_FUNCTION(default_resolution_weights, "-> ResolutionWeightsJson", contradiction::default_resolution_weights,
                "The default ResolutionWeights as compact JSON (0.25, 0.15, 0.4, 0.2)."),
    VC_FUNCTION(compute_score_components, "claim_json, now_unix_seconds, weights_json -> ScoreComponentsJson",
                contradiction::compute_score_components,
                "The ScoreComponents of a compact claim at a Unix time under ResolutionWeights:\n"
                "confidence, corroboration, recency, validation and their weighted total."),
    VC_FUNCTION(resolve_pair, "claim_a_json, claim_a_id, claim_b_json, claim_b_id, now_unix_seconds, weights_json"
                "-> ResolutionOutcomeJson",
                contradiction::resolve_pair,
                "Score two compact claims and return the ResolutionOutcome; an exact tie goes\n"
                "to claim A."),
    VC_BY_SIZE(detect_contradictions,
               "new_claim_json, new_claim_id, new_embedding_json, existing_json, lower_threshold, upper_threshold"
               "-> DetectedContradictionsJson",
               contradiction::detect_contradictions,
               "The stored claims that share an entity with the new claim and whose cosine\n"
               "similarity lies in [lower, upper), as a JSON array of DetectedContradiction."),
    VC_BY_SIZE(apply_feedback, "weights_json, counterexample_json -> ResolutionWeightsJson",
               feedback_log::apply_feedback,
               "One tuning step: each weight moves by 0.02 times the loser-minus-winner component\n"
               "difference (clamped to -1..1), kept within 0.05..0.6, re-normalised when the sum\n"
               "leaves 0.9..1.1; unchanged when the user pinned both."),
    VC_FUNCTION(default_weights_file, "now_unix_seconds -> WeightsFileJson", feedback_log::default_weights_file,
                "The default WeightsFile (version 1, default weights, band 0.3..0.85) as compact JSON."),
    VC_BY_SIZE(serialize_weights_file, "file_json -> WeightsFileJson", feedback_log::serialize_weights_file,
               "A WeightsFile pretty-printed with a two-space indent, for the host to store."),
    VC_BY_SIZE(parse_weights_file, "content -> WeightsFileJson", feedback_log::parse_weights_file,
               "Read a stored WeightsFile (version 1 only) and return it as compact JSON."),
    VC_BY_SIZE(append_feedback_to_jsonl, "existing, entry_json", feedback_log::append_feedback_to_jsonl,
               "Append a FeedbackEntry, checked and written in canonical form, to feedback-log text."),
    VC_BY_SIZE(read_feedback_jsonl, "content -> FeedbackReadJson", feedback_log::read_feedback_jsonl,
               "The entries of feedback-log text and a warning for each unreadable line, as\n"
               "JSON {\"entries\": [...], \"warnings\": [...]}."),
    VC_BY_SIZE(rotate_feedback_log, "content, max_lines", feedback_log::rotate_feedback_log,
               "Feedback-log text trimmed to its last max_lines non-empty lines (unchanged when it\n"
               "has no more; empty for max_lines <= 0)."),
    VC_BY_SIZE(feedback_to_counterexample, "entry_json -> CounterexampleJson", feedback_log::feedback_to_counterexample,
               "The Counterexample of a FeedbackEntry as compact JSON, or the text null when the\n"
               "user agreed with the formula."),
    VC_BY_SIZE(is_pinned_claim, "claim_json", pins::is_pinned_claim,
               "The same test as is_pinned_claim_json: True for a pinned v1 or compact claim."),
    VC_FUNCTION(respect_pin_in_resolution,
                "existing_claim_json, new_claim_id, existing_claim_id, resolution_winner, score_gap, similarity, "
                "tie_tolerance -> ResolutionActionJson",
                contradiction::respect_pin_in_resolution,
                "The ResolutionAction for a host that ran the formula itself: a pinned existing\n"
                "claim or an existing winner skips the new claim; otherwise a tie within the\n"
                "tolerance keeps both, and anything else supersedes the existing claim."),
    VC_BY_SIZE(find_loser_claim_in_decision_log, "fact_id, log_content -> ClaimJson",
               decision_log::find_loser_claim_in_decision_log,
               "The stored JSON of the claim superseded as fact_id by the newest supersession\n"
               "in the decision log, or None."),
    VC_BY_SIZE(find_decision_for_pin, "fact_id, role, log_content -> DecisionLogEntryJson",
               decision_log::find_decision_for_pin,
               "The newest supersession with components in which fact_id won (role 'winner')\n"
               "or lost (role 'loser'), as a DecisionLogEntry, or None."),
    VC_BY_SIZE(build_feedback_from_decision, "decision_json, action, now_unix -> FeedbackEntryJson",
               feedback_log::build_feedback_from_decision,
               "The FeedbackEntry of a supersession decision and a pin gesture ('pin_loser' or\n"
               "'unpin_winner'), or None."),
    VC_BY_SIZE(append_decision_entry, "existing_content, entry_json", decision_log::append_decision_entry,
               "Append one entry line verbatim to decision-log text: exactly one line feed\n"
               "between entries and one at the end."),
    VC_FUNCTION(decision_log_max_lines, "", decision_log::decision_log_max_lines,
                "The number of decision-log lines a host should keep at most (10000)."),
    VC_FUNCTION(contradiction_candidate_cap, "", contradiction::contradiction_candidate_cap,
                "The number of contradiction candidates a host should offer at most (20)."),
    VC_FUNCTION(tie_zone_score_tolerance, "", contradiction::tie_zone_score_tolerance,
                "The tie-zone score tolerance to pass as tie_tolerance (0.01)."),
    VC_BY_SIZE(resolve_with_candidates,
               "new_claim_json, new_claim_id, new_embedding_json, candidates_json, weights_json, threshold_lower, "
               "threshold_upper, now_unix, tie_tolerance -> ResolutionActionsJson",
               contradiction::resolve_with_candidates,
               "Detect the contradicted candidates and return one ResolutionAction for each:\n"
               "skip_new for a pinned or winning existing claim, tie_leave_both when the new\n"
               "claim wins by less than the tolerance, supersede_existing otherwise."),
    VC_BY_SIZE(build_decision_log_entries, "actions_json, new_claim_json, existing_claims_json, mode, now_unix"
               "-> DecisionLogEntriesJson",
               decision_log::build_decision_log_entries,
               "One DecisionLogEntry per resolution action (no_contradiction skipped), with the\n"
               "superseded claim's JSON from the identifier map; mode 'shadow' logs\n"
               "supersessions and skips as 'shadow'."),
    VC_BY_SIZE(filter_shadow_mode, "actions_json, mode -> ResolutionActionsJson", contradiction::filter_shadow_mode,
               "The actions in canonical form when mode is exactly 'active', else []."),
    // ---- consolidation
    VC_BY_SIZE(find_near_duplicate, "new_embedding, existing_json, threshold", consolidation::find_near_duplicate,
               "The id of the first fact of a JSON array of {id, embedding} whose cosine with the\n"
               "new embedding is at least threshold, or None."),
    VC_BY_SIZE(find_best_near_duplicate, "new_embedding_json, existing_json, threshold -> NearDuplicateJson",
               consolidation::find_best_near_duplicate,
               "The first fact with the highest cosine at or above threshold, as JSON\n"
               "{fact_id, similarity}, or None. The new embedding is a JSON array of numbers."),
    VC_HEAVY(cluster_facts, "candidates_json, threshold -> FactClustersJson", consolidation::cluster_facts,
             "Group a JSON array of candidates into clusters of near-duplicates in one greedy\n"
             "pass (each joins the first cluster whose seed is within threshold); each cluster\n"
             "keeps the member with the highest decay_score, then the latest created_at, then\n"
             "the longest text. Returns a JSON array of {representative, duplicates}.\n"
             "Quadratic by design: up to n(n-1)/2 cosines of the embeddings for n candidates."),
    VC_FUNCTION(should_supersede, "new_importance, existing_importance", consolidation::should_supersede,
                "True when the new fact is at least as important as the existing one (False\n"
                "when either is NaN)."),
    // ---- smart import
    VC_BY_SIZE(chunks_to_summaries, "chunks_json -> ChunkSummariesJson", smart_import::chunks_to_summaries,
               "A JSON array of ConversationChunk as ChunkSummary records: title, first user\n"
               "message and last message (trimmed, at most 300 bytes plus \"...\"), count, time."),
    VC_BY_SIZE(build_profile_batch_prompt, "summaries_json", smart_import::build_profile_batch_prompt,
               "The prompt that asks for the profile of one batch of ChunkSummary records."),
    VC_BY_SIZE(parse_profile_batch_response, "llm_output -> PartialProfileJson",
               smart_import::parse_profile_batch_response,
               "Read a model's batch profile answer as PartialProfile JSON (absent fields null)."),
    VC_BY_SIZE(build_profile_merge_prompt, "partials_json", smart_import::build_profile_merge_prompt,
               "The prompt that asks to merge a JSON array of PartialProfile into one profile."),
    VC_BY_SIZE(parse_profile_response, "llm_output -> UserProfileJson", smart_import::parse_profile_response,
               "Read a model's merged profile answer as UserProfile JSON (absent lists empty)."),
    VC_BY_SIZE(build_triage_prompt, "profile_json, summaries_json", smart_import::build_triage_prompt,
               "The prompt that asks for EXTRACT or SKIP per conversation, given the UserProfile\n"
               "and the ChunkSummary records."),
    VC_BY_SIZE(parse_triage_response, "llm_output -> ChunkDecisionsJson", smart_import::parse_triage_response,
               "Read a model's triage answer as a JSON array of ChunkDecision."),
    VC_BY_SIZE(enrich_extraction_prompt, "profile_json, base_prompt", smart_import::enrich_extraction_prompt,
               "The host's extraction prompt preceded by the user's profile and guidance."),
    // ---- chat-export parsing
    VC_HEAVY(parse_gemini, "input -> ChatImportResultJson", import_parsers::parse_gemini,
             "Read a Gemini export (My Activity JSON, Takeout HTML or pasted saved-info text,\n"
             "recognised by content) into chunks of at most 20 messages and prompt/response\n"
             "turns, as ChatImportResult JSON. Never raises for the text: problems are listed\n"
             "in its warnings and errors."),
    // ---- memory types
    VC_FUNCTION(get_valid_memory_types, "", memory_types::get_valid_memory_types,
                "The six memory type names of Memory Taxonomy v1, in declaration order."),
    VC_FUNCTION(get_type_to_category, "-> dict[str, str]", memory_types::get_type_to_category,
                "The map from memory type names to compact category keys."),
    VC_FUNCTION(py_map_type_to_category, "value", memory_types::py_map_type_to_category,
                "The compact category key of a memory type name (exact match), or None."),
    VC_FUNCTION(py_is_valid_memory_type, "value", memory_types::py_is_valid_memory_type,
                "True when the text is exactly one of the memory type names."),
    // ---- the last eight
    VC_FUNCTION(confirm_indexed_query, "", search::confirm_indexed_query,
                "The GraphQL text of ConfirmIndexed, polled after a submission (variable $id)."),
    VC_BY_SIZE(confirm_indexed_parse, "response_json", search::confirm_indexed_parse,
               "Whether a ConfirmIndexed answer (whole, or its data member) shows the fact\n"
               "indexed and active."),
    VC_FUNCTION(confirm_indexed_default_poll_ms, "", search::confirm_indexed_default_poll_ms,
                "Default interval between ConfirmIndexed polls, in milliseconds (1000)."),
    VC_FUNCTION(confirm_indexed_default_timeout_ms, "", search::confirm_indexed_default_timeout_ms,
                "Default total time-out of ConfirmIndexed polling, in milliseconds (30000)."),
    VC_FUNCTION(format_memory_date, "created_at_unix", recall::format_memory_date,
                "The UTC date of a Unix time as YYYY-MM-DD, or \"\" for times not after 1970-01-01\n"
                "00:00:00 or past the year 262143."),
    VC_FUNCTION(recall_context_header, "now_unix", recall::recall_context_header,
                "The header of the recall block, stating the current date."),
    VC_BY_SIZE(format_recall_context, "items_json, now_unix", recall::format_recall_context,
               "The recall block: the header, then one line per memory of a JSON array of\n"
               "{category, text, created_at}; an unreadable or empty list gives the header alone."),
    VC_BY_SIZE(segment_sessions, "timestamps, embeddings, gap_seconds=1800.0, sim_threshold=0.55",
               session_segmentation::segment_sessions,
               "Cut time-ordered turns into sessions of consecutive indices: a new session starts\n"
               "when the pause exceeds gap_seconds (a missing time never splits) or when the\n"
               "turn's embedding has a dot product below sim_threshold with the session centroid."),
    // ---- private: the library versions of this build
    VC_ATTRIBUTE(py::add_build_info),
};

}  // namespace

VC_DEFINE_MODULE(vellumcrest_core, kModuleDoc, kEntries, VC_VERSION)
