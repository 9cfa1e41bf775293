#pragma once

// The measuring library's inner parts, shared by refineCircle and findCircles
// and by nothing outside src/measure.

#include "measure/circle_measure.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace calicenter::measure::detail {

// ---- the frame as grey floating point (grey_frame.cpp) ----

// Why the frame cannot be measured, or empty when it can.
std::string frameProblem(const cv::Mat& frame);

// A region of the frame made grey as the module makes it (BGR2GRAY,
// BGRA2GRAY), in floating point, with non-finite values made finite.
struct GreyFrame {
    const cv::Mat* source = nullptr;  // the frame, for growing the region
    cv::Mat pixels;      // CV_32FC1
    cv::Rect region;     // where pixels sit in the frame
    cv::Size frameSize;
    double noise = 0.0;  // standard deviation of the pixels' noise, grey levels
    // The levels the frame's type cannot go beyond: a brighter scene is
    // clipped there. In colour, where the first channel clips (the grey is
    // cut there: grey_frame.cpp says why).
    double clipLow = -std::numeric_limits<double>::infinity();
    double clipHigh = std::numeric_limits<double>::infinity();
    bool clips = false;  // some pixel of the region lies at a clipping level
    // The noise and the clipping are the whole frame's, kept as the region
    // grows (greyStatistics).
    bool wholeStatistics = false;
};

// region is clipped to the frame; frame must have passed frameProblem and
// outlive the result.
GreyFrame greyRegion(const cv::Mat& frame, const cv::Rect& region);

// The noise of grey's pixels (their standard deviation, grey levels), as
// greyRegion measures it: where the pixels clip, off the clipping levels.
double regionNoise(const GreyFrame& grey);

// The whole frame's grey statistics (noise, clipping) as greyRegion gives
// them, with no pixels yet where the frame is 8-bit grey, whose grey is its
// own pixels: coverRegion makes the parts asked for grey, the statistics
// kept. Any other frame is made grey whole. frame must have passed
// frameProblem and outlive the result.
GreyFrame greyStatistics(const cv::Mat& frame);

// The first three channels of a colour frame's region, each made grey as
// greyRegion makes a one-channel frame whose whole it is (the channels'
// check scans them): their pixels, clipping and noise to the bit, in one
// pass over an integer frame. They have no frame to grow from.
void channelRegions(const cv::Mat& frame, const cv::Rect& region, GreyFrame channels[3]);

// Grows grey's region to hold region too (clipped to the frame).
void coverRegion(GreyFrame& grey, const cv::Rect& region);

// The box around a circle and its band that profiles may reach.
cv::Rect reachOf(cv::Point2d centre, double outerRadius);

// Half the width of the refinement's first search band about the mark's
// radius (px).
inline double bandHalfWidth(const CircleMark& mark, const RefineOptions& options) {
    return std::max({options.band * mark.radius, options.minBand, 1.0});
}

// The part of the frame the refinement's first scan reaches from the mark;
// the whole frame where the mark gives no finite box of at least 2 x 2 px.
cv::Rect firstScanRegion(cv::Size frame, const CircleMark& mark, const RefineOptions& options);

constexpr double kPi = 3.14159265358979323846;

// Edges of a circle in the image, even a hand-made round object's, lie within
// this of the fitted circle (RMS): a px, or a twentieth of the radius. The
// refinement refuses beyond it; the seed check measures its hope by it.
constexpr double kMaxScatter = 1.0;
constexpr double kMaxRelativeScatter = 0.05;

// work(rows) for the frame's rows in stripes of stripeRows, over OpenCV's
// threads; each stripe once, whatever the number of threads.
template <typename Work>
void forEachStripe(int rows, int stripeRows, const Work& work) {
    const int stripes = (rows + stripeRows - 1) / stripeRows;
    cv::parallel_for_(cv::Range(0, stripes), [&](const cv::Range& range) {
        for (int s = range.start; s < range.end; ++s) {
            work(cv::Range(s * stripeRows, std::min(rows, (s + 1) * stripeRows)));
        }
    });
}

