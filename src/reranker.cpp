/*
 * Scores candidate memories against a query by two signals and fuses them. rank tokenises the
 * query, gives each distinct query token a slot, and in one pass over the candidates gathers term
 * counts, document lengths and document frequencies for those slots only. It then computes BM25
 * and the cosine of each embedding with the query's, turns both score lists into competition
 * ranks, and combines the ranks with weights that lean toward cosine as the cosine grows,
 * optionally times a provenance weight. The top results are picked with a total order. rerank and
 * rerank_with_config wrap rank with JSON in and out.
 */
#include "reranker.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>

#include "crypto.hpp"
#include "util/cr_math.hpp"

namespace vc::reranker {

namespace {

// BM25 with k1 = 1.2 and b = 0.75; reciprocal rank fusion with k = 60 and a
// weight base of 0.3 on each side.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;
constexpr double kRrfK = 60.0;
constexpr double kFusionBase = 0.3;

// Equal numbers, or two NaNs, count as one score, so NaNs share a rank; -0.0 and 0.0 also compare
// equal.
bool same_score(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Competition ranks ("1, 2, 2, 4") of the scores: a stable sort from highest to
// lowest, equal scores sharing the rank of the first of them.
std::vector<std::size_t> competition_ranks(const std::vector<double>& scores) {
  // Sorting indices rather than scores keeps each rank tied to its candidate; stable_sort keeps
  // ties in input order.
  std::vector<std::size_t> order(scores.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return higher_score(scores[a], scores[b]); });
  std::vector<std::size_t> ranks(scores.size());
  for (std::size_t pos = 0; pos < order.size(); ++pos) {
    const std::size_t i = order[pos];
    // Example: scores 0.9, 0.5, 0.5, 0.1 give ranks 1, 2, 2, 4, since the second 0.5 copies its
    // predecessor's rank while pos keeps counting.
    ranks[i] = pos > 0 && same_score(scores[i], scores[order[pos - 1]]) ? ranks[order[pos - 1]] : pos + 1;
  }
  return ranks;
}

// The three sums of the cosine, in index order.
struct CosineSums {
  double dot = 0, sa = 0, sb = 0;
};
// b must hold at least a.size() values; every caller checks that the two lengths match first.
CosineSums cosine_sums(std::span<const float> a, std::span<const float> b) {
  CosineSums s;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double x = a[i];
    const double y = b[i];
    s.dot += x * y;
    s.sa += x * x;
    s.sb += y * y;
  }
  return s;
}
// Square roots are taken here and divided in cosine_of_norms, so rank's cosine is the same
// computation as cosine().
double cosine_of(double dot, double sa, double sb) { return cosine_of_norms(dot, std::sqrt(sa), std::sqrt(sb)); }

}  // namespace

bool higher_score(double a, double b) {
  // Checking a for NaN first means a NaN never sorts before anything, another NaN included; after
  // that any number beats a NaN.
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a > b;
}

double weight_of(MemorySource source) {
  switch (source) {
    case MemorySource::User: return 1.0;
    case MemorySource::UserInferred: return 0.95;
    case MemorySource::Assistant:
    case MemorySource::External:
    case MemorySource::Derived: return 0.85;
  }
  // Reached only for a value outside the listed enumerators, which weighs the same as a memory
  // with no source.
  return kLegacyFallbackWeight;
}

double cosine_of_norms(double dot, double norm_a, double norm_b) {
  const double d = norm_a * norm_b;
  // A zero norm on either side gives 0 instead of a division by zero.
  if (d == 0.0) return 0.0;
  return dot / d;
}

double norm(std::span<const float> a) {
  double s = 0;
  for (const float x : a) s += static_cast<double>(x) * static_cast<double>(x);
  return std::sqrt(s);
}

double dot(std::span<const float> a, std::span<const float> b) {
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += static_cast<double>(a[i]) * static_cast<double>(b[i]);
  return s;
}

double cosine(std::span<const float> a, std::span<const float> b) {
  // Mismatched or empty vectors score 0, the same as orthogonal ones.
  if (a.size() != b.size() || a.empty()) return 0.0;
  const CosineSums s = cosine_sums(a, b);
  return cosine_of(s.dot, s.sa, s.sb);
}

