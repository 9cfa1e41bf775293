#include "measure/eight_bit.h"
#include "measure/measure_detail.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace calicenter::measure {

namespace {

constexpr int kMaxCount = 100;
constexpr double kSameScore = 0.02;
constexpr int kCandidatesPerCircle = 4;  // proposals refined per circle asked for
constexpr int kFullScaleArea = 640 * 480;  // larger frames vote on a pyramid
constexpr double kQuietNoise = 1.5;        // grey levels of pixel noise the voting takes as it is
constexpr double kSmallRadius = 24.0;      // px; up to this, circles are voted for at full scale
constexpr double kSmallCanny = 150.0;      // the plain gradient method's upper edge threshold
constexpr double kSmallVotes = 12.0;       // its vote threshold where edges are sparse
constexpr int kTileSide = 256;             // px; the small-radius vote's tiles, without their margins
constexpr double kTextureMargin = 5.0;     // its threshold on texture, times the mean votes

// Hough voting wants 8-bit grey: an 8-bit frame made grey as the module
// makes it, a frame of another depth stretched to 8 bits.
cv::Mat eightBit(const cv::Mat& frame, const cv::Mat& grey) {
    if (frame.depth() == CV_8U) {
        cv::Mat out = frame;
        if (frame.channels() > 1) {
            cv::cvtColor(frame, out, frame.channels() == 3 ? cv::COLOR_BGR2GRAY : cv::COLOR_BGRA2GRAY);
        }
        return out;
    }
    // Grey levels that 8 bits hold already stay as they are, for the
    // voting's fixed edge thresholds.
    double lo = 0.0, hi = 0.0;
    cv::minMaxLoc(grey, &lo, &hi);
    if (lo >= 0.0 && hi <= 255.0) {
        cv::Mat out;
        grey.convertTo(out, CV_8U);
        return out;
    }
    return stretchToEightBit(grey);
}

// The plain gradient method measures a radius for every centre whose votes
// pass the threshold, each against every edge pixel, so on texture (edges
// everywhere) its cost grows with the square of the area. Each edge pixel
// votes along a segment as long as the radius range on both sides, so the
// mean votes per centre are the edge density times that length; a threshold
// well above the mean keeps the centres few on texture and stays at its
// floor where edges are sparse, as around real circles.
double smallVoteThreshold(const cv::Mat& picture, double minRadius, double maxRadius) {
    cv::Mat edges;
    cv::Canny(picture, edges, kSmallCanny / 2.0, kSmallCanny);
    const double density = cv::countNonZero(edges) / double(std::max(1, picture.cols * picture.rows));
    const double meanVotes = density * 2.0 * (maxRadius - minRadius + 1.0);
    return std::max(kSmallVotes, kTextureMargin * meanVotes);
}

// Circles voted for in a picture (the frame's pyramid level of the given
// factor), as marks in the frame's own coordinates, at most limit of them.
// Small circles need the plain gradient method (the other one misses them
// below about 8 px); larger ones get the method that leaves fewer false
// votes. The vote runs tile by tile: both methods compare the centres they
// keep with the edge pixels around, so a whole textured frame costs about
// the square of its area, a tile a bounded amount. Each tile sees a margin
// of the largest radius around its core and keeps the centres in its core;
// the strongest votes of all tiles are kept.
void vote(const cv::Mat& picture, int factor, double minRadius, double maxRadius, int limit,
          std::vector<CircleMark>& votes) {
    const bool small = maxRadius <= kSmallRadius;
    const double lowest = minRadius / factor, highest = maxRadius / factor;
    const int margin = static_cast<int>(std::ceil(highest)) + 2;
    // Margins much wider than the core would vote on most pixels many times.
    const int side = std::max(kTileSide, 4 * margin);
    std::vector<cv::Vec4f> found;
    for (int y0 = 0; y0 < picture.rows; y0 += side) {
        for (int x0 = 0; x0 < picture.cols; x0 += side) {
            const cv::Rect core(x0, y0, std::min(side, picture.cols - x0), std::min(side, picture.rows - y0));
            const cv::Rect seen = cv::Rect(core.x - margin, core.y - margin, core.width + 2 * margin,
                                           core.height + 2 * margin) &
                                  cv::Rect(cv::Point(0, 0), picture.size());
            const cv::Mat tile = picture(seen);
            std::vector<cv::Vec4f> inTile;
            cv::HoughCircles(tile, inTile, small ? cv::HOUGH_GRADIENT : cv::HOUGH_GRADIENT_ALT, small ? 1.0 : 1.5,
                             std::max(2.0, lowest / 2.0), small ? kSmallCanny : 250.0,
                             small ? smallVoteThreshold(tile, lowest, highest) : 0.6,
                             std::max(1, static_cast<int>(std::floor(lowest))), static_cast<int>(std::ceil(highest)));
            for (cv::Vec4f v : inTile) {
                v[0] += float(seen.x);
                v[1] += float(seen.y);
                if (core.contains(cv::Point(cvFloor(v[0]), cvFloor(v[1])))) {
                    found.push_back(v);
                }
            }
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const cv::Vec4f& a, const cv::Vec4f& b) { return a[3] > b[3]; });
    for (size_t i = 0; i < found.size() && static_cast<int>(i) < limit; ++i) {
        const cv::Vec4f& v = found[i];
        // pyrDown keeps every other pixel, so pixel i of a level lies on pixel i * factor.
        votes.push_back({v[0] * double(factor), v[1] * double(factor), v[2] * double(factor)});
    }
}

CircleMark markOf(const CircleMeasurement& m) { return {m.x, m.y, m.radius}; }

bool sameCircle(const CircleMark& a, const CircleMark& b) {
    const double tolerance = std::max(2.0, 0.1 * std::max(a.radius, b.radius));
    return detail::distance({a.x, a.y}, {b.x, b.y}) < tolerance && std::abs(a.radius - b.radius) < tolerance;
}

}  // namespace

