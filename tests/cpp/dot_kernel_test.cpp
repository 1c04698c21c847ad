#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "consolidation.hpp"
#include "reranker.hpp"
#include "util/dot_kernel.hpp"

using namespace vc;

namespace {

std::vector<dot_kernel::Unit> units() {
  std::vector<dot_kernel::Unit> out;
  for (const auto u : {dot_kernel::Unit::Baseline, dot_kernel::Unit::Avx2, dot_kernel::Unit::Avx512}) {
    if (dot_kernel::available(u)) out.push_back(u);
  }
  return out;
}

// Vectors of one length whose fast dot products stress the bound: wide exponent
// ranges, heavy cancellation, magnitudes at the edges the bound is proven for, and
// products below the single-precision normal range.
std::vector<std::vector<float>> hard_vectors(std::size_t count, std::size_t length, std::mt19937_64& rng) {
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-20, 20);
  std::vector<std::vector<float>> out;
  const std::vector<float> base = [&] {
    std::vector<float> v(length);
    for (float& x : v) x = gauss(rng);
    return v;
  }();
  for (std::size_t k = 0; k < count; ++k) {
    std::vector<float> v(length);
    const int kind = static_cast<int>(k % 6);
    for (std::size_t i = 0; i < length; ++i) {
      const float g = gauss(rng);
      switch (kind) {
        case 0: v[i] = g; break;
        case 1: v[i] = std::ldexp(g, exponent(rng)); break;                      // wide exponents
        case 2: v[i] = base[i] * 1e6f + (i % 2 ? 1.0f : -1.0f) * g; break;          // near-copies of one big vector
        case 3: v[i] = (i % 2 ? 1.0f : -1.0f) * base[i] * 3e5f + g; break;        // cancels against kind 2
        case 4: v[i] = std::ldexp(g, -75); break;                                 // products below 2^-126
        default: v[i] = i % 7 == 0 ? dot_kernel::kMaxMagnitude * (g < 0 ? -1.0f : 1.0f) : g; break;
      }
    }
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace

// Every fast dot product, on every unit the processor has, lies within the margin of the
// cosine's own ordered sum; and a block's entries are those of one-by-one calls (the edge
// tiles repeat rows without moving any result).
TEST(DotKernel, WithinTheBoundOnEveryUnit) {
  std::mt19937_64 rng(19);
  for (const std::size_t length : {std::size_t{1}, std::size_t{15}, std::size_t{17}, std::size_t{100}, std::size_t{640},
                                   std::size_t{1000}}) {
    const std::vector<std::vector<float>> vs = hard_vectors(13, length, rng);
    dot_kernel::RowMatrix rows(vs.size(), length);
    std::vector<const float*> ptr;
    for (std::size_t i = 0; i < vs.size(); ++i) {
      ASSERT_TRUE(dot_kernel::fast_eligible(vs[i]));
      std::copy(vs[i].begin(), vs[i].end(), rows.row(i));
      ptr.push_back(rows.row(i));
    }
    const dot_kernel::Margin m = dot_kernel::Margin::for_stride(rows.stride());
    for (const dot_kernel::Unit u : units()) {
      // 5 rows against 13: partial tiles at both edges for every block shape.
      std::vector<float> out(5 * vs.size());
      dot_kernel::dots_on(u, ptr.data(), 5, ptr.data(), vs.size(), rows.stride(), out.data());
      for (std::size_t i = 0; i < 5; ++i) {
        for (std::size_t j = 0; j < vs.size(); ++j) {
          const float f = out[i * vs.size() + j];
          float single = 0;
          dot_kernel::dots_on(u, &ptr[i], 1, &ptr[j], 1, rows.stride(), &single);
          EXPECT_EQ(std::bit_cast<std::uint32_t>(f), std::bit_cast<std::uint32_t>(single));
          const double d = reranker::dot(vs[i], vs[j]);
          const double denominator = reranker::norm(vs[i]) * reranker::norm(vs[j]);
          const long double error = std::fabs(static_cast<long double>(f) - static_cast<long double>(d));
          EXPECT_LE(error, static_cast<long double>(m.rel * denominator + m.abs))
              << dot_kernel::name(u) << " length " << length << " pair " << i << "," << j;
        }
      }
    }
  }
}

TEST(DotKernel, Eligibility) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(dot_kernel::fast_eligible(std::vector<float>{}));
  EXPECT_TRUE(dot_kernel::fast_eligible(std::vector<float>{dot_kernel::kMaxMagnitude, -dot_kernel::kMaxMagnitude, 0.0f}));
  EXPECT_FALSE(dot_kernel::fast_eligible(std::vector<float>{std::nextafter(dot_kernel::kMaxMagnitude, inf)}));
  EXPECT_FALSE(dot_kernel::fast_eligible(std::vector<float>{1.0f, inf}));
  EXPECT_FALSE(dot_kernel::fast_eligible(std::vector<float>{nan, 1.0f}));
  EXPECT_FALSE(dot_kernel::fast_eligible(std::vector<float>(dot_kernel::kMaxStride + 1, 1.0f)));
}

namespace {

// Greedy clustering straight from the definition: every comparison an exact cosine.
std::vector<consolidation::Cluster> exact_clusters(const std::vector<consolidation::ConsolidationCandidate>& cands,
                                                   double threshold) {
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < cands.size(); ++i) {
    bool joined = false;
    for (auto& g : groups) {
      if (threshold <= reranker::cosine(cands[i].embedding, cands[g.front()].embedding)) {
        g.push_back(i);
        joined = true;
        break;
      }
    }
    if (!joined) groups.push_back({i});
  }
  std::vector<consolidation::Cluster> out;
  for (const auto& g : groups) {
    consolidation::Cluster c;
    c.representative = cands[g.front()].id;  // equal scores: the first member stays
    for (std::size_t k = 1; k < g.size(); ++k) c.duplicates.push_back(cands[g[k]].id);
    out.push_back(std::move(c));
  }
  return out;
}

void expect_same(const std::vector<consolidation::Cluster>& got, const std::vector<consolidation::Cluster>& want,
                 double threshold) {
  ASSERT_EQ(got.size(), want.size()) << threshold;
  for (std::size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(got[k].representative, want[k].representative) << threshold;
    EXPECT_EQ(got[k].duplicates, want[k].duplicates) << threshold;
  }
}

}  // namespace