std::vector<RerankResult> rank(std::string_view query, std::span<const float> query_embedding,
                               std::span<const Candidate> candidates, std::size_t top_k, bool apply_source_weights) {
  const std::size_t n = candidates.size();
  // No candidates or a top_k of 0 returns empty before any tokenising.
  if (n == 0 || top_k == 0) return {};

  // Only the query's tokens are counted: each distinct one gets a slot.
  std::string query_lowered;
  const std::vector<std::string_view> query_tokens = crypto::tokenize(query, query_lowered);
  std::unordered_map<std::string_view, std::size_t> slot_of;
  std::vector<std::size_t> query_slots;
  query_slots.reserve(query_tokens.size());
  for (std::string_view t : query_tokens) {
    // try_emplace receives slot_of.size() from before the insertion, so new tokens number 0, 1, 2
    // in order; the query "a b a" gives slots 0, 1, 0 and slots == 2, and the repeated slot is
    // scored twice.
    query_slots.push_back(slot_of.try_emplace(t, slot_of.size()).first->second);
  }
  const std::size_t slots = slot_of.size();

  // tf per candidate as (slot, count) pairs of the query tokens it contains, one run
  // per candidate; df counts occurrences over all candidates.
  struct SlotCount {
    std::size_t slot;
    std::uint64_t count;
  };
  std::vector<SlotCount> tf;
  std::vector<std::size_t> tf_end(n, 0);  // candidate i's pairs end at tf_end[i]
  std::vector<std::uint64_t> df(slots, 0);
  std::vector<std::uint64_t> dl(n, 0);
  std::vector<std::uint64_t> scratch(slots, 0);  // counts of the candidate at hand, zero between candidates
  std::vector<std::size_t> touched;
  std::uint64_t total_length = 0;
  std::string lowered;
  for (std::size_t i = 0; i < n; ++i) {
    const std::vector<std::string_view> tokens = crypto::tokenize(candidates[i].text, lowered);
    // dl counts every token of the text, query tokens or not, as BM25's document length.
    dl[i] = tokens.size();
    total_length += tokens.size();
    // With no query tokens no pairs are recorded, every BM25 score stays 0 and all tie at rank 1,
    // leaving the cosine to decide.
    if (slots != 0) {
      for (std::string_view t : tokens) {
        const auto it = slot_of.find(t);
        if (it == slot_of.end()) continue;
        // The post-increment from 0 marks a slot's first hit in this candidate, so touched lists
        // each slot once.
        if (scratch[it->second]++ == 0) touched.push_back(it->second);
        // df counts every occurrence, so a token appearing twice in one text adds 2.
        ++df[it->second];
      }
      for (std::size_t s : touched) {
        tf.push_back({s, scratch[s]});
        scratch[s] = 0;
      }
      touched.clear();
    }
    // tf_end is set for every candidate, even one without pairs, so each candidate's range starts
    // where the previous one ended.
    tf_end[i] = tf.size();
  }
  const double big_n = static_cast<double>(n);
  // If no text has any tokens avgdl is 0, but then no candidate has pairs and the division below
  // is never reached.
  const double avgdl = static_cast<double>(total_length) / big_n;
  std::vector<double> idf(slots);
  for (std::size_t s = 0; s < slots; ++s) {
    const double d = static_cast<double>(df[s]);
    // The argument equals (n + 1) / (d + 0.5), so it is always positive; with n = 4 and d = 1 the
    // idf is ln(10/3) ≈ 1.204.
    idf[s] = crmath::ln((big_n - d + 0.5) / (d + 0.5) + 1.0);
  }

  std::vector<double> bm25(n, 0.0);
  std::vector<double> cos(n, 0.0);
  // The query's own sum of squares is the same for every candidate of its length.
  const double query_sa = cosine_sums(query_embedding, query_embedding).sb;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t first = i == 0 ? 0 : tf_end[i - 1];
    if (first != tf_end[i]) {
      // The candidate's pairs are spread back into scratch so each query slot is looked up in
      // constant time.
      for (std::size_t k = first; k < tf_end[i]; ++k) scratch[tf[k].slot] = tf[k].count;
      double score = 0.0;
      const double length = static_cast<double>(dl[i]);
      // Summed over the query's tokens in order, repetitions included.
      for (std::size_t s : query_slots) {
        const std::uint64_t f = scratch[s];
        if (f == 0) continue;
        const double tfd = static_cast<double>(f);
        // The denominator exactly as the scoring is defined: ((dl*b)/avgdl + (1-b))*k1 + tf.
        const double denominator = ((length * kB) / avgdl + (1.0 - kB)) * kK1 + tfd;
        score += (tfd * (kK1 + 1.0)) / denominator * idf[s];
      }
      // Only the slots just set are cleared, restoring the all-zero scratch for the next
      // candidate.
      for (std::size_t k = first; k < tf_end[i]; ++k) scratch[tf[k].slot] = 0;
      bm25[i] = score;
    }
    const std::span<const float> e = candidates[i].embedding;
    // A candidate with no embedding or one of another length keeps a cosine of 0.
    if (!e.empty() && e.size() == query_embedding.size()) {
      const CosineSums sums = cosine_sums(query_embedding, e);
      cos[i] = cosine_of(sums.dot, query_sa, sums.sb);
    }
  }

  // NaN scores take the last ranks; equal scores share one rank.
  const std::vector<std::size_t> bm25_rank = competition_ranks(bm25);
  const std::vector<std::size_t> cos_rank = competition_ranks(cos);
  std::vector<double> fused(n);
  std::vector<double> weights(n, 1.0);
  for (std::size_t i = 0; i < n; ++i) {
    double c = cos[i];  // clamped to [0, 1]; a NaN stays NaN
    if (c < 0.0) c = 0.0;
    if (c > 1.0) c = 1.0;
    // For c in [0, 1] the two weights always sum to 0.9; c = 0.8 gives w_cos 0.54 and w_bm25 0.36.
    const double w_bm25 = (1.0 - c) * kFusionBase + kFusionBase;
    const double w_cos = c * kFusionBase + kFusionBase;
    if (apply_source_weights) weights[i] = weight_of(candidates[i].source);
    // Example: cosine rank 1, BM25 rank 3 and c = 0.8 give 0.54/61 + 0.36/63 ≈ 0.01457, before any
    // provenance weight.
    fused[i] = (w_cos * (1.0 / (static_cast<double>(cos_rank[i]) + kRrfK)) +
                w_bm25 * (1.0 / (static_cast<double>(bm25_rank[i]) + kRrfK))) *
               weights[i];
  }

  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Score, then id, then input index: a total order, so the chosen top results do not depend on
  // the sort's internals.
  const auto before = [&](std::size_t a, std::size_t b) {
    if (higher_score(fused[a], fused[b])) return true;
    if (higher_score(fused[b], fused[a])) return false;
    if (candidates[a].id != candidates[b].id) return candidates[a].id < candidates[b].id;
    return a < b;  // repeated ids keep their input order
  };
  const std::size_t keep = std::min(top_k, n);
  // Only the first keep positions are sorted; the rest are left in unspecified order and dropped.
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep), order.end(), before);

  std::vector<RerankResult> out;
  out.reserve(keep);
  for (std::size_t k = 0; k < keep; ++k) {
    const std::size_t i = order[k];
    RerankResult& r = out.emplace_back();
    r.id = candidates[i].id;
    r.text = candidates[i].text;
    r.score = fused[i];
    r.bm25_score = bm25[i];
    r.cosine_score = cos[i];
    r.timestamp = candidates[i].timestamp;
    // With source weights off every weight is exactly 1.0, so source_weight stays unset; a User
    // source, weighing 1.0, leaves it unset too.
    if (std::fabs(weights[i] - 1.0) >= std::numeric_limits<double>::epsilon()) r.source_weight = weights[i];
  }
  return out;
}

Result<std::string> rerank(std::string_view query, const std::vector<float>& query_embedding,
                           std::string_view candidates_json, std::uint64_t top_k) {
  return rerank_with_config(query, query_embedding, candidates_json, top_k, false);
}

Result<std::string> rerank_with_config(std::string_view query, const std::vector<float>& query_embedding,
                                       std::string_view candidates_json, std::uint64_t top_k,
                                       bool apply_source_weights) {
  auto candidates = json::read<std::vector<Candidate>>(candidates_json);
  if (!candidates) return fail(ErrorKind::Parse, candidates.error().to_string());
  // top_k is clamped in 64 bits before narrowing to size_t.
  const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(top_k, candidates->size()));
  return json::write(rank(query, query_embedding, *candidates, k, apply_source_weights));
}

// A name the lenient parse does not recognise counts as user-inferred and weighs 0.95.
double source_weight(std::string_view source) { return weight_of(memory_types::parse_source_lenient(source)); }

double legacy_claim_fallback_weight() { return kLegacyFallbackWeight; }

}  // namespace vc::reranker