std::vector<CircleProposal> findCircles(const cv::Mat& frame, const FindOptions& options) {
    using namespace detail;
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
    GreyFrame grey = greyRegion(frame, cv::Rect(cv::Point(0, 0), frame.size()));
    const int wanted = std::min(options.maxCount, kMaxCount);

    // Gradient-based voting proposes; one edge fit around each vote makes it
    // a proposal, the refinement measures it, and its edge support scores
    // it. A large frame votes for its larger circles on a pyramid, which
    // keeps the voting fast; small circles always at full scale.
    cv::Mat full = eightBit(frame, grey.pixels);
    if (grey.noise > kQuietNoise) {
        // Noise would make edges everywhere and the voting slow and blind.
        // (Into a new buffer: full may be the caller's frame.)
        cv::Mat smooth;
        cv::GaussianBlur(full, smooth, cv::Size(), std::min(2.0, 0.25 * grey.noise));
        full = smooth;
    }
    std::vector<CircleMark> votes;
    const bool large = frame.cols * frame.rows > kFullScaleArea;
    if (minRadius <= kSmallRadius) {
        vote(full, 1, minRadius, std::min(maxRadius, kSmallRadius), wanted * kCandidatesPerCircle, votes);
    }
    // Each range of radii (a factor of four, a tenth overlapping the next)
    // from its own pyramid level, where those circles have radii of 12 to 53
    // px: voting costs grow with the radii searched.
    cv::Mat picture = full;
    int factor = 1;
    for (double low = kSmallRadius; low < maxRadius; low *= 4.0) {
        const double high = std::min(maxRadius, low * 4.4);
        if (large && low > kSmallRadius / 2.0 && picture.cols >= 64 && picture.rows >= 64 && factor < 8) {
            cv::pyrDown(picture, picture);
            factor *= 2;
        }
        if (high >= minRadius && high > kSmallRadius) {
            vote(picture, factor, std::max(minRadius, low), high, wanted * kCandidatesPerCircle, votes);
        }
    }
    for (const CircleMark& seed : votes) {
        // Pyramid levels and the two methods vote for one circle more than
        // once; a circle refined already is not refined again.
        if (std::any_of(found.begin(), found.end(),
                        [&](const CircleProposal& p) { return sameCircle(markOf(p.refined), seed); })) {
            continue;
        }
        CircleProposal proposal;
        proposal.refined = refineOnGrey(grey, seed, RefineOptions{}, &proposal.circle);
        if (!proposal.refined.found) {
            continue;
        }
        // The proposal is the mark a caller sees and starts from, not the
        // raw vote, which is reported nowhere.
        proposal.refined.shift = distance({proposal.refined.x, proposal.refined.y},
                                          {proposal.circle.x, proposal.circle.y});
        // Edge support: the circumference covered, discounted by how loosely
        // the edges follow the circle.
        const double rms = proposal.refined.rms;
        proposal.score = proposal.refined.coverage / (1.0 + rms * rms);
        auto twin = std::find_if(found.begin(), found.end(),
                                 [&](const CircleProposal& p) { return sameCircle(markOf(p.refined), markOf(proposal.refined)); });
        if (twin == found.end()) {
            found.push_back(std::move(proposal));
        } else if (proposal.score > twin->score) {
            *twin = std::move(proposal);
        }
    }
    // Best first: the more of its circumference a circle's edges cover; among
    // circles covered alike, the one with more edge samples behind it.
    std::stable_sort(found.begin(), found.end(), [](const CircleProposal& a, const CircleProposal& b) {
        if (std::abs(a.score - b.score) > kSameScore) {
            return a.score > b.score;
        }
        return a.refined.inliers > b.refined.inliers;
    });
    if (static_cast<int>(found.size()) > wanted) {
        found.resize(wanted);
    }
    return found;
}

}  // namespace calicenter::measure
