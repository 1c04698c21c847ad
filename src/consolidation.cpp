#include "consolidation.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <unordered_map>

#include "reranker.hpp"
#include "util/dot_kernel.hpp"

namespace vc::consolidation {

namespace {

// The threshold itself counts as a match; a NaN similarity or threshold never does.
bool is_near_duplicate(double similarity, double threshold) { return threshold <= similarity; }

// Whether `challenger` displaces `current` as the member to keep: a higher decay
// score, then a later created_at, then a longer text (UTF-8 bytes). A NaN score on
// either side keeps the current choice.
bool keeps_better(const ConsolidationCandidate& challenger, const ConsolidationCandidate& current) {
  if (std::isnan(challenger.decay_score) || std::isnan(current.decay_score)) return false;
  if (challenger.decay_score != current.decay_score) return challenger.decay_score > current.decay_score;
  if (challenger.created_at != current.created_at) return challenger.created_at > current.created_at;
  return challenger.text.size() > current.text.size();
}

// Candidates per block, and seeds per pass over a block (see cluster_candidates).
constexpr std::size_t kBlock = 192;
constexpr std::size_t kSeedChunk = 256;
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The facts' embeddings as the clustering sees them: each norm taken once, and the
// embeddings of the common length that the fast dot products may take (dot_kernel.hpp)
// copied into one aligned matrix.
class Embeddings {
 public:
  Embeddings(const std::vector<ConsolidationCandidate>& candidates, double threshold, ClusterStats& stats)
      : candidates_(candidates), threshold_(threshold), stats_(stats), norms_(candidates.size()),
        row_(candidates.size(), kNone) {
    const std::size_t n = candidates.size();
    for (std::size_t i = 0; i < n; ++i) norms_[i] = reranker::norm(candidates[i].embedding);
    // The common length: the most frequent nonzero one (the first of equals).
    std::unordered_map<std::size_t, std::size_t> count;
    std::size_t length = 0;
    std::size_t most = 0;
    for (const ConsolidationCandidate& c : candidates) {
      if (c.embedding.empty()) continue;
      const std::size_t k = ++count[c.embedding.size()];
      if (k > most) {
        most = k;
        length = c.embedding.size();
      }
    }
    // A vector of that length with a nonzero norm takes the fast path when the bound
    // covers it; every other pair is settled by the definition itself.
    std::size_t rows = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::vector<float>& e = candidates[i].embedding;
      if (!e.empty() && e.size() == length && norms_[i] > 0.0 && dot_kernel::fast_eligible(e)) row_[i] = rows++;
    }
    if (rows == 0) return;
    matrix_ = dot_kernel::RowMatrix(rows, length);
    for (std::size_t i = 0; i < n; ++i) {
      if (row_[i] != kNone) std::copy(candidates[i].embedding.begin(), candidates[i].embedding.end(), matrix_.row(row_[i]));
    }
    margin_ = dot_kernel::Margin::for_stride(matrix_.stride());
    // An eligible pair's cosine lies within [-1.001, 1.001]: a threshold beyond +-2
    // decides alike when clamped (and the margin's rounding argument needs |t| <= 2).
    clamped_ = std::clamp(threshold, -2.0, 2.0);
  }

  bool fast(std::size_t i) const { return row_[i] != kNone; }
  const float* row(std::size_t i) const { return matrix_.row(row_[i]); }
  std::size_t stride() const { return matrix_.stride(); }

  // Whether candidate i is a near-duplicate of seed s, both on the fast path, given
  // the fast dot product f of their embeddings.
  bool near_fast(std::size_t i, std::size_t s, float f) {
    ++stats_.compared;
    switch (dot_kernel::compare(f, norms_[i] * norms_[s], clamped_, margin_)) {
      case dot_kernel::Side::AtOrAbove: return true;
      case dot_kernel::Side::Below: return false;
      case dot_kernel::Side::Unsure: break;
    }
    ++stats_.rechecked;
    return is_near_duplicate(exact(i, s), threshold_);
  }

  // The same for a pair that is not on the fast path: the definition decides.
  bool near(std::size_t i, std::size_t s) {
    ++stats_.compared;
    return is_near_duplicate(exact(i, s), threshold_);
  }