// A proposal's edge support, 0..1: the share of its outline that edges
// cover, discounted by how loosely they follow it (rms in px).
inline double edgeSupportScore(double coverage, double rms) { return coverage / (1.0 + rms * rms); }

// The value rank places from the smallest (std::nth_element's), rank below
// the count (median.cpp).
double orderStatistic(std::vector<double> values, size_t rank);
// The same, values left in some order: for a caller whose values are
// scratch, without the copy.
double orderStatisticInPlace(std::vector<double>& values, size_t rank);

// The median of values' magnitudes (medianOf's), found from a guess beside
// it where one is given (above 0): one pass counts the magnitudes below a
// band about the guess and gathers those in it, and where the median's rank
// falls among them only they are selected from, else all are. A robust fit's
// residuals move little between iterations, so the last median is such a
// guess; an order statistic is the same value however it is found. band is
// storage the caller keeps between calls (circle_fit.cpp).
double medianMagnitude(const std::vector<double>& values, double guess, std::vector<double>& band);

// The middle value (the upper of the two middle ones for an even count);
// values must not be empty.
inline double medianOf(std::vector<double> values) {
    const size_t middle = values.size() / 2;
    return orderStatistic(std::move(values), middle);
}
inline double medianInPlace(std::vector<double>& values) { return orderStatisticInPlace(values, values.size() / 2); }

