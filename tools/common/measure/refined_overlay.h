#pragma once

#include "measure/circle_measure.h"

#include <opencv2/core.hpp>

namespace calicenter {

// A colour picture (8-bit BGR) of the frame, in colour when the frame is, with
// the mark (yellow), the refined circle and centre (green), the edge samples
// the fit kept (cyan) and rejected (red), a legend, and a magnified inset of
// the centre region with its pixel grid, so that a sub-pixel shift between
// the mark's centre and the refined one can be seen. Small frames are
// enlarged whole, pixel for pixel, so that the drawing stays legible. With the
// lens the refinement was given, the refined circle is drawn as the lens
// shows the ideal image's circle in the frame.
cv::Mat drawRefinedOverlay(const cv::Mat& frame, const measure::CircleMark& mark, const measure::CircleMeasurement& refined,
                           const measure::Lens* lens = nullptr);

}  // namespace calicenter
