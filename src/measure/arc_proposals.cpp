#include "measure/arc_proposals.h"

#include "measure/arc_pieces.h"
#include "measure/measure_detail.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

namespace calicenter::measure::detail {

namespace {

// A group is started only from a piece that turns this far round its
// centre (radians): a shorter one determines its circle too loosely for the
// other pieces to be tested against it.
constexpr double kMinSeedSweep = kPi / 4.0;
// Pieces are found by the grid cell (px) of their middle pixel.
constexpr int kGridCell = 32;
// A piece joins a group when this many of its pixels, evenly spread, lie on
// the group's circle within the scatter a circle's edges may have.
constexpr int kMemberSamples = 16;
// Candidates a little outside the radii asked for are still proposed: the
// refinement, not the pixels, decides the radius.
constexpr double kRadiusSlack = 0.1;
// The bands beside an outline whose gradient tells texture: they start
// this far (px) beyond the scatter the outline's edges may have, and are a
// tenth of the radius wide, within these widths (px). The gap keeps the band off
// the edge's own gradient, which a blur of 2.5 px (the optics' 1.5 and the
// smoothing of a noisy frame) spreads to a quarter of its peak 4 px away.
constexpr double kSurroundGap = 5.0;
constexpr double kMinSurroundWidth = 3.0;
constexpr double kMaxSurroundWidth = 8.0;
// Rays across the band: about one per this many px of outline, within
// these counts, each sampled at the band's two ends and its middle. The
// medians need few samples, and texture has many outlines to test.
constexpr double kSurroundRayArc = 4.0;
constexpr int kMinSurroundRays = 12;
constexpr int kMaxSurroundRays = 64;
// An outline proposes a circle only where its edge is this many times as
// strong as the gradient around it (see edgeDominates): a disk on its
// background has 10 and more, blurred noise's outlines 2.5 at most.
constexpr double kMinDominance = 4.0;
// The inner band of edgeDominates ends at least this far (px) from the
// centre.
constexpr double kMinInnerReach = 3.0;
// Pixels of a piece whose gradient edgeDominates takes.
constexpr int kDominanceSamples = 16;
// An outline shown by fewer edge pixels than this (its covered share times
// its length in the frame) proposes nothing: a bend of texture gives as
// much, and the few pixels determine no circle. A whole circle of the
// smallest radius proposed (5 px) has 31.
constexpr double kMinSupportPixels = 2.0 * kMinPiece;
// Rounds in which a group takes in the pieces on its refitted circle.
constexpr int kGrowRounds = 4;

// The share of the circle that lies in the frame; 1 without probing where
// the circle lies inside it.
double inFrame(cv::Size frame, cv::Point2d centre, double radius) {
    const bool inside = centre.x - radius >= 0.0 && centre.y - radius >= 0.0 && centre.x + radius <= frame.width - 1.0 &&
                        centre.y + radius <= frame.height - 1.0;
    return inside ? 1.0 : circleFractionInFrame(frame, centre, radius);
}

// The piece's distance from its centre under the angle theta: its
// circle's radius, or its ellipse's reach.
double reachOf(const ArcPiece& piece, double theta) {
    if (!piece.elliptic) {
        return piece.radius;
    }
    const double a = piece.ellipse.size.width / 2.0, b = piece.ellipse.size.height / 2.0;
    const double phi = theta - piece.ellipse.angle * kPi / 180.0;
    return a * b / std::sqrt(b * b * std::cos(phi) * std::cos(phi) + a * a * std::sin(phi) * std::sin(phi));
}

// The rays across the bands beside a piece's outline: their directions and
// the outline's reach along each, the same for the bands outside and inside.
struct SurroundRays {
    int count = 0;
    std::array<cv::Point2d, kMaxSurroundRays> direction;
    std::array<double, kMaxSurroundRays> reach;
};

SurroundRays surroundRays(const ArcPiece& piece) {
    SurroundRays rays;
    rays.count = std::clamp(static_cast<int>(2.0 * kPi * piece.radius / kSurroundRayArc), kMinSurroundRays,
                            kMaxSurroundRays);
    for (int k = 0; k < rays.count; ++k) {
        const double theta = 2.0 * kPi * k / rays.count;
        rays.direction[k] = cv::Point2d(std::cos(theta), std::sin(theta));
        rays.reach[k] = reachOf(piece, theta);
    }
    return rays;
}

// Whether the band at offset gap beyond the piece's outline (inwards where
// negative), width wide, is quiet: fewer than half its samples reach bar.
// Counted, not sorted; the band's middle first, then its two ends, as most
// texture is told by the middle alone. Samples beyond the frame's border
// tell nothing.
bool quietBand(const cv::Mat& picture, const ArcPiece& piece, const SurroundRays& rays, double gap, double width,
               double bar) {
    const cv::Rect inside(1, 1, picture.cols - 2, picture.rows - 2);
    const double side = gap < 0.0 ? -1.0 : 1.0;
    int strong = 0, seen = 0;
    for (const double d : {0.5 * width, 0.0, width}) {
        for (int k = 0; k < rays.count; ++k) {
            const double reach = rays.reach[k] + gap + side * d;
            const cv::Point2d q = piece.centre + reach * rays.direction[k];
            const cv::Point p(cvRound(q.x), cvRound(q.y));
            if (inside.contains(p)) {
                ++seen;
                strong += sobelMagnitude(picture, p) >= bar;
            }
        }
        if (seen == 0 || 2 * strong >= seen) {
            return false;
        }
    }
    return true;
}

// Whether the piece's own edge stands out of the gradient on one side of
// it: the median Sobel magnitude of its pixels at least kMinDominance times
// that of a band beyond the scatter its edges may have, outside the outline
// or inside it. A circle's edge is the strongest thing on one side of it at
// least (a coin's face may be busy inside its rim, a ring's inner edge has
// the outer one beyond it); an outline that texture happens to close is
// one edge among many as strong on both sides.
bool edgeDominates(const cv::Mat& picture, const std::vector<cv::Point>& points, const ArcPiece& piece) {
    const cv::Rect inside(1, 1, picture.cols - 2, picture.rows - 2);
    std::vector<double> own;
    const int step = std::max(1, piece.size() / kDominanceSamples);
    for (int i = piece.begin; i < piece.end; i += step) {
        if (inside.contains(points[i])) {
            own.push_back(sobelMagnitude(picture, points[i]));
        }
    }
    if (own.empty()) {
        return false;
    }
    const double bar = medianOf(own) / kMinDominance;
    const double gap = scatterAllowed(piece.radius) + kSurroundGap;
    const double width = std::clamp(0.1 * piece.radius, kMinSurroundWidth, kMaxSurroundWidth);
    const SurroundRays rays = surroundRays(piece);
    if (quietBand(picture, piece, rays, gap, width, bar)) {
        return true;
    }
    // Inside, the band must keep clear of the centre, where the rays meet.
    const bool roomInside = piece.radius - gap - width >= kMinInnerReach;
    return roomInside && quietBand(picture, piece, rays, -gap, width, bar);
}

bool inRadii(double radius, const ArcSearch& search) {
    return radius >= (1.0 - kRadiusSlack) * search.minRadius && radius <= (1.0 + kRadiusSlack) * search.maxRadius;
}

// Pieces found by where their middle pixel lies.
class PieceGrid {
public:
    PieceGrid(const std::vector<ArcPiece>& pieces, const std::vector<cv::Point>& points, cv::Size frame)
        : columns_((frame.width + kGridCell - 1) / kGridCell), rows_((frame.height + kGridCell - 1) / kGridCell),
          cells_(static_cast<size_t>(columns_) * rows_) {
        for (size_t i = 0; i < pieces.size(); ++i) {
            const cv::Point middle = points[(pieces[i].begin + pieces[i].end) / 2];
            cells_[static_cast<size_t>(middle.y / kGridCell) * columns_ + middle.x / kGridCell].push_back(static_cast<int>(i));
        }
    }
    // The pieces whose middle lies in the box, cell by cell.
    template <typename Visit>
    void within(const cv::Rect2d& box, Visit visit) const {
        const int x0 = std::max(0, static_cast<int>(std::floor(box.x / kGridCell)));
        const int y0 = std::max(0, static_cast<int>(std::floor(box.y / kGridCell)));
        const int x1 = std::min(columns_ - 1, static_cast<int>(std::floor((box.x + box.width) / kGridCell)));
        const int y1 = std::min(rows_ - 1, static_cast<int>(std::floor((box.y + box.height) / kGridCell)));
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                for (const int i : cells_[static_cast<size_t>(y) * columns_ + x]) {
                    visit(i);
                }
            }
        }
    }

private:
    int columns_, rows_;
    std::vector<std::vector<int>> cells_;
};

