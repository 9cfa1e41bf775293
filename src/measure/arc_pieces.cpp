#include "measure/arc_pieces.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

namespace calicenter::measure::detail {

namespace {

// A piece follows its circle (or ellipse) within this RMS (px): Canny's
// pixels on a circle scatter by 0.35 about it. Tighter than the scatter a
// whole circle's edges may have (kMaxRelativeScatter of a large radius is
// pixels): a hand-made circle's pieces are shorter, but a line's with a
// bend is never taken for a circle's arc.
constexpr double kPieceScatter = kMaxScatter;
// An ellipse has five parameters against the circle's three, and a short
// piece of edge leaves them loose: only pieces this long try one.
constexpr int kMinEllipsePiece = 24;
// A piece is an ellipse only where its pixels go this far round its centre
// (as a share of the turn): an arc running into a line's side, as where an
// occluder crosses a circle, is as smooth as an ellipse's arc of less.
constexpr double kMinEllipseCoverage = 0.6;
// Flatter ellipses than this (minor over major axis) are a circle seen
// almost edge-on, or a line's two sides: none is proposed.
constexpr double kMinAxisRatio = 0.3;
// Chains per block of the parallel cutting into pieces.
constexpr int kChainsPerBlock = 64;

double circleRms(const cv::Point* points, int n, cv::Point2d centre, double radius) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double r = distance(cv::Point2d(points[i]), centre) - radius;
        sum += r * r;
    }
    return std::sqrt(sum / std::max(1, n));
}

// The distance of a point from the ellipse along the ray from its centre:
// a little more than the normal distance where the ellipse is flat, which
// only makes the test stricter there.
double ellipseResidual(const cv::RotatedRect& e, cv::Point2d p, double cosA, double sinA) {
    const double dx = p.x - e.center.x, dy = p.y - e.center.y;
    const double u = dx * cosA + dy * sinA, v = -dx * sinA + dy * cosA;
    const double a = e.size.width / 2.0, b = e.size.height / 2.0;
    const double rho = std::sqrt(u * u + v * v);
    const double scaled = std::sqrt(b * b * u * u + a * a * v * v);
    return scaled > 0.0 ? rho - a * b * rho / scaled : 0.0;
}

// The ellipse of a piece that no circle follows, when one does.
bool ellipsePiece(const cv::Point* points, int n, const ArcSearch& search, ArcPiece& piece) {
    const cv::RotatedRect e = cv::fitEllipseDirect(cv::Mat(n, 1, CV_32SC2, const_cast<cv::Point*>(points)));
    const double a = std::max(e.size.width, e.size.height) / 2.0, b = std::min(e.size.width, e.size.height) / 2.0;
    if (!(b > 0.0) || !std::isfinite(a) || b < kMinAxisRatio * a || std::sqrt(a * b) > kStraightFactor * search.maxRadius) {
        return false;
    }
    const double angle = e.angle * kPi / 180.0, cosA = std::cos(angle), sinA = std::sin(angle);
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double r = ellipseResidual(e, points[i], cosA, sinA);
        sum += r * r;
    }
    const double radius = std::sqrt(a * b), rms = std::sqrt(sum / n);
    if (!(rms <= kPieceScatter)) {
        return false;
    }
    const cv::Point2d centre(e.center);
    const double turn = turnCovered({points}, {n}, centre, radius, scatterAllowed(radius),
                                    [&](cv::Point2d p) { return ellipseResidual(e, p, cosA, sinA); });
    if (turn < kMinEllipseCoverage) {
        return false;
    }
    piece.centre = centre;
    piece.radius = radius;
    piece.rms = rms;
    piece.elliptic = true;
    piece.ellipse = e;
    piece.turn = turn;
    return true;
}