inline double distance(cv::Point2d a, cv::Point2d b) {
    const double dx = a.x - b.x, dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

// Solves a x = b for a symmetric positive definite a by OpenCV's Cholesky,
// the one cv::solve(DECOMP_CHOLESKY) runs for more than three unknowns,
// without its array interface's copies and allocations: the fits solve
// thousands of these. False where a is not positive definite.
template <int N>
bool solveCholesky(cv::Matx<double, N, N> a, const cv::Vec<double, N>& b, cv::Vec<double, N>& x) {
    static_assert(N > 3, "cv::solve takes another way for three unknowns or fewer");
    x = b;
    return cv::Cholesky(a.val, N * sizeof(double), N, x.val, sizeof(double), 1);
}

// ---- edge samples along radial profiles (edge_profiles.cpp) ----

struct EdgeCandidate {
    int ray = 0;            // index of the ray: its angle is scan.firstAngle + ray * scan.angleStep
    cv::Point2d point;
    double strength = 0.0;  // |derivative| at the peak
    int sign = 0;           // +1: dark to bright outwards, -1: bright to dark
};

// Edges of the fitted scans stand this far out of the derivative's noise.
constexpr double kEdgeNoiseMultiple = 5.0;

struct ScanRequest {
    cv::Point2d centre;
    double inner = 0.0, outer = 0.0;  // radial band searched for peaks
    double angleStep = 0.0;           // between rays; 0: one ray per pixel of radius
    // The band follows an ellipse: inner and outer scale by its R(theta) /
    // radius (CircleModel's ellipticity).
    double ellipticity[2] = {0.0, 0.0};
    int maxRays = 4096;
    int maxPerSign = 2;               // strongest peaks kept per ray and polarity
    bool coarse = false;              // samples a pixel apart instead of half a pixel
    bool wideSmoothing = false;       // kWideProfileSigma instead of kProfileSigma
    // A peak must pass this many standard deviations of the noise the
    // derivative carries (and a tenth of the rays' usual peak).
    double noiseMultiple = kEdgeNoiseMultiple;
};

struct EdgeScan {
    cv::Point2d centre;                     // the rays start here
    std::vector<EdgeCandidate> candidates;  // grouped by ray, rays ascending
    double firstAngle = 0.0, angleStep = 0.0;
    int rays = 0;  // rays cast (where the band crosses the frame)
    // Per ray, its angle's cosine and sine, as the scan took them: the
    // refinement's later looks along the rays need not take them again.
    std::vector<cv::Point2d> directions;
};

// The smoothing of the profile derivative. 1.5 px locates edges better than
// 0.5 or 1, with and without noise; on circles of kWideFromRadius px and more
// 2 px does better still (a fifth less error on blurred edges), but on
// smaller ones its reach across the disk makes it fail.
constexpr double kProfileSigma = 1.5;
constexpr double kWideProfileSigma = 2.0;
constexpr double kWideFromRadius = 20.0;
constexpr double kFineStep = 0.5;    // px between profile samples
constexpr double kCoarseStep = 1.0;  // for the first, wide scan, which only has to find the circle

EdgeScan scanEdges(const GreyFrame& grey, const ScanRequest& request);
// The same scan of count images of one region, size and layout (a colour
// frame's channels), into scans[0 .. count): their rays and sampling
// positions are shared; each image's peaks are found under its own noise.
// With mix, the planes' derivatives along the rays are also summed with
// its weights, so that their weighted sum may be scanned after (scanMix).
struct MixedAnswers {
    const double* weights = nullptr;  // one per plane, set before the scan
    struct Ray {
        int k;       // the ray's index
        int lo, hi;  // the samples where peaks are looked for
        double t0;   // the first sample's distance from the centre
        size_t at;   // where in values the ray's summed answers lo - 1 .. hi + 1 start
    };
    std::vector<Ray> rays;
    std::vector<double> values;
    ScanRequest request;
    EdgeScan scan;  // the scan's rays, without candidates
};
void scanEdges(const GreyFrame* planes, int count, const ScanRequest& request, EdgeScan* scans,
               MixedAnswers* mix = nullptr);

// The planes' weighted sum scanned as scanEdges would scan it made an image,
// from their summed answers: the profiles and their derivatives are linear
// in the pixels, so its derivative along each ray is the planes' so weighted
// (to the rounding of the sum's pixels, which are not made). Its peaks pass
// noise, the sum's.
EdgeScan scanMix(const MixedAnswers& mix, double noise);

// The fine scans' derivative kernel: w[j] for offsets 1..half (w[0] unused),
// antisymmetric, a ramp of slope 1 answering 1.
const std::vector<double>& derivativeWeights(bool wideSmoothing);

// The scan's peak at a derivative sample r1 between r0 and r2: its offset
// from r1 by the parabola through the three (held within half a sample) and
// the parabola's value there.
void parabolaPeak(double r0, double r1, double r2, double& offset, double& value);

// Whether parabolaPeak's value at r1 could reach least in magnitude: false
// only where it cannot, so that a scan may pass such a sample over without
// asking whether it is a peak at all.
bool peakMayReach(double r0, double r1, double r2, double least);

// Bilinear samples of a CV_32FC1 image at (x, y) inside [0, cols-1] x
// [0, rows-1], its layout read once for the many samples of a scan.
// A tap (where and with which fractions a sample reads) serves every image
// of the same size and layout.
class BilinearPixels {
public:
    struct Tap {
        size_t offset;  // of the upper left pixel, in floats
        double fx, fy;
    };

    explicit BilinearPixels(const cv::Mat& pixels)
        : data_(pixels.ptr<float>()), stride_(pixels.step1()), lastX_(pixels.cols - 2), lastY_(pixels.rows - 2) {}

    Tap tap(double x, double y) const {
        int ix = static_cast<int>(x);
        int iy = static_cast<int>(y);
        ix = ix < lastX_ + 1 ? ix : lastX_;
        iy = iy < lastY_ + 1 ? iy : lastY_;
        return {static_cast<size_t>(iy) * stride_ + ix, x - ix, y - iy};
    }

    // The sample of the image whose pixels start at data.
    double at(const float* data, const Tap& tap) const {
        const float* row0 = data + tap.offset;
        const float* row1 = row0 + stride_;
        const double top = row0[0] + tap.fx * (row0[1] - row0[0]);
        const double bottom = row1[0] + tap.fx * (row1[1] - row1[0]);
        return top + tap.fy * (bottom - top);
    }

    double operator()(double x, double y) const { return at(data_, tap(x, y)); }

private:
    const float* data_;
    size_t stride_;
    int lastX_, lastY_;
};

inline double sampleBilinear(const cv::Mat& pixels, double x, double y) { return BilinearPixels(pixels)(x, y); }

// The samples of a ray, as BilinearPixels takes them one by one, two at a
// time where the processor has two-lane vectors: every operation the one
// BilinearPixels makes, in its order and precision (the pixels' differences
// in float), never fused, so the same bits. Where the samples read the image
// (the pixel's offset, the fractions) is kept per sample in arrays, for
// every image of the same size and layout alike: the scans read hundreds of
// thousands of samples a circle.
class RayTaps {
public:
    explicit RayTaps(const cv::Mat& pixels)
        : stride_(pixels.step1()), lastX_(pixels.cols - 2), lastY_(pixels.rows - 2) {}

    // The taps of the n samples (x0, y0) + t dir, t = t0 + i step, each
    // coordinate held at 0 from below.
    void along(double x0, double y0, cv::Point2d dir, double t0, double step, int n);

    // The samples of the image whose pixels start at data, into out.
    void sample(const float* data, double* out) const;

    int size() const { return static_cast<int>(offset_.size()); }

private:
    size_t stride_;
    int lastX_, lastY_;
    std::vector<size_t> offset_;
    std::vector<double> fx_, fy_;
};

// Fraction of the circle (centre, radius) that lies inside the frame.
double circleFractionInFrame(cv::Size frame, cv::Point2d centre, double radius);

// ---- edges located by a fitted profile (edge_fit.cpp) ----

// Along a ray, t px from its start: a step at edge on a linear background,
// its contrast changing linearly along the ray (as a light's ramp makes it),
// blurred, and an optional second step of the same blur nearby:
//   level + slope u + contrast Phi(z) + contrastSlope width (z Phi(z) + phi(z)) + neighbourContrast Phi(v / width),
// u = t - edge, z = u / width, v = t - neighbourEdge, Phi and phi the
// standard normal's distribution and density.
enum ProfileParam {
    kEdge, kLevel, kSlope, kContrast, kContrastSlope, kWidth, kNeighbourEdge, kNeighbourContrast, kProfileParams
};
struct ProfileParams {
    double v[kProfileParams] = {};
    bool neighbour = false;  // without one, the neighbour's terms are left out
};
// The model's value at t, and its derivatives by the parameters into gradient when given.
double profileModel(const ProfileParams& p, double t, double* gradient);

struct ProfileFitRequest {
    double edge = 0.0;            // where to start: the derivative's peak
    // Where the level starts when finite and only the edge and the level are
    // free; otherwise it is solved from the samples with the edge held.
    double level = std::numeric_limits<double>::quiet_NaN();
    double width = 1.0;           // the blur's; held unless fitWidth
    bool fitWidth = false;
    // A probe of the blur: only its width is of use, and only where it ends
    // inside the model's range. It converges to a share of its standard
    // errors, and ends, refused, where a step would push the width past a bound.
    bool widthProbe = false;
    bool levelsOnly = false;      // the edge and the width held: one linear solve
    bool contrastSlope = true;    // fitted; otherwise held at heldContrastSlope
    double heldContrastSlope = 0.0;
    int sign = +1;                // of the step's contrast, as the peak's
    double contrast = std::numeric_limits<double>::quiet_NaN();  // held when finite
    double slope = std::numeric_limits<double>::quiet_NaN();     // the background's, held when finite
    bool neighbour = false;
    double neighbourEdge = 0.0;
    double low = -std::numeric_limits<double>::infinity();  // the frame's clipping levels
    double high = std::numeric_limits<double>::infinity();
};

struct ProfileFit {
    bool ok = false;
    ProfileParams params;
    double rms = 0.0;
    // Where only the edge and the level were free: the fitted edge's
    // derivatives by the held height, contrast slope, background slope and
    // width (px per unit), linearised at the fit; zero otherwise.
    cv::Vec4d edgeByHeld = cv::Vec4d(0.0, 0.0, 0.0, 0.0);
    // ... and what the samples say of those held four beyond the edge and
    // the level, which are free to follow them: the normal equations'
    // information and the residuals' gradient along the held, the free two
    // eliminated (their Schur complement), before the noise; with the sum of
    // squared residuals over the samples. Summed over an outline's rays they
    // refit what the rays share from every ray.
    cv::Matx44d heldInformation = cv::Matx44d::zeros();
    cv::Vec4d heldGradient = cv::Vec4d(0.0, 0.0, 0.0, 0.0);
    double cost = 0.0;
    int samples = 0;
};

// Where a bilinear sample took its value from: the four pixels' positions
// along the ray and their weights.
struct PixelTaps {
    double t[4];
    double w[4];
};

// The distinct pixel positions a ray's samples' taps read, and each
// sample's taps' places among them: neighbouring samples share most of
// their pixels, and the model is taken once per pixel. Along a straight ray
// a pixel's samples follow one another, so each tap is looked for among the
// previous sample's taps (and its own sample's earlier ones) only.
struct TapPixels {
    std::vector<double> ts;
    std::vector<std::array<int, 4>> of;
};
void tapPixelsOf(const std::vector<PixelTaps>& taps, TapPixels& out);

// Levenberg-Marquardt on the samples (ts, values), the model clipped at the
// request's levels; with taps, the model is taken at the pixels and
// interpolated as the samples were.
ProfileFit fitProfile(const std::vector<double>& ts, const std::vector<double>& values, const ProfileFitRequest& request,
                      const std::vector<PixelTaps>* taps = nullptr);

// One clipped ray for the outline's shared step: its samples, where the
// pixels they mix lie, and its request as held at the shared height (scale
// 1) and width sharedWidth (request.width may be wider, along an oblique
// ray). The background's slope held by the request is its level's share of
// the light's change minus, where the unclipped side is the step's far
// one, the contrast's.
struct SharedStepRay {
    std::vector<double> ts, values;
    std::vector<PixelTaps> taps;
    ProfileFitRequest request;
    double sharedWidth = 1.0;
    bool slopeFollowsContrast = false;
    double angle = 0.0;  // of the ray round the outline
};

// The clipped rays' shared height (as a scale of the requests' contrasts)
// and blur width, each ray's edge and level free (shared_step.cpp says
// why); with their covariance (scale, width), from the residuals.
struct SharedStep {
    bool ok = false;
    double scale = 1.0;
    double width = 1.0;
    cv::Matx22d covariance = cv::Matx22d::zeros();
    // Each ray's edge's derivatives by the scale and the width (px per unit).
    std::vector<cv::Vec2d> edgeByShared;
};
SharedStep fitSharedStep(const std::vector<SharedStepRay>& rays, double width);

// Half-length of the profile fitted about an edge, px: the step and enough
// of both sides to see their slopes.
constexpr double kMinEdgeWindow = 3.0;
double edgeWindow(double width);

struct CircleModel;

// Moves the inlying candidates among used (weights > 0) by the shift that a
// light changing across the outline, clipping and a neighbouring step give
// their derivative's peak (wideSmoothing: the scan's); edge_fit.cpp says why.
struct EdgeCorrection {
    bool moved = false;              // some edge was moved
    // The variance the light's correction adds to each centre coordinate,
    // px^2: the contrast's harmonic is measured, not known.
    double centreVariance = 0.0;
    // The variance the clipped edges' shared step adds to the radius, px^2:
    // a height or blur held a little off moves every clipped edge alike.
    double radiusVariance = 0.0;
    bool clipped = false;  // most of the edges' profiles reach a clipping level
};
EdgeCorrection correctEdges(const GreyFrame& grey, EdgeScan& scan, const std::vector<int>& used,
                            const std::vector<double>& weights, const CircleModel& model, bool wideSmoothing);

// ---- a second step concentric with the edge (concentric_steps.cpp) ----

// The outline's profile, pooled over the rays about the fitted circle (a
// ring's mid-line), fitted as one blurred step and as two of one blur;
// offsets are px along the rays from the circle (outwards positive).
struct ConcentricSteps {
    // A disk: two steps explain the profile where one does not. A narrow
    // ring: its two edges were fitted.
    bool present = false;
    bool separated = false;  // and lie far enough apart to be told apart
    double edges[2] = {0.0, 0.0};  // the inner step first
    double sigmas[2] = {0.0, 0.0};  // their standard errors, px
    double contrasts[2] = {0.0, 0.0};  // dark to bright outwards positive
    double spacing = 0.0;  // px
};

// The pooled profile's model blurs a step by a Gaussian; the pixels' area
// and the samples' interpolation give the profile other tails, which move a
// weak step on a strong one's tail. Measured on the accuracy lab's rims
// (3 px apart, the second step 10-45 % of the first), the edge nearer the
// mark lay 0.015 px RMS, at most 0.055 px, from the truth where the fit's
// own standard error said 0.002-0.02 px: this is added to it.
constexpr double kStepModelError = 0.02;

// Where the two steps' model finds the marked one less surely than this
// (px) they are not told apart, and the measurement is refused: a radius
// between two edges would be neither.
constexpr double kMaxStepSigma = 0.15;

// Fewer rays than this seeing the outline give no pooled profile.
constexpr int kMinPooledRays = 16;

// model: a circle of one or two edges; the rays are the scan's whose candidates
// among used the fit kept (weights > 0).
ConcentricSteps concentricSteps(const GreyFrame& grey, const CircleModel& model, const EdgeScan& scan,
                                const std::vector<int>& used, const std::vector<double>& weights);

// Which of the two steps (0 or 1) lies nearer the marked radius, the circle's
// being radius.
int nearerStep(const ConcentricSteps& steps, double radius, double markedRadius);

// ---- fits (circle_fit.cpp) ----

// One or two concentric edges (a disk's edge, or a ring's two) sharing a
// centre; circles, or ellipses of one shape and orientation. An ellipse is
// written by its distance from the centre under the angle theta:
//   R(theta) = radius / sqrt(1 + e1 cos 2 theta + e2 sin 2 theta),
// so that (e1, e2) = 0 is the circle and nothing is singular there; the
// semi-axes are radius / sqrt(1 -+ |e|), the major one at
// atan2(e2, e1) / 2 + 90 degrees.
struct CircleModel {
    cv::Point2d centre;
    double radius[2] = {0.0, 0.0};
    int sign[2] = {0, 0};
    int edges = 1;
    bool elliptic = false;
    double ellipticity[2] = {0.0, 0.0};
};

// Distance of the model's edge g from its centre under the angle theta.
double modelReach(const CircleModel& model, int g, double theta);

// The semi-axes (a >= b) and the direction of a (radians, [0, pi)) of the
// model's edge of the given radius.
void ellipseAxes(const CircleModel& model, double radius, double& a, double& b, double& angle);

// Algebraic start: Taubin's fit, or false when the points do not determine a circle.
bool taubinFit(const std::vector<cv::Point2d>& points, cv::Point2d& centre, double& radius);

struct RobustFit {
    bool ok = false;
    CircleModel model;
    double scale = 0.0;      // robust scale of the residuals, px
    int support = 0;         // rays with an edge of the right polarity within kSupportTolerance
    std::vector<int> used;   // candidate index per sample the fit saw
    std::vector<double> residuals, weights;
    cv::Matx66d covariance = cv::Matx66d::zeros();  // cx, cy, radius[0], radius[1], e1, e2
    double loss = 0.0;       // sum of the residuals' Tukey loss at the final scale
    bool returned = false;   // stopped beside an earlier fit (fitRobust's earlier)
};

// The scatter the edges' own noise gives the fit's residuals: a MAD's, from
// the steps between each edge's residuals lag entries apart round the
// outline, each step holding two edges' noise. A shape the fit's model
// cannot follow changes little over a few rays and cancels from the steps;
// lag keeps them as far apart as neighbouring rays' samples stop moving
// together. 0 where too few residuals.
double noiseAlongOutline(const EdgeScan& scan, const RobustFit& fit, int lag);

constexpr double kSupportTolerance = 1.0;
// px: below this, residuals are rounding, not noise; no fit's scale is smaller.
constexpr double kMinScale = 0.03;

// Fits made already on one scan: each model with its robust scale.
using FittedModels = std::vector<std::pair<CircleModel, double>>;

// Geometric Levenberg-Marquardt with Tukey's biweight under a MAD scale. Each
// ray lends the fit, per edge, the candidate nearest the current circle.
// With earlier fits, a fit whose step comes beside one of them (returnsTo)
// would end at it: it stops there, neither ok nor fitted further, and says
// so (RobustFit::returned).
RobustFit fitRobust(const EdgeScan& scan, const CircleModel& start, const FittedModels* earlier = nullptr);

// Whether fitRobust on the scan that fitted `fitted` (robust scale `scale`),
// started from `start` instead, comes straight back to it: the start moves
// no edge along its ray by kReturnShare of the scale (stray_arcs.cpp says
// how that was measured). Such a fit is not made again.
constexpr double kReturnShare = 0.15;
bool returnsTo(const CircleModel& start, const CircleModel& fitted, double scale);

// Whether points lie within kSupportTolerance of a circle, as
// |distance - radius| < kSupportTolerance decides it, the square root taken
// only where the squared distance cannot decide: the consensus asks this
// tens of thousands of times. The margins (a billionth) are far wider than
// the rounding of the squares and far narrower than any real distance.
class SupportBand {
public:
    SupportBand(cv::Point2d centre, double radius) : centre_(centre), radius_(radius) {
        constexpr double kMargin = 1e-9;
        const double inner = radius - kSupportTolerance, outer = radius + kSupportTolerance;
        outsideAbove_ = outer * outer * (1.0 + kMargin);
        insideBelow_ = outer * outer * (1.0 - kMargin);
        // Below a pixel the inner square's margin could be lost in rounding.
        const bool innerDecides = inner >= 1.0;
        outsideBelow_ = innerDecides ? inner * inner * (1.0 - kMargin) : -1.0;
        insideAbove_ = innerDecides ? inner * inner * (1.0 + kMargin) : HUGE_VAL;
    }

    bool holds(cv::Point2d q) const {
        const double dx = q.x - centre_.x, dy = q.y - centre_.y;
        const double squared = dx * dx + dy * dy;
        if (squared > outsideAbove_ || squared < outsideBelow_) {
            return false;
        }
        if (squared > insideAbove_ && squared < insideBelow_) {
            return true;
        }
        return std::abs(distance(q, centre_) - radius_) < kSupportTolerance;
    }

private:
    cv::Point2d centre_;
    double radius_;
    double outsideAbove_, insideBelow_, outsideBelow_, insideAbove_;
};

// Rays with a candidate of the model's polarity within kSupportTolerance.
int edgeSupport(const EdgeScan& scan, const CircleModel& model);

// The best of several starts (the mark, the algebraic fit, RANSAC) for one
// polarity: most support, then the tightest.
RobustFit fitFromStarts(const EdgeScan& scan, int sign, const CircleMark& mark);

// The same for an ellipse of one polarity: from the circle fitted (or the
// mark, where none was) and from the algebraic ellipse of its edges. With
// circleUnlessApart, the caller keeps the circle unless the ellipse leads
// away from it: an ellipse whose step comes beside the circle is not fitted
// further (none may then come back ok).
RobustFit fitEllipseFromStarts(const EdgeScan& scan, int sign, const RobustFit& circle, const CircleMark& mark,
                               bool circleUnlessApart = false);

// ---- edges beside another step (near_steps.cpp) ----

// The fit again from its model without the rays on which another step lies
// within the derivative's reach of an edge the fit kept (a disk's, or either
// of a ring's, the ring's other edge not counted; wideSmoothing: the scan's),
// scan left without their candidates. Where a large share of the rays sees
// one (the object's own: a rim, a narrow ring taken for a disk) or none
// does, fit as it is and scan untouched.
RobustFit withoutEdgesBesideSteps(const GreyFrame& grey, EdgeScan& scan, const RobustFit& fit, bool wideSmoothing);

// ---- runs of edges off the circle (stray_arcs.cpp) ----

// The fit restarted without the runs of edges beside each gap in the
// outline, kept where a restart's robust scale is clearly tighter: a
// neighbouring outline or a line along the edge bends the edges there off
// the circle by less than the fit's band, and taken in sample by sample
// they drag it.
struct StrayArcFit {
    RobustFit fit;
    // The centre (and first radius) of the farthest restart that fitted as
    // tightly, relative to fit's: the edges do not choose between them.
    cv::Point2d rival;
    double rivalRadius = 0.0;
};
StrayArcFit withoutStrayArcs(const EdgeScan& scan, const RobustFit& fit);

// ---- small dots, fitted whole (dot_fit.cpp) ----

// Below this marked radius the profiles' derivative kernel (3 x 1.5 px either
// side of a peak) reaches across the disk to the opposite edge, and rays that
// start at the centre lack the samples behind the peak: a dot is fitted whole
// instead, as a blurred disk over the pixels of a window around the mark.
constexpr double kDotRadius = 5.0;

// The value of a disk of the radius blurred by a Gaussian of standard
// deviation blur, at distance d from its centre (1 deep inside, 0 far out);
// byRadius, when given, receives its derivative by the radius.
double blurredDisk(double d, double radius, double blur, double* byRadius);

// The dot's parameters: its centre, radius and blur, the background and the
// contrast at origin, the light's relative change per px in x and y there,
// and a plane added to the background (grey levels per px). Light that
// changes across the dot multiplies the background and the disk alike: to
// first order a plane under the dot and a contrast that changes linearly
// across it in the same proportion, which the blur spreads as it spreads the
// disk; light added to the scene (a flare, a reflection) changes the
// background only.
constexpr int kDotParams = 10;
enum DotParam { kDotX, kDotY, kDotDiskRadius, kDotBlur, kDotBackground, kDotContrast, kDotLightX, kDotLightY,
                kDotAddedX, kDotAddedY };
using DotParams = cv::Vec<double, kDotParams>;

// The model's level at pixel (x, y), unclipped, and its derivatives by the
// parameters into row when given.
double dotLevel(const DotParams& p, cv::Point2d origin, double x, double y, DotParams* row);

// The dot near the mark by least squares over the window's pixels, the model
// clipped at the frame's levels, the light multiplying (added light only
// where the residuals ask for it). Where the residuals pass what the frame's
// noise explains, the covariance is widened by it and a warning says so.
// found is left false; reason is empty when it succeeded.
CircleMeasurement fitDot(GreyFrame& grey, const CircleMark& mark, const RefineOptions& options);

// ---- through the lens (lens_fit.cpp) ----

// The candidates' points moved into the ideal image, where the fit is made.
void undistortScan(EdgeScan& scan, const Lens& lens);

// The marked circle as the ideal image sees it.
CircleMark idealMark(const CircleMark& mark, const Lens& lens);

// Aims the request, a scan of the frame, at the band of halfWidth around the
// ideal model's edges as the lens shows them in the frame.
void aimThroughLens(ScanRequest& request, const CircleModel& model, double halfWidth, const Lens& lens);

// The centre of a fit made in the ideal image carried into the frame with its
// covariance; the fit itself (centre, radius, their errors) kept in m.ideal.
void centreIntoFrame(CircleMeasurement& m, const Lens& lens);

// A measurement fitted in the ideal image, reported in the frame: its ideal
// circle kept in m.ideal, x and y (and their covariance) carried into the
// frame, the samples put back where they were found, the shift from the mark.
void reportThroughLens(CircleMeasurement& m, const Lens& lens, const CircleMark& frameMark);

// A measurement fitted in the frame (a small dot, where the lens is affine
// across it) given its ideal circle.
void idealFromFrame(CircleMeasurement& m, const Lens& lens);

// ---- the colour channels (channel_check.cpp) ----

// On a colour frame, the final pass again on each channel. Where the
// channels' circles lie farther apart than their standard errors explain
// (lateral colour), the answer becomes their mean weighted by each one's
// share of the grey edge, its covariance widened for what the channels do
// not share, and a warning says by how much they disagree. greyNoise: the
// grey frame's noise as the refinement found it.
void checkChannels(const cv::Mat& frame, double greyNoise, const CircleMark& mark, const RefineOptions& options,
                   CircleMeasurement& m);

// ---- the whole refinement on a grey frame (refine_circle.cpp) ----

// The factor a fit's covariance is widened by for the pixels neighbouring
// rays share (their samples are not independent).
double sharedPixelInflation(const EdgeScan& scan, const CircleModel& model);

// firstFit, when given, receives the circle of the first, wide scan (before
// the re-sampled passes refine it).
CircleMeasurement refineOnGrey(GreyFrame& grey, const CircleMark& mark, const RefineOptions& options,
                               CircleMark* firstFit = nullptr);

}  // namespace calicenter::measure::detail