// Whether kMemberSamples of the piece's pixels lie on the circle.
bool onCircle(const cv::Point* points, int n, cv::Point2d centre, double radius) {
    // Most pieces near a circle are no part of it, which their middle tells.
    if (std::abs(distance(cv::Point2d(points[n / 2]), centre) - radius) > scatterAllowed(radius)) {
        return false;
    }
    const int step = std::max(1, n / kMemberSamples);
    double sum = 0.0;
    int count = 0;
    for (int i = 0; i < n; i += step) {
        const double r = distance(cv::Point2d(points[i]), centre) - radius;
        sum += r * r;
        ++count;
    }
    return std::sqrt(sum / count) <= scatterAllowed(radius);
}

// Whether the candidate's edges cover enough of it, in share and in pixels.
bool enoughSupport(const ArcCandidate& candidate, const ArcSearch& search) {
    const double pixels = candidate.coverage * candidate.inFrame * 2.0 * kPi * candidate.radius;
    return candidate.coverage >= search.minCoverage && pixels >= kMinSupportPixels;
}

// The candidate of an ellipse piece.
bool ellipseCandidate(const ArcPiece& piece, cv::Size frame, const ArcSearch& search, ArcCandidate& candidate) {
    if (!inRadii(piece.radius, search)) {
        return false;
    }
    candidate.centre = piece.centre;
    candidate.radius = piece.radius;
    candidate.elliptic = true;
    candidate.ellipse = piece.ellipse;
    candidate.rms = piece.rms;
    candidate.inFrame = inFrame(frame, piece.centre, piece.radius);
    candidate.coverage = std::min(1.0, piece.turn / std::max(1e-6, candidate.inFrame));
    return enoughSupport(candidate, search);
}