 private:
  // The cosine of candidate i and seed s, bit for bit reranker::cosine: 0.0 for other
  // lengths, an empty embedding or a zero product of norms, without a dot product.
  double exact(std::size_t i, std::size_t s) const {
    const std::vector<float>& a = candidates_[i].embedding;
    const std::vector<float>& b = candidates_[s].embedding;
    if (a.size() != b.size() || a.empty() || norms_[i] * norms_[s] == 0.0) return 0.0;
    return reranker::cosine_of_norms(reranker::dot(a, b), norms_[i], norms_[s]);
  }

  const std::vector<ConsolidationCandidate>& candidates_;
  double threshold_;
  ClusterStats& stats_;
  std::vector<double> norms_;
  std::vector<std::size_t> row_;  // the matrix row of each candidate, or kNone
  dot_kernel::RowMatrix matrix_;
  dot_kernel::Margin margin_;
  double clamped_ = 0;
};

}  // namespace

// The clusters of the candidates, in opening order.
//
// Greedy clustering compares each candidate with the seed of every cluster opened before
// it until one matches: up to n(n-1)/2 cosines of d dimensions each, O(n^2 d) by design.
// The comparisons run in blocks: a block of candidates against every seed opened before
// the block, a chunk of seeds at a time, as one small matrix product of fast dot
// products (a candidate that has found its seed leaves the later chunks); then the
// block is settled in order, each candidate that found no earlier seed being compared
// with the seeds opened inside the block before it. Every decision is the one the exact
// cosine makes: the fast value decides only where its proven bound settles the
// comparison with the threshold, the exact ordered sums everywhere else.
std::vector<Cluster> cluster_candidates(const std::vector<ConsolidationCandidate>& candidates, double threshold,
                                        ClusterStats* stats) {
  ClusterStats local;
  ClusterStats& st = stats ? *stats : local;
  const std::size_t n = candidates.size();

  // members[k] lists the candidates of cluster k in joining order; its first is the seed.
  std::vector<std::vector<std::size_t>> members;
  std::vector<std::size_t> seeds;  // members[k].front()
  if (std::isnan(threshold)) {
    // Nothing is at least a NaN: every candidate opens its own cluster.
    for (std::size_t i = 0; i < n; ++i) members.push_back({i});
  } else {
    Embeddings emb(candidates, threshold, st);
    std::vector<std::size_t> joined;
    std::vector<std::size_t> active;
    std::vector<std::size_t> next;
    std::vector<const float*> a_rows;
    std::vector<const float*> b_rows;
    std::vector<std::size_t> a_col;  // the row of each active candidate in `out`, or kNone
    std::vector<std::size_t> b_col;  // the column of each seed of the chunk in `out`, or kNone
    std::vector<float> out;
    for (std::size_t i0 = 0; i0 < n; i0 += kBlock) {
      const std::size_t i1 = std::min(n, i0 + kBlock);
      joined.assign(i1 - i0, kNone);
      active.clear();
      for (std::size_t i = i0; i < i1; ++i) active.push_back(i);
      const std::size_t old = seeds.size();
      for (std::size_t k0 = 0; k0 < old && !active.empty(); k0 += kSeedChunk) {
        const std::size_t k1 = std::min(old, k0 + kSeedChunk);
        a_rows.clear();
        a_col.clear();
        for (const std::size_t i : active) {
          a_col.push_back(emb.fast(i) ? a_rows.size() : kNone);
          if (emb.fast(i)) a_rows.push_back(emb.row(i));
        }
        b_rows.clear();
        b_col.clear();
        for (std::size_t k = k0; k < k1; ++k) {
          b_col.push_back(emb.fast(seeds[k]) ? b_rows.size() : kNone);
          if (emb.fast(seeds[k])) b_rows.push_back(emb.row(seeds[k]));
        }
        out.resize(a_rows.size() * b_rows.size());
        dot_kernel::dots(a_rows.data(), a_rows.size(), b_rows.data(), b_rows.size(), emb.stride(), out.data());
        next.clear();
        for (std::size_t x = 0; x < active.size(); ++x) {
          const std::size_t i = active[x];
          std::size_t found = kNone;
          for (std::size_t k = k0; k < k1 && found == kNone; ++k) {
            const std::size_t s = seeds[k];
            const std::size_t col = b_col[k - k0];
            const bool match = a_col[x] != kNone && col != kNone
                                   ? emb.near_fast(i, s, out[a_col[x] * b_rows.size() + col])
                                   : emb.near(i, s);
            if (match) found = k;
          }
          if (found != kNone) {
            joined[i - i0] = found;
          } else {
            next.push_back(i);
          }
        }
        active.swap(next);
      }
      // Settle the block in order against the seeds it opens.
      for (std::size_t i = i0; i < i1; ++i) {
        std::size_t found = joined[i - i0];
        if (found == kNone && seeds.size() > old) {
          b_rows.clear();
          b_col.clear();
          for (std::size_t k = old; k < seeds.size(); ++k) {
            b_col.push_back(emb.fast(seeds[k]) ? b_rows.size() : kNone);
            if (emb.fast(seeds[k])) b_rows.push_back(emb.row(seeds[k]));
          }
          const float* a_row = emb.fast(i) ? emb.row(i) : nullptr;
          out.resize(b_rows.size());
          if (a_row) dot_kernel::dots(&a_row, 1, b_rows.data(), b_rows.size(), emb.stride(), out.data());
          for (std::size_t k = old; k < seeds.size() && found == kNone; ++k) {
            const std::size_t col = b_col[k - old];
            const bool match = a_row && col != kNone ? emb.near_fast(i, seeds[k], out[col]) : emb.near(i, seeds[k]);
            if (match) found = k;
          }
        }
        if (found == kNone) {
          members.push_back({i});
          seeds.push_back(i);
        } else {
          members[found].push_back(i);
        }
      }
    }
  }

  std::vector<Cluster> clusters;
  clusters.reserve(members.size());
  for (const std::vector<std::size_t>& group : members) {
    std::size_t keep = group.front();
    for (std::size_t k = 1; k < group.size(); ++k) {
      if (keeps_better(candidates[group[k]], candidates[keep])) keep = group[k];
    }
    Cluster c;
    c.representative = candidates[keep].id;
    for (const std::size_t m : group) {
      // A repeated id is never listed as a duplicate of itself.
      if (candidates[m].id != c.representative) c.duplicates.push_back(candidates[m].id);
    }
    clusters.push_back(std::move(c));
  }
  return clusters;
}