// Seven hundred facts (several blocks, more seeds than one chunk): groups of near-copies,
// unrelated facts, other lengths, empty, zero, infinite, NaN, huge and tiny embeddings.
// The thresholds are similarities the clustering compares and the doubles either side,
// so only the exact recheck can get them right.
TEST(Clustering, SameAsTheExactDefinition) {
  std::mt19937_64 rng(7);
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  const std::size_t length = 100;
  std::vector<std::vector<float>> topics(60, std::vector<float>(length));
  for (auto& t : topics) {
    for (float& x : t) x = gauss(rng);
  }
  std::vector<consolidation::ConsolidationCandidate> cands;
  for (std::size_t i = 0; i < 700; ++i) {
    std::vector<float> e(length);
    const auto& topic = topics[rng() % topics.size()];
    for (std::size_t d = 0; d < length; ++d) e[d] = topic[d] + 0.3f * gauss(rng);
    switch (i % 50) {
      case 3: e.resize(length - 1); break;
      case 5: e.clear(); break;
      case 7: std::fill(e.begin(), e.end(), 0.0f); break;
      case 11: e[4] = std::numeric_limits<float>::infinity(); break;
      case 13: e[9] = std::numeric_limits<float>::quiet_NaN(); break;
      case 17: for (float& x : e) x *= 1e30f; break;   // beyond the fast path's range
      case 19: for (float& x : e) x *= 1e-30f; break;  // products underflow in single precision
      default: break;
    }
    consolidation::ConsolidationCandidate c;
    c.id = "f" + std::to_string(i);
    c.embedding = std::move(e);
    c.decay_score = 0.5;
    cands.push_back(std::move(c));
  }
  // Similarities the greedy pass compares at 0.8, taken from the exact definition.
  std::vector<double> sims;
  {
    std::vector<std::size_t> seeds;
    for (std::size_t i = 0; i < cands.size(); ++i) {
      bool joined = false;
      for (const std::size_t s : seeds) {
        const double c = reranker::cosine(cands[i].embedding, cands[s].embedding);
        if (c > 0.5 && c < 0.99 && sims.size() < 4000) sims.push_back(c);
        if (0.8 <= c) {
          joined = true;
          break;
        }
      }
      if (!joined) seeds.push_back(i);
    }
  }
  ASSERT_GT(sims.size(), 50u);
  std::vector<double> thresholds = {0.8, 0.0, -0.0, -1.0, 1.0, 3.0, -3.0, std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
  for (std::size_t k = 0; k < sims.size(); k += sims.size() / 8) {
    thresholds.push_back(std::nextafter(sims[k], -2.0));
    thresholds.push_back(sims[k]);
    thresholds.push_back(std::nextafter(sims[k], 2.0));
  }
  std::size_t rechecked = 0;
  for (const double t : thresholds) {
    consolidation::ClusterStats stats;
    const auto got = consolidation::cluster_candidates(cands, t, &stats);
    expect_same(got, exact_clusters(cands, t), t);
    rechecked += stats.rechecked;
    EXPECT_LE(stats.rechecked, stats.compared);
  }
  EXPECT_GT(rechecked, 0u);  // the thresholds on compared similarities reach the recheck
}

// The fast path settles almost every comparison of unrelated facts.
TEST(Clustering, RandomFactsRarelyNeedTheRecheck) {
  std::mt19937_64 rng(3);
  std::normal_distribution<float> gauss(0.0f, 0.04f);
  std::vector<consolidation::ConsolidationCandidate> cands(300);
  for (std::size_t i = 0; i < cands.size(); ++i) {
    cands[i].id = "f" + std::to_string(i);
    cands[i].embedding.resize(640);
    for (float& x : cands[i].embedding) x = gauss(rng);
  }
  consolidation::ClusterStats stats;
  expect_same(consolidation::cluster_candidates(cands, 0.9, &stats), exact_clusters(cands, 0.9), 0.9);
  EXPECT_EQ(stats.compared, 300u * 299u / 2u);
  EXPECT_EQ(stats.rechecked, 0u);
}
