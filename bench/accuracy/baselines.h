#pragma once

#include "measure/circle_measure.h"

#include <opencv2/core.hpp>

namespace measure = calicenter::measure;

// Stock OpenCV ways of finding a marked circle's centre, given the same mark
// as a hint, to measure the refinement against. Each works on the region
// around the mark (1.6 marked radii + 4 px either side of the marked centre,
// enough for a hand's mark 0.2 r off with a radius 15 % short), made 8-bit
// grey as a stock program would (cv::cvtColor, 16-bit scaled by 1/257):
// - Hough: cv::HoughCircles on the region smoothed by a 5 x 5 Gaussian
//   (sigma 1), radii within the marked radius +-30 %, the answer nearest the
//   marked centre. HOUGH_GRADIENT: dp 1, Canny 100, accumulator threshold
//   a quarter of the marked circumference (8 to 100), minDist the radius.
//   HOUGH_GRADIENT_ALT: dp 1.5, Canny 300, circularity 0.8 (OpenCV's
//   recommendation, a little more lenient).
// - Otsu: a cv::threshold with THRESH_OTSU of the region, foreground the
//   class the region's border mostly is not, the external contour that holds
//   the marked centre (the largest when none does), then cv::fitEllipse's
//   centre, cv::minEnclosingCircle's centre, or the contour's moments'
//   centroid.

enum class Baseline { HoughGradient, HoughGradientAlt, OtsuFitEllipse, OtsuMinEnclosingCircle, OtsuMoments };

inline constexpr Baseline kAllBaselines[] = {Baseline::HoughGradient, Baseline::HoughGradientAlt,
                                             Baseline::OtsuFitEllipse, Baseline::OtsuMinEnclosingCircle,
                                             Baseline::OtsuMoments};
inline constexpr int kBaselineCount = 5;

const char* baselineName(Baseline baseline);

struct BaselineResult {
    bool found = false;
    cv::Point2d centre;
};

BaselineResult runBaseline(Baseline baseline, const cv::Mat& frame, const measure::CircleMark& mark);
