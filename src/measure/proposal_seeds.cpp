#include "measure/proposal_seeds.h"

#include <opencv2/imgproc.hpp>
#ifdef CALICENTER_HAVE_EDGE_DRAWING
#include <opencv2/ximgproc/edge_drawing.hpp>
#endif

#include <algorithm>
#include <cmath>

namespace calicenter::measure::detail {

#ifdef CALICENTER_HAVE_EDGE_DRAWING

namespace {

// Edge Drawing's own defaults: a Prewitt gradient (|gx| + |gy|) after a
// Gaussian of sigma 1, anchors and edge pixels above 20 grey levels of it.
constexpr double kSmoothing = 1.0;
constexpr int kGradientFloor = 20;
// Its circle detector joins arcs pairwise, so its cost grows faster than the
// number of edge pixels: 25 ms with 2.5 % of the pixels on edges, 0.9 s with
// 20 % (blurred noise at 2448 x 2048, one thread). Where more than this
// share of the pixels pass the gradient threshold, the threshold rises to
// the level this share passes: real circles' edges stand far above texture,
// and texture alone never forms a circle anyway.
constexpr double kEdgeShare = 0.06;
constexpr int kSampledRowStep = 4;  // the share is estimated on every fourth row
// Ellipses whose axes differ by less than this are circles for the
// refinement, which measures their mean radius.
constexpr double kRoundEnough = 0.8;
// It misses circles of more than about 150 px radius (their chains break
// into lines), so larger ones are looked for on pyramid levels, where they
// are smaller, at a quarter of the cost per level; every level finds circles
// down to a few pixels, so a level is needed only while the largest radius
// asked for exceeds this on the one before.
constexpr double kLargestOnLevel = 120.0;
constexpr int kSmallestLevel = 64;  // px; a smaller level holds no circle worth a seed

// The gradient level that kEdgeShare of the pixels exceed, by Edge Drawing's
// own operator on a sample of rows, or kGradientFloor if that is higher.
int gradientThreshold(const cv::Mat& picture) {
    if (picture.rows < 3 || picture.cols < 3) {
        return kGradientFloor;
    }
    cv::Mat smooth;
    cv::GaussianBlur(picture, smooth, cv::Size(5, 5), kSmoothing);
    // |gx| + |gy| of Prewitt's 3 x 3 kernels reaches 6 * 255.
    std::vector<int> histogram(6 * 255 + 1, 0);
    int samples = 0;
    for (int y = 1; y + 1 < smooth.rows; y += kSampledRowStep) {
        const uchar* up = smooth.ptr<uchar>(y - 1);
        const uchar* row = smooth.ptr<uchar>(y);
        const uchar* down = smooth.ptr<uchar>(y + 1);
        for (int x = 1; x + 1 < smooth.cols; ++x) {
            const int gx = (up[x + 1] + row[x + 1] + down[x + 1]) - (up[x - 1] + row[x - 1] + down[x - 1]);
            const int gy = (down[x - 1] + down[x] + down[x + 1]) - (up[x - 1] + up[x] + up[x + 1]);
            ++histogram[std::abs(gx) + std::abs(gy)];
            ++samples;
        }
    }
    const int allowed = static_cast<int>(kEdgeShare * samples);
    int above = 0;
    for (int level = static_cast<int>(histogram.size()) - 1; level > kGradientFloor; --level) {
        above += histogram[level];
        if (above > allowed) {
            return level + 1;
        }
    }
    return kGradientFloor;
}

// The circles of one pyramid level (the frame reduced by factor), in the
// frame's coordinates.
void circlesOnLevel(const cv::Mat& level, int factor, double minRadius, double maxRadius,
                    std::vector<CircleMark>& seeds) {
    cv::Ptr<cv::ximgproc::EdgeDrawing> ed = cv::ximgproc::createEdgeDrawing();
    ed->params.Sigma = static_cast<float>(kSmoothing);
    ed->params.GradientThresholdValue = gradientThreshold(level);
    ed->detectEdges(level);
    std::vector<cv::Vec6d> found;
    ed->detectEllipses(found);
    for (const cv::Vec6d& e : found) {
        // A circle holds its radius in [2]; an ellipse 0 there and its
        // half-axes in [3] and [4].
        double radius = e[2];
        if (!(radius > 0.0)) {
            const double a = e[3], b = e[4];
            if (!(std::min(a, b) >= kRoundEnough * std::max(a, b))) {
                continue;
            }
            radius = (a + b) / 2.0;
        }
        // pyrDown keeps every other pixel, so pixel i of a level lies on pixel i * factor.
        const CircleMark seed{e[0] * factor, e[1] * factor, radius * factor};
        if (std::isfinite(seed.x) && std::isfinite(seed.y) && seed.radius >= minRadius && seed.radius <= maxRadius) {
            seeds.push_back(seed);
        }
    }
}

}  // namespace

bool edgeDrawingBuilt() { return true; }

std::vector<CircleMark> edgeDrawingSeeds(const cv::Mat& picture, double minRadius, double maxRadius) {
    std::vector<CircleMark> seeds;
    if (picture.empty() || picture.type() != CV_8UC1) {
        return seeds;
    }
    cv::Mat level = picture;
    for (int factor = 1; level.rows >= kSmallestLevel && level.cols >= kSmallestLevel; factor *= 2) {
        circlesOnLevel(level, factor, minRadius, maxRadius, seeds);
        if (maxRadius / factor <= kLargestOnLevel) {
            break;
        }
        cv::pyrDown(level, level);
    }
    return seeds;
}

#else

bool edgeDrawingBuilt() { return false; }

std::vector<CircleMark> edgeDrawingSeeds(const cv::Mat&, double, double) { return {}; }

#endif

}  // namespace calicenter::measure::detail