// The points of the members, one piece after the other.
std::vector<cv::Point> memberPoints(const std::vector<int>& members, const std::vector<ArcPiece>& pieces,
                                    const std::vector<cv::Point>& points) {
    std::vector<cv::Point> joined;
    for (const int m : members) {
        joined.insert(joined.end(), points.begin() + pieces[m].begin, points.begin() + pieces[m].end);
    }
    return joined;
}

bool fitMembers(const std::vector<int>& members, const std::vector<ArcPiece>& pieces, const std::vector<cv::Point>& points,
                cv::Point2d& centre, double& radius) {
    const std::vector<cv::Point> joined = memberPoints(members, pieces, points);
    return kasaCircle(joined.data(), static_cast<int>(joined.size()), centre, radius);
}

// The candidate of a group of circle pieces fitted together.
bool groupCandidate(const std::vector<int>& members, const std::vector<ArcPiece>& pieces,
                    const std::vector<cv::Point>& points, cv::Size frame, const ArcSearch& search,
                    ArcCandidate& candidate) {
    const std::vector<cv::Point> joined = memberPoints(members, pieces, points);
    std::vector<const cv::Point*> runs;
    std::vector<int> lengths;
    for (const int m : members) {
        runs.push_back(points.data() + pieces[m].begin);
        lengths.push_back(pieces[m].size());
    }
    cv::Point2d centre;
    double radius = 0.0;
    if (!kasaCircle(joined.data(), static_cast<int>(joined.size()), centre, radius) || !inRadii(radius, search)) {
        return false;
    }
    const double tolerance = scatterAllowed(radius);
    double sum = 0.0;
    int kept = 0;
    for (const cv::Point& p : joined) {
        const double r = distance(cv::Point2d(p), centre) - radius;
        if (std::abs(r) <= tolerance) {
            sum += r * r;
            ++kept;
        }
    }
    if (kept == 0) {
        return false;
    }
    const double turn = turnCovered(runs, lengths, centre, radius, tolerance,
                                    [&](cv::Point2d p) { return distance(p, centre) - radius; });
    candidate.centre = centre;
    candidate.radius = radius;
    candidate.rms = std::sqrt(sum / kept);
    candidate.inFrame = inFrame(frame, centre, radius);
    candidate.coverage = std::min(1.0, turn / std::max(1e-6, candidate.inFrame));
    return enoughSupport(candidate, search);
}

}  // namespace