// Cuts points[begin, end) into pieces that each follow one circle (or one
// ellipse): the whole run when it does, else its halves. Halving finds no
// corner exactly, but the pieces of one circle on both sides of a corner
// are grouped again, and the halving costs a bounded number of fits per
// pixel (one per level).
void cutIntoPieces(const std::vector<cv::Point>& all, int begin, int end, const ArcSearch& search,
                   std::vector<ArcPiece>& pieces) {
    const int n = end - begin;
    if (n < kMinPiece) {
        return;
    }
    const cv::Point* points = all.data() + begin;
    ArcPiece piece;
    piece.begin = begin;
    piece.end = end;
    if (!kasaCircle(points, n, piece.centre, piece.radius)) {
        return;  // a straight run
    }
    piece.rms = circleRms(points, n, piece.centre, piece.radius);
    const bool straight = piece.radius > kStraightFactor * search.maxRadius;
    if (straight && piece.rms <= kMaxScatter) {
        return;
    }
    if (!straight && piece.rms <= kPieceScatter) {
        pieces.push_back(piece);
        return;
    }
    // An ellipse is tried only on a piece long enough to go the share of
    // the turn an ellipse needs round the circle it was fitted with.
    const bool turnsEnough = n * kMeanChainStep >= kMinEllipseCoverage * 2.0 * kPi * piece.radius;
    if (n >= kMinEllipsePiece && turnsEnough && ellipsePiece(points, n, search, piece)) {
        pieces.push_back(piece);
        return;
    }
    const int middle = begin + n / 2;
    cutIntoPieces(all, begin, middle, search, pieces);
    cutIntoPieces(all, middle, end, search, pieces);
}

}  // namespace

// Kasa's algebraic circle through points, about their mean for the
// conditioning; false where they lie on a line.
bool kasaCircle(const cv::Point* points, int n, cv::Point2d& centre, double& radius) {
    if (n < 3) {
        return false;
    }
    double mx = 0.0, my = 0.0;
    for (int i = 0; i < n; ++i) {
        mx += points[i].x;
        my += points[i].y;
    }
    mx /= n;
    my /= n;
    double suu = 0.0, svv = 0.0, suv = 0.0, suuu = 0.0, svvv = 0.0, suvv = 0.0, svuu = 0.0;
    for (int i = 0; i < n; ++i) {
        const double u = points[i].x - mx, v = points[i].y - my;
        suu += u * u;
        svv += v * v;
        suv += u * v;
        suuu += u * u * u;
        svvv += v * v * v;
        suvv += u * v * v;
        svuu += v * u * u;
    }
    const double det = suu * svv - suv * suv;
    if (!(std::abs(det) > 1e-9 * (suu + svv) * (suu + svv))) {
        return false;
    }
    const double bu = 0.5 * (suuu + suvv), bv = 0.5 * (svvv + svuu);
    const double uc = (bu * svv - bv * suv) / det, vc = (bv * suu - bu * suv) / det;
    centre = {mx + uc, my + vc};
    radius = std::sqrt(uc * uc + vc * vc + (suu + svv) / n);
    return std::isfinite(radius);
}

std::vector<ArcPiece> arcPieces(const EdgeChains& chains, const ArcSearch& search) {
    const int blocks = (chains.count() + kChainsPerBlock - 1) / kChainsPerBlock;
    std::vector<std::vector<ArcPiece>> perBlock(blocks);
    cv::parallel_for_(cv::Range(0, blocks), [&](const cv::Range& range) {
        for (int b = range.start; b < range.end; ++b) {
            const int last = std::min(chains.count(), (b + 1) * kChainsPerBlock);
            for (int c = b * kChainsPerBlock; c < last; ++c) {
                cutIntoPieces(chains.points, chains.starts[c], chains.starts[c + 1], search, perBlock[b]);
            }
        }
    });
    std::vector<ArcPiece> pieces;
    for (const std::vector<ArcPiece>& block : perBlock) {
        pieces.insert(pieces.end(), block.begin(), block.end());
    }
    return pieces;
}

}  // namespace calicenter::measure::detail
