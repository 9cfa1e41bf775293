#include "measure/measure_detail.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMaxCount = 100;
constexpr int kCandidatesPerCircle = 4;  // proposals refined per circle asked for

// Hough voting wants 8 bits; frames of other depths are stretched to them.
cv::Mat eightBit(const cv::Mat& grey) {
    double lo = 0.0, hi = 0.0;
    cv::minMaxLoc(grey, &lo, &hi);
    cv::Mat out;
    if (lo >= 0.0 && hi <= 255.0) {
        grey.convertTo(out, CV_8U);
    } else if (hi > lo) {
        grey.convertTo(out, CV_8U, 255.0 / (hi - lo), -lo * 255.0 / (hi - lo));
    } else {
        out = cv::Mat::zeros(grey.size(), CV_8U);
    }
    return out;
}

bool sameCircle(const CircleMeasurement& a, const CircleMeasurement& b) {
    const double tolerance = std::max(2.0, 0.1 * std::max(a.radius, b.radius));
    return std::hypot(a.x - b.x, a.y - b.y) < tolerance && std::abs(a.radius - b.radius) < tolerance;
}

}  // namespace

std::vector<CircleProposal> findCircles(const cv::Mat& frame, const FindOptions& options) {
    using namespace measure_detail;
    std::vector<CircleProposal> found;
    if (!frameProblem(frame).empty() || options.maxCount <= 0 || !std::isfinite(options.minRadius) ||
        !std::isfinite(options.maxRadius)) {
        return found;
    }
    const int shorter = std::min(frame.cols, frame.rows);
    const double minRadius = std::max(options.minRadius, 2.0);
    const double maxRadius = options.maxRadius > 0.0 ? std::min(options.maxRadius, double(shorter)) : shorter / 2.0;
    if (!(maxRadius >= minRadius)) {
        return found;
    }
    const GreyFrame grey = greyRegion(frame, cv::Rect(cv::Point(0, 0), frame.size()));
    const int wanted = std::min(options.maxCount, kMaxCount);

    // Gradient-based voting proposes; each proposal is then refined and
    // scored by the edges that support it, so a weak vote costs only time.
    std::vector<cv::Vec4f> votes;
    cv::HoughCircles(eightBit(grey.pixels), votes, cv::HOUGH_GRADIENT_ALT, 1.5, std::max(2.0, minRadius / 2.0),
                     250.0, 0.6, static_cast<int>(std::floor(minRadius)), static_cast<int>(std::ceil(maxRadius)));
    if (static_cast<int>(votes.size()) > wanted * kCandidatesPerCircle) {
        votes.resize(static_cast<size_t>(wanted) * kCandidatesPerCircle);
    }
    for (const cv::Vec4f& vote : votes) {
        CircleProposal proposal;
        proposal.circle = {vote[0], vote[1], vote[2]};
        proposal.refined = refineOnGrey(grey, proposal.circle, RefineOptions{});
        if (!proposal.refined.found) {
            continue;
        }
        proposal.score = proposal.refined.coverage;
        auto twin = std::find_if(found.begin(), found.end(),
                                 [&](const CircleProposal& p) { return sameCircle(p.refined, proposal.refined); });
        if (twin == found.end()) {
            found.push_back(std::move(proposal));
        } else if (proposal.score > twin->score) {
            *twin = std::move(proposal);
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const CircleProposal& a, const CircleProposal& b) { return a.score > b.score; });
    if (static_cast<int>(found.size()) > wanted) {
        found.resize(wanted);
    }
    return found;
}
