#pragma once

// Where findCircles' seeds come from when OpenCV's contrib module is built:
// Edge Drawing's circle detector. Without it (edgeDrawingBuilt() false) the
// seeds come from findCircles' own Hough vote.

#include "measure/circle_measure.h"

#include <opencv2/core.hpp>

#include <vector>

namespace calicenter::measure::detail {

bool edgeDrawingBuilt();

// Circles (and ellipses close enough to round that the refinement can
// measure them as circles) that Edge Drawing finds in an 8-bit grey picture,
// radii within [minRadius, maxRadius], in the order it found them. Empty
// where the module is not built.
std::vector<CircleMark> edgeDrawingSeeds(const cv::Mat& picture, double minRadius, double maxRadius);

}  // namespace calicenter::measure::detail
