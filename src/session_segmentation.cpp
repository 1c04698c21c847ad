#include "session_segmentation.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>

namespace vc::session_segmentation {

namespace {

// Vectors whose norm is below this are left unscaled (a zero sum stays zero).
constexpr double kMinNorm = 1e-9;

// The unit scaling of v into `out` (same length): every element times 1/|v|,
// the norm summed in index order; v itself when its norm is below kMinNorm.
void unit_scale(std::span<const double> v, std::vector<double>& out) {
  double sum = 0.0;
  for (const double x : v) sum += x * x;
  const double norm = std::sqrt(sum);
  out.assign(v.begin(), v.end());
  if (norm < kMinNorm) return;
  const double inv = 1.0 / norm;
  for (double& x : out) x *= inv;
}

// Dot product over the common prefix, in index order, starting from zero.
double prefix_dot(std::span<const double> a, std::span<const double> b) {
  const std::size_t n = std::min(a.size(), b.size());
  double dot = 0.0;
  for (std::size_t i = 0; i < n; ++i) dot += a[i] * b[i];
  return dot;
}

}  // namespace

Result<std::vector<std::vector<std::int64_t>>> segment_sessions(const std::vector<std::optional<double>>& timestamps,
                                                                const std::vector<std::vector<double>>& embeddings,
                                                                double gap_seconds, double sim_threshold) {
  const std::size_t turns = timestamps.size();
  if (embeddings.size() < turns) {
    return fail(ErrorKind::InvalidInput, "embeddings has " + std::to_string(embeddings.size()) +
                                             " entries but timestamps has " + std::to_string(turns));
  }
  std::vector<std::vector<std::int64_t>> sessions;
  if (turns == 0) return sessions;

  sessions.push_back({0});
  std::vector<double> sum = embeddings[0];
  std::vector<double> centroid;
  unit_scale(sum, centroid);
  for (std::size_t e = 1; e < turns; ++e) {
    const std::optional<double>& before = timestamps[e - 1];
    const std::optional<double>& now = timestamps[e];
    const double gap = before && now ? *now - *before : 0.0;
    const std::vector<double>& embedding = embeddings[e];
    const double similarity = prefix_dot(embedding, centroid);
    if (gap > gap_seconds || similarity < sim_threshold) {
      sessions.push_back({static_cast<std::int64_t>(e)});
      sum = embedding;
    } else {
      sessions.back().push_back(static_cast<std::int64_t>(e));
      const std::size_t n = std::min(embedding.size(), sum.size());
      for (std::size_t i = 0; i < n; ++i) sum[i] += embedding[i];
    }
    unit_scale(sum, centroid);
  }
  return sessions;
}

}  // namespace vc::session_segmentation
