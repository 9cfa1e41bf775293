#pragma once

// The order findCircles reports its proposals in: best first, and a true
// ordering, so that the sort's answer does not depend on the order the
// proposals were found in (the stage that finds them runs over many
// threads).

#include "measure/circle_measure.h"

#include <vector>

namespace calicenter::measure::detail {

// Scores on one step of this grid count as alike; among them the circle with
// more edge samples behind it comes first. A grid, not "within 0.02 of each
// other": closeness is not transitive (0.50 ~ 0.515 ~ 0.53, yet 0.50 < 0.53),
// and a sort under an intransitive comparison may answer anything.
constexpr double kScoreStep = 0.02;

// a before b: the higher score step, then more inliers, then the higher
// score, then the circle further up, further left, smaller.
bool proposedBefore(const CircleProposal& a, const CircleProposal& b);

void sortProposals(std::vector<CircleProposal>& proposals);

}  // namespace calicenter::measure::detail
