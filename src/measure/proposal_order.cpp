#include "measure/proposal_order.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace calicenter::measure::detail {

namespace {

// A score's step on the grid; scores are 0..1, so the step fits an int.
int scoreStep(double score) { return static_cast<int>(std::floor(score / kScoreStep)); }

}  // namespace

bool proposedBefore(const CircleProposal& a, const CircleProposal& b) {
    // Larger first for the first three keys, so they are negated; the
    // coordinates last make any two distinct circles comparable.
    return std::make_tuple(-scoreStep(a.score), -a.refined.inliers, -a.score, a.refined.y, a.refined.x,
                           a.refined.radius) <
           std::make_tuple(-scoreStep(b.score), -b.refined.inliers, -b.score, b.refined.y, b.refined.x,
                           b.refined.radius);
}

void sortProposals(std::vector<CircleProposal>& proposals) {
    std::sort(proposals.begin(), proposals.end(), proposedBefore);
}

}  // namespace calicenter::measure::detail