Result<std::optional<std::string>> find_near_duplicate(const std::vector<float>& new_embedding,
                                                       std::string_view existing_json, double threshold) {
  auto existing = json::read<std::vector<ExistingFactEntry>>(existing_json);
  if (!existing) return fail_value("Invalid JSON: " + existing.error().to_string());
  for (ExistingFactEntry& entry : *existing) {
    if (is_near_duplicate(reranker::cosine(new_embedding, entry.embedding), threshold)) {
      return std::optional<std::string>(std::move(entry.id));
    }
  }
  return std::optional<std::string>();
}

Result<std::optional<std::string>> find_best_near_duplicate(std::string_view new_embedding_json,
                                                            std::string_view existing_json, double threshold) {
  auto new_embedding = json::read<std::vector<float>>(new_embedding_json);
  if (!new_embedding) return fail_value("Invalid new_embedding JSON: " + new_embedding.error().to_string());
  auto existing = json::read<std::vector<ExistingFactEntry>>(existing_json);
  if (!existing) return fail_value("Invalid existing JSON: " + existing.error().to_string());
  const ExistingFactEntry* best = nullptr;
  double best_similarity = 0;
  for (const ExistingFactEntry& entry : *existing) {
    const double similarity = reranker::cosine(*new_embedding, entry.embedding);
    if (!is_near_duplicate(similarity, threshold)) continue;
    if (best == nullptr || similarity > best_similarity) {
      best = &entry;
      best_similarity = similarity;
    }
  }
  if (best == nullptr) return std::optional<std::string>();
  return std::optional<std::string>(json::write(BestMatch{best->id, best_similarity}));
}

Result<std::string> cluster_facts(std::string_view candidates_json, double threshold) {
  auto candidates = json::read<std::vector<ConsolidationCandidate>>(candidates_json);
  if (!candidates) return fail_value("Invalid candidates JSON: " + candidates.error().to_string());
  return json::write(cluster_candidates(*candidates, threshold));
}

bool should_supersede(double new_importance, double existing_importance) {
  return new_importance >= existing_importance;  // false when either is NaN
}

}  // namespace vc::consolidation
