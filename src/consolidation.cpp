#include "consolidation.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "reranker.hpp"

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

// The clusters of the candidates, in opening order.
//
// Greedy clustering compares each candidate with the seed of every cluster opened before
// it until one matches: up to n(n-1)/2 cosines of d dimensions each, O(n^2 d) by design.
// Each fact's norm is therefore taken once, and a candidate's dot products with the
// seeds run four at a time (four independent sums side by side, each in index order);
// the similarities and so the clusters are bit for bit those of reranker::cosine.
std::vector<Cluster> cluster(const std::vector<ConsolidationCandidate>& candidates, double threshold) {
  const std::size_t n = candidates.size();
  std::vector<double> norms(n);
  for (std::size_t i = 0; i < n; ++i) norms[i] = reranker::norm(candidates[i].embedding);

  // members[k] lists the candidates of cluster k in joining order; its first is the seed.
  std::vector<std::vector<std::size_t>> members;
  std::vector<std::size_t> seeds;  // members[k].front()
  for (std::size_t i = 0; i < n; ++i) {
    const std::span<const float> e = candidates[i].embedding;
    // A seed of another length (or an empty embedding) has cosine 0.0 with this candidate.
    const auto similarity = [&](std::size_t seed, double dot) {
      const std::size_t length = candidates[seed].embedding.size();
      if (length != e.size() || length == 0) return 0.0;
      return reranker::cosine_of_norms(dot, norms[i], norms[seed]);
    };
    std::size_t joined = seeds.size();
    for (std::size_t k = 0; k < seeds.size() && joined == seeds.size(); k += 4) {
      const std::size_t count = std::min<std::size_t>(4, seeds.size() - k);
      std::array<const float*, 4> others{};
      for (std::size_t j = 0; j < 4; ++j) {
        const std::vector<float>& other = candidates[seeds[k + std::min(j, count - 1)]].embedding;
        others[j] = other.size() == e.size() ? other.data() : e.data();  // a stand-in, never used
      }
      std::array<double, 4> dots{};
      reranker::dot4(e, others, dots);
      for (std::size_t j = 0; j < count; ++j) {
        if (is_near_duplicate(similarity(seeds[k + j], dots[j]), threshold)) {
          joined = k + j;
          break;
        }
      }
    }
    if (joined == seeds.size()) {
      members.push_back({i});
      seeds.push_back(i);
    } else {
      members[joined].push_back(i);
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

}  // namespace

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
  return json::write(cluster(*candidates, threshold));
}

bool should_supersede(double new_importance, double existing_importance) {
  return new_importance >= existing_importance;  // false when either is NaN
}

}  // namespace vc::consolidation
