// Session segmentation: a time-ordered list of conversation turns is cut into
// sessions wherever the pause since the previous turn is too long or a turn's
// embedding drifts away from the running centroid of the current session.
//
// The running centroid is the unit-scaled sum of the session's embeddings, in double
// precision, over the common prefix when lengths differ.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "util/error.hpp"

namespace vc::session_segmentation {

// The sessions of turns 0 .. timestamps.size() - 1, each a run of consecutive
// turn indices. A missing time on either side of a pause never splits; a turn
// splits when the pause exceeds gap_seconds or when the dot product of its
// embedding with the session's centroid (the unit-scaled sum of the session's
// embeddings, compared over their common prefix) falls below sim_threshold.
// Embeddings stay in double precision and are not rescaled. Fails when
// `embeddings` has fewer entries than `timestamps`; extra embeddings are ignored.
Result<std::vector<std::vector<std::int64_t>>> segment_sessions(const std::vector<std::optional<double>>& timestamps,
                                                                const std::vector<std::vector<double>>& embeddings,
                                                                double gap_seconds, double sim_threshold);

}  // namespace vc::session_segmentation
