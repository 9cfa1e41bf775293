#include "measure/arc_proposals.h"
#include "measure/eight_bit.h"
#include "measure/measure_detail.h"
#include "measure/proposal_order.h"
#include "measure/seed_check.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace calicenter::measure {

namespace {

using namespace detail;

constexpr int kMaxCount = 100;
constexpr int kCandidatesPerCircle = 4;  // seeds refined at most per circle asked for
constexpr double kQuietNoise = 1.5;        // grey levels of pixel noise the edges are found on as they are
// Edge pixels: Canny's thresholds on the Sobel gradient of the 8-bit
// picture. A circle's edge of the contrast the measuring is made for (100
// grey levels and more, blurred by up to 1.5 px, smoothed against noise by
// up to 2 px more) answers 130 and more; the lower threshold lets its chain
// run on where it fades (a light's ramp, a neighbouring step).
constexpr double kEdgeHigh = 100.0;
constexpr double kEdgeLow = 50.0;
constexpr int kSmoothStripeRows = 64;  // rows per stripe of the smoothing against noise
// Chains shorter than the smallest circle's third propose nothing.
constexpr int kMinChain = 10;

// The edges are found on 8-bit grey: an 8-bit frame made grey as the module
// makes it, a frame of another depth stretched to 8 bits. levelScale
// receives the factor from the grey's levels to the picture's, which the
// grey's noise is carried by: a 16-bit frame's noise of 500 levels is 2 of
// its 8-bit picture's.
cv::Mat eightBit(const cv::Mat& frame, const cv::Mat& grey, double& levelScale) {
    levelScale = 1.0;
    if (frame.depth() == CV_8U) {
        cv::Mat out = frame;
        if (frame.channels() > 1) {
            cv::cvtColor(frame, out, frame.channels() == 3 ? cv::COLOR_BGR2GRAY : cv::COLOR_BGRA2GRAY);
        }
        return out;
    }
    // Grey levels that 8 bits hold already stay as they are, for the
    // fixed edge thresholds. A float frame within [0, 1] holds
    // OpenCV's normalised levels (cv2 and imshow read float so): taken as
    // they are, every edge would be under a grey level and nothing found.
    double lo = 0.0, hi = 0.0;
    cv::minMaxLoc(grey, &lo, &hi);
    const bool normalised = (frame.depth() == CV_32F || frame.depth() == CV_64F) && lo >= 0.0 && hi <= 1.0;
    if (lo >= 0.0 && hi <= 255.0) {
        levelScale = normalised ? 255.0 : 1.0;
        cv::Mat out;
        grey.convertTo(out, CV_8U, levelScale);
        return out;
    }
    // The grey's values are finite, so its range is the one the stretch takes.
    levelScale = hi > lo ? 255.0 / (hi - lo) : 1.0;
    return stretchToEightBit(grey);
}

CircleMark markOf(const CircleMeasurement& m) { return {m.x, m.y, m.radius}; }

bool sameCircle(const CircleMark& a, const CircleMark& b) {
    const double tolerance = std::max(2.0, 0.1 * std::max(a.radius, b.radius));
    return detail::distance({a.x, a.y}, {b.x, b.y}) < tolerance && std::abs(a.radius - b.radius) < tolerance;
}

// A candidate as the refinement is asked to measure it.
struct Seed {
    CircleMark mark;
    RefineOptions options;
    bool elliptic = false;
};

// An ellipse's seed is its circle of radius sqrt(a b); the refinement's
// first band must reach both its axes, which the default band (30 % of the
// radius) does down to an axis ratio of about 0.6, and this much beyond
// them.
constexpr double kEllipseBandMargin = 0.1;
// The refinement takes bands below the whole radius; one this wide reaches
// the axes of an ellipse of axis ratio 0.3.
constexpr double kMaxEllipseBand = 0.9;

Seed seedOf(const ArcCandidate& candidate) {
    Seed seed;
    seed.mark = {candidate.centre.x, candidate.centre.y, candidate.radius};
    seed.elliptic = candidate.elliptic;
    if (candidate.elliptic) {
        const double a = std::max(candidate.ellipse.size.width, candidate.ellipse.size.height) / 2.0;
        const double b = std::min(candidate.ellipse.size.width, candidate.ellipse.size.height) / 2.0;
        const double reach = std::max(a / candidate.radius - 1.0, 1.0 - b / candidate.radius) + kEllipseBandMargin;
        seed.options.band = std::clamp(std::max(seed.options.band, reach), 0.0, kMaxEllipseBand);
    }
    return seed;
}

// A seed refined into a proposal: its first fit is the proposal a caller
// sees and starts from, the refinement measures it, and its edge support
// scores it.
CircleProposal proposalFrom(GreyFrame& grey, const Seed& seed) {
    CircleProposal proposal;
    proposal.refined = refineOnGrey(grey, seed.mark, seed.options, &proposal.circle);
    if (!proposal.refined.found) {
        return proposal;
    }
    // A dot is fitted whole, without a first edge fit: its proposal is the
    // seed the edges gave.
    if (proposal.refined.pixelsFitted > 0) {
        proposal.circle = seed.mark;
    }
    // The shift is measured from the proposal, not from the raw seed, which
    // is reported nowhere.
    proposal.refined.shift = distance({proposal.refined.x, proposal.refined.y}, {proposal.circle.x, proposal.circle.y});
    // Edge support: the circumference covered, discounted by how loosely
    // the edges follow the circle.
    proposal.score = edgeSupportScore(proposal.refined.coverage, proposal.refined.rms);
    return proposal;
}

}  // namespace