void arcCandidates(const EdgeChains& chains, cv::Size frame, const ArcSearch& search,
                   std::vector<ArcCandidate>& candidates) {
    candidates.clear();
    if (!search.valid() || frame.width <= 0 || frame.height <= 0) {
        return;
    }
    const std::vector<ArcPiece> pieces = arcPieces(chains, search);
    const PieceGrid grid(pieces, chains.points, frame);
    // Longest first: the pieces that determine their circle best start the
    // groups, and the shorter ones of the same circle join them.
    std::vector<int> order(pieces.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = static_cast<int>(i);
    }
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return pieces[a].size() > pieces[b].size(); });
    // Which pieces may start a group, over OpenCV's threads: on texture
    // nearly every piece is tested and refused.
    std::vector<char> canSeed(pieces.size(), 0);
    cv::parallel_for_(cv::Range(0, static_cast<int>(pieces.size())), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            const ArcPiece& piece = pieces[i];
            canSeed[i] = piece.radius <= kStraightFactor * search.maxRadius &&
                         (piece.elliptic || piece.size() * kMeanChainStep >= kMinSeedSweep * piece.radius) &&
                         edgeDominates(chains.picture, chains.points, piece);
        }
    });
    std::vector<char> taken(pieces.size(), 0);
    for (const int seed : order) {
        const ArcPiece& piece = pieces[seed];
        if (taken[seed] || !canSeed[seed]) {
            continue;
        }
        ArcCandidate candidate;
        if (piece.elliptic) {
            if (ellipseCandidate(piece, frame, search, candidate)) {
                taken[seed] = 1;
                candidates.push_back(candidate);
            }
            continue;
        }
        // The group grows round its circle: a short piece's circle is loose
        // (a 70-degree arc leaves its centre pixels off along the radius),
        // so the pieces next to it join first and the circle refitted on
        // them takes in those further round.
        std::vector<int> members{seed};
        cv::Point2d centre = piece.centre;
        double radius = piece.radius;
        for (int round = 0; round < kGrowRounds; ++round) {
            const size_t before = members.size();
            const double reach = radius + scatterAllowed(radius);
            grid.within(cv::Rect2d(centre.x - reach, centre.y - reach, 2.0 * reach, 2.0 * reach), [&](int other) {
                const ArcPiece& p = pieces[other];
                if (!taken[other] && !p.elliptic && std::find(members.begin(), members.end(), other) == members.end() &&
                    onCircle(chains.points.data() + p.begin, p.size(), centre, radius)) {
                    members.push_back(other);
                }
            });
            if (members.size() == before || !fitMembers(members, pieces, chains.points, centre, radius)) {
                break;
            }
        }
        std::sort(members.begin(), members.end());
        if (groupCandidate(members, pieces, chains.points, frame, search, candidate)) {
            for (const int m : members) {
                taken[m] = 1;
            }
            candidates.push_back(candidate);
        }
    }
    for (ArcCandidate& c : candidates) {
        c.support = 2.0 * kPi * c.radius * edgeSupportScore(c.coverage * c.inFrame, c.rms);
    }
    std::sort(candidates.begin(), candidates.end(), [](const ArcCandidate& a, const ArcCandidate& b) {
        return std::make_tuple(-a.support, a.centre.y, a.centre.x, a.radius) <
               std::make_tuple(-b.support, b.centre.y, b.centre.x, b.radius);
    });
}

}  // namespace calicenter::measure::detail
