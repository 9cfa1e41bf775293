#include "measure/seed_check.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace calicenter::measure::detail {

namespace {

// This many rays, in a band around the seed's radius as wide as the
// refinement's own first search (RefineOptions::band and minBand), so that
// nothing the refinement could find is missed.
constexpr double kProbeRays = 32.0;
// The refinement finds no circle whose edges cover less than
// RefineOptions::minCoverage of it; a seed whose rays meet an edge of one
// polarity on less than this share of the circle (where it lies in the
// frame) has none.
constexpr double kProbeShare = 0.25;
// The refinement rejects a circle whose edges scatter about it by more than
// max(kMaxScatter, kMaxRelativeScatter * radius) px RMS; a few coarse rays
// scatter more than its dense samples, so a seed is hopeless only beyond
// kScatterSlack times that.
constexpr double kScatterSlack = 2.0;
// Edge points of other things the rays cross (clutter, occluders) are left
// out of the scatter: those beyond this many times the median distance from
// the first fit, or kKeepFloor px, whichever is more.
constexpr double kKeepFactor = 2.5;
// Below this radius (px) the refinement costs little (0.3 ms at 5-12 px
// against 1-5 ms at 40-150), and 32 coarse rays across a disk of a few
// pixels tell too little: the accuracy lab's small circles lost 4 % of their
// proposals to the check. Such seeds go to the refinement unchecked.
constexpr double kCheckFromRadius = 16.0;
constexpr double kKeepFloor = 0.5;

}  // namespace

bool hopelessSeed(const GreyFrame& grey, const CircleMark& seed) {
    if (!(seed.radius >= kCheckFromRadius)) {
        return false;
    }
    const RefineOptions refine;
    const double inFrame = circleFractionInFrame(grey.frameSize, {seed.x, seed.y}, seed.radius);
    ScanRequest request;
    request.centre = {seed.x, seed.y};
    const double band = std::max(refine.minBand, refine.band * seed.radius);
    request.inner = std::max(1.0, seed.radius - band);
    request.outer = seed.radius + band;
    request.angleStep = 2.0 * kPi / kProbeRays;
    request.maxPerSign = 1;
    request.coarse = true;
    const EdgeScan scan = scanEdges(grey, request);
    // The strongest edge of each polarity per ray; the polarity most rays
    // have decides.
    std::vector<cv::Point2d> points[2];
    for (const EdgeCandidate& c : scan.candidates) {
        points[c.sign > 0].push_back(c.point);
    }
    const std::vector<cv::Point2d>& edge = points[0].size() > points[1].size() ? points[0] : points[1];
    if (static_cast<double>(edge.size()) < std::max(3.0, kProbeShare * kProbeRays * inFrame)) {
        return true;
    }
    const double needed = std::max(3.0, kProbeShare * kProbeRays * inFrame);
    cv::Point2d centre;
    double radius = 0.0;
    if (!taubinFit(edge, centre, radius)) {
        return true;
    }
    std::vector<double> residuals;
    for (const cv::Point2d& p : edge) {
        residuals.push_back(std::abs(distance(p, centre) - radius));
    }
    const double keep = std::max(kKeepFloor, kKeepFactor * medianOf(residuals));
    std::vector<cv::Point2d> onCircle;
    for (size_t i = 0; i < edge.size(); ++i) {
        if (residuals[i] <= keep) {
            onCircle.push_back(edge[i]);
        }
    }
    if (static_cast<double>(onCircle.size()) < needed || !taubinFit(onCircle, centre, radius)) {
        return true;
    }
    double sum = 0.0;
    for (const cv::Point2d& p : onCircle) {
        const double r = distance(p, centre) - radius;
        sum += r * r;
    }
    const double rms = std::sqrt(sum / onCircle.size());
    return !(rms <= kScatterSlack * std::max(kMaxScatter, kMaxRelativeScatter * radius));
}

}  // namespace calicenter::measure::detail