namespace detail {

void proposeCircles(const cv::Mat& frame, const GreyFrame& grey, const ArcSearch& search,
                    std::vector<ArcCandidate>& candidates) {
    candidates.clear();
    double levelScale = 1.0;
    cv::Mat picture = eightBit(frame, grey.pixels, levelScale);
    const double noise = grey.noise * levelScale;
    if (noise > kQuietNoise) {
        // Noise would make edges everywhere and break the circles' chains.
        // (Into a new buffer: the picture may be the caller's frame.)
        // Stripes over OpenCV's threads, each thread's run of stripes in one
        // call: filtered in place in the picture, rows see the rows around
        // them, so the smoothing does not depend on how the stripes are
        // shared out. OpenCV smooths a whole matrix in fixed point, which
        // rounds otherwise than the floating point it smooths part of one in:
        // a run of every stripe (one thread) is smoothed as two, and the
        // picture alike on one thread and many.
        cv::Mat smooth(picture.size(), CV_8UC1);
        const double sigma = std::min(2.0, 0.25 * noise);
        const int stripes = (picture.rows + kSmoothStripeRows - 1) / kSmoothStripeRows;
        const auto smoothRows = [&](int from, int to) {
            cv::Mat out = smooth.rowRange(from, to);
            cv::GaussianBlur(picture.rowRange(from, to), out, cv::Size(), sigma);
        };
        cv::parallel_for_(cv::Range(0, stripes), [&](const cv::Range& range) {
            const int from = range.start * kSmoothStripeRows;
            const int to = std::min(picture.rows, range.end * kSmoothStripeRows);
            if (range.size() == stripes && stripes > 1) {
                const int middle = stripes / 2 * kSmoothStripeRows;
                smoothRows(from, middle);
                smoothRows(middle, to);
            } else {
                smoothRows(from, to);
            }
        });
        picture = smooth;
    }
    EdgeChains chains;
    edgeChains(picture, EdgeThresholds{kEdgeLow, kEdgeHigh}, kMinChain, chains);
    arcCandidates(chains, frame.size(), search, candidates);
}

}  // namespace detail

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
    // An 8-bit grey frame is its own 8-bit picture for the edges, which need
    // only its noise of the grey; the refinements make grey the parts they
    // reach. Where the grey is the frame's pixels as floats, as there, that
    // is the same grey: on a large frame the copy of all of it cost as much
    // as the edges and the refinements together. Any other frame is made
    // grey whole, for its 8-bit picture.
    const GreyFrame grey = greyStatistics(frame);
    const int wanted = std::min(options.maxCount, kMaxCount);

    // Seeds from the frame's edge chains, grouped into circles and ellipses.
    // They replaced votes of HoughCircles (a plain-gradient vote for small
    // radii, HOUGH_GRADIENT_ALT on a pyramid for larger ones), which cost
    // 5-10 times as much on one thread on the proposal benchmark
    // (bench/find_bench.cpp) and grew with the square of a tile's edge
    // pixels on texture; the chains find the lab's small circles (5-12 px)
    // as well, so no vote is kept for them. OpenCV 4.6's Edge Drawing (the
    // contrib module) is no seed source: it misses circles of more than
    // about 150 px radius and writes past its buffers on a tiled photograph
    // of coins (valgrind); it stays a peer on the benchmark.
    std::vector<ArcCandidate> candidates;
    ArcSearch search;
    search.minRadius = minRadius;
    search.maxRadius = maxRadius;
    proposeCircles(frame, grey, search, candidates);
    // A circle's inner and outer rims, or its chain and an ellipse piece of
    // it, may propose it more than once; it is refined from its best only.
    const int limit = wanted * kCandidatesPerCircle;
    std::vector<Seed> seeds;
    for (size_t i = 0; i < candidates.size() && static_cast<int>(seeds.size()) < limit; ++i) {
        const Seed seed = seedOf(candidates[i]);
        if (std::none_of(seeds.begin(), seeds.end(), [&](const Seed& s) { return sameCircle(s.mark, seed.mark); })) {
            seeds.push_back(seed);
        }
    }
    // Seeds are refined best first, in batches of as many as are still
    // wanted: most seeds of the edge chains become proposals, and each one
    // refined costs a refinement, so with the default count a handful are
    // refined, not every seed. Within a batch the seeds are refined in
    // parallel, each into its own slot (nested OpenCV calls then run
    // serially), and merged in the seeds' order: the batches follow from
    // the counts alone, and the answer does not depend on the number of
    // threads.
    for (size_t next = 0; next < seeds.size() && static_cast<int>(found.size()) < wanted;) {
        const size_t batch = std::min(seeds.size() - next, static_cast<size_t>(wanted) - found.size());
        std::vector<CircleProposal> refined(batch);
        cv::parallel_for_(cv::Range(0, static_cast<int>(batch)), [&](const cv::Range& range) {
            for (int i = range.start; i < range.end; ++i) {
                const Seed& seed = seeds[next + i];
                // Pixels already grey are shared, read only; each seed's own
                // region of an 8-bit grey frame is made grey here, and grows
                // where its refinement's scans lead.
                GreyFrame local = grey;
                coverRegion(local, firstScanRegion(grey.frameSize, seed.mark, seed.options));
                // A seed the refinement would reject costs it several times
                // as much as one it keeps; a few rays tell most of them
                // first. The rays test a circle: an ellipse's seed goes to
                // the refinement as it is.
                if (seed.elliptic || !hopelessSeed(local, seed.mark)) {
                    refined[i] = proposalFrom(local, seed);
                }
            }
        }, static_cast<double>(batch));
        next += batch;
        for (CircleProposal& proposal : refined) {
            if (!proposal.refined.found) {
                continue;
            }
            auto twin = std::find_if(found.begin(), found.end(), [&](const CircleProposal& p) {
                return sameCircle(markOf(p.refined), markOf(proposal.refined));
            });
            if (twin == found.end()) {
                found.push_back(std::move(proposal));
            } else if (proposal.score > twin->score) {
                *twin = std::move(proposal);
            }
        }
    }
    sortProposals(found);
    if (static_cast<int>(found.size()) > wanted) {
        found.resize(wanted);
    }
    return found;
}

}  // namespace calicenter::measure
