#pragma once

// The pieces of the frame's edge chains that each follow one circle, or as a
// whole one ellipse: what arcCandidates groups into circles.

#include "measure/arc_proposals.h"
#include "measure/measure_detail.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace calicenter::measure::detail {

// The shortest piece of a chain fitted on its own: a third of the smallest
// circle proposed (5 px radius), and enough pixels that their rounding to
// the grid averages out of the fit.
inline constexpr int kMinPiece = 10;
// A piece whose circle is this many times the largest radius asked for is a
// line (or a curve too slight to propose anything): it is not cut further.
inline constexpr double kStraightFactor = 2.0;
// Pixel steps of an 8-connected chain are 1 or sqrt(2) px long; along a
// curve they average about this.
inline constexpr double kMeanChainStep = 1.1;
// The outline's coverage is counted in bins of about this arc length (px),
// within these counts: fewer bins than pixels, so that the rounding of
// Canny's pixels leaves none of a closed outline empty.
inline constexpr double kCoverageBinArc = 1.5;
inline constexpr int kMinCoverageBins = 16;
inline constexpr int kMaxCoverageBins = 360;

// A run of a chain's pixels that follows one circle, or one ellipse.
struct ArcPiece {
    int begin = 0, end = 0;  // into EdgeChains::points
    cv::Point2d centre;
    double radius = 0.0;
    double rms = 0.0;
    bool elliptic = false;
    cv::RotatedRect ellipse;
    double turn = 0.0;  // elliptic: the share of the turn about its centre its pixels cover
    int size() const { return end - begin; }
};

// The scatter a circle's edges may have about it (see kMaxScatter).
inline double scatterAllowed(double radius) { return std::max(kMaxScatter, kMaxRelativeScatter * radius); }

// Kasa's algebraic circle through points, about their mean for the
// conditioning; false where they lie on a line.
bool kasaCircle(const cv::Point* points, int n, cv::Point2d& centre, double& radius);

// Share of the turn about centre that the points (those within tolerance of
// reach(angle)) cover, in bins of about kCoverageBinArc along an outline of
// the radius.
template <typename Residual>
double turnCovered(const std::vector<const cv::Point*>& runs, const std::vector<int>& lengths, cv::Point2d centre,
                   double radius, double tolerance, Residual residual) {
    const int bins = std::clamp(static_cast<int>(2.0 * kPi * radius / kCoverageBinArc), kMinCoverageBins, kMaxCoverageBins);
    std::vector<unsigned char> hit(bins, 0);
    for (size_t r = 0; r < runs.size(); ++r) {
        for (int i = 0; i < lengths[r]; ++i) {
            const cv::Point2d p(runs[r][i]);
            if (std::abs(residual(p)) > tolerance) {
                continue;
            }
            const double angle = std::atan2(p.y - centre.y, p.x - centre.x) + kPi;
            hit[std::min(bins - 1, static_cast<int>(angle / (2.0 * kPi) * bins))] = 1;
        }
    }
    return std::count(hit.begin(), hit.end(), 1) / double(bins);
}

// Every chain's pieces, over OpenCV's threads, in the chains' order.
std::vector<ArcPiece> arcPieces(const EdgeChains& chains, const ArcSearch& search);

}  // namespace calicenter::measure::detail
