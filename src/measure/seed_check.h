#pragma once

// A seed of findCircles that cannot become a circle, told on a few rays at a
// fraction of the refinement's cost.

#include "measure/circle_measure.h"
#include "measure/measure_detail.h"

namespace calicenter::measure::detail {

// Too few rays meet an edge of one polarity near the seed's radius, or those
// edges do not lie on one circle.
bool hopelessSeed(const GreyFrame& grey, const CircleMark& seed);

}  // namespace calicenter::measure::detail
