#include "measure/measure_detail.h"
#include "scene.h"
#include "support/case_name.h"
#include "support/clipped_ray.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

// The measurement's shortcuts against the plain ways they stand for: scans
// sharing their rays between images, the consensus deciding support from
// squared distances, the fits' Cholesky solve, a clipped profile's model
// taken once per shared pixel, and fits not made again from starts beside a
// fit already made. Each must give what the plain way gives, to the bit
// where it claims to.

namespace {

namespace detail = calicenter::measure::detail;

// px: how near a fit made again from a start beside it must come back. On
// these frames they came back within 1e-6 px; the worst of the lab's, on a
// first scan's weak edges, within 0.032 px.
constexpr double kCameBack = 1e-4;

struct SharedScanCase {
    const char* what;
    double x, y;  // the circle's centre in a 320 x 240 frame
    bool coarse, wideSmoothing;
    double ellipticity;
};
CALICENTER_PRINT_CASE(SharedScanCase)

class SharedScan : public testing::TestWithParam<SharedScanCase> {};

// Three images with different steps and noise, scanned together, give each
// the candidates it gets alone: nothing of one image's peaks, largest
// answers or noise leaks into another's.
TEST_P(SharedScan, GivesEachImageItsOwnCandidates) {
    const SharedScanCase& c = GetParam();
    std::vector<detail::GreyFrame> planes;
    for (int k = 0; k < 3; ++k) {
        SceneRecipe scene;
        scene.size = {320, 240};
        scene.circle = {c.x + 0.3 * k, c.y - 0.2 * k, 40.0 + k, 0.0, 120.0 + 50.0 * k};
        scene.blurSigma = 1.0 + 0.2 * k;
        scene.noiseSigma = 2.0 + 3.0 * k;
        scene.seed = 7 + k;
        planes.push_back(detail::greyRegion(renderScene(scene), cv::Rect(20, 10, 280, 220)));
    }
    detail::ScanRequest request;
    request.centre = {c.x, c.y};
    request.inner = 32.0;
    request.outer = 50.0;
    request.coarse = c.coarse;
    request.wideSmoothing = c.wideSmoothing;
    request.ellipticity[0] = c.ellipticity;
    detail::EdgeScan together[3];
    detail::scanEdges(planes.data(), 3, request, together);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(testing::Message() << "image " << k);
        const detail::EdgeScan alone = detail::scanEdges(planes[k], request);
        ASSERT_GT(alone.candidates.size(), 32u);
        EXPECT_EQ(together[k].rays, alone.rays);
        EXPECT_EQ(together[k].firstAngle, alone.firstAngle);
        EXPECT_EQ(together[k].angleStep, alone.angleStep);
        ASSERT_EQ(together[k].candidates.size(), alone.candidates.size());
        for (size_t i = 0; i < alone.candidates.size(); ++i) {
            const detail::EdgeCandidate &a = together[k].candidates[i], &b = alone.candidates[i];
            ASSERT_TRUE(a.ray == b.ray && a.sign == b.sign && a.point == b.point && a.strength == b.strength)
                << "candidate " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scans, SharedScan,
    testing::Values(SharedScanCase{"fine", 160.2, 120.7, false, false, 0.0},
                    SharedScanCase{"coarse wide", 160.2, 120.7, true, true, 0.0},
                    SharedScanCase{"elliptic band", 158.9, 121.3, false, true, 0.15},
                    SharedScanCase{"cut by the region", 40.5, 60.4, false, false, 0.0}),
    CaseName());

// The exact test of support, as the consensus made it before it looked at
// squares first.
bool supportedExactly(cv::Point2d q, cv::Point2d centre, double radius) {
    return std::abs(detail::distance(q, centre) - radius) < detail::kSupportTolerance;
}

// Points on both sides of both edges of the band, at and a few ulps either
// side of the tolerance, and far in and out, round circles from below a
// pixel to a million: the band never disagrees with the exact test.
TEST(SupportBand, DecidesAsTheDistanceDoes) {
    const cv::Point2d centre(123.456, -78.9);
    for (double radius : {0.3, 1.0, 1.7, 2.0, 5.5, 64.0, 1000.25, 1e6}) {
        const detail::SupportBand band(centre, radius);
        int decided = 0;
        for (double off : {-3.0, -1.5, -1.0, -0.999999, -0.5, 0.0, 0.5, 0.999999, 1.0, 1.5, 3.0, 50.0}) {
            for (int ulps = -4; ulps <= 4; ++ulps) {
                double reach = std::max(0.0, radius + off);
                for (int u = 0; u < std::abs(ulps); ++u) {
                    reach = std::nextafter(reach, ulps > 0 ? HUGE_VAL : 0.0);
                }
                for (int a = 0; a < 16; ++a) {
                    const double angle = 0.39 * a + 0.05;
                    const cv::Point2d q = centre + reach * cv::Point2d(std::cos(angle), std::sin(angle));
                    SCOPED_TRACE(testing::Message() << "radius " << radius << ", offset " << off << ", ulps "
                                                    << ulps << ", angle " << angle);
                    ASSERT_EQ(band.holds(q), supportedExactly(q, centre, radius));
                    decided += supportedExactly(q, centre, radius);
                }
            }
        }
        EXPECT_GT(decided, 0) << "radius " << radius;
    }
}

template <int N>
cv::Matx<double, N, N> positiveDefinite(cv::RNG& rng) {
    cv::Matx<double, N, N> a;
    rng.fill(a, cv::RNG::UNIFORM, -1.0, 1.0);
    return a.t() * a + cv::Matx<double, N, N>::eye() * 1e-3;
}

template <int N>
void expectSolvedAsCvSolve(cv::RNG& rng) {
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(testing::Message() << N << " unknowns, trial " << trial);
        cv::Matx<double, N, N> a = positiveDefinite<N>(rng);
        if (trial % 5 == 4) {
            a(N - 1, N - 1) = -1.0;  // not positive definite
        }
        cv::Vec<double, N> b;
        rng.fill(b, cv::RNG::UNIFORM, -10.0, 10.0);
        cv::Vec<double, N> expected, solved;
        const bool expectedOk = cv::solve(a, b, expected, cv::DECOMP_CHOLESKY);
        ASSERT_EQ(detail::solveCholesky(a, b, solved), expectedOk);
        if (expectedOk) {
            for (int k = 0; k < N; ++k) {
                ASSERT_EQ(solved[k], expected[k]) << "unknown " << k;
            }
        }
    }
}

// The fits' sizes: the edge profile's levels (5) and all of it (8), the
// circle or ellipse and the dot (6), the ring's circle (4).
TEST(SolveCholesky, GivesCvSolvesBitsAndRefusals) {
    cv::RNG rng(42);
    expectSolvedAsCvSolve<4>(rng);
    expectSolvedAsCvSolve<5>(rng);
    expectSolvedAsCvSolve<6>(rng);
    expectSolvedAsCvSolve<8>(rng);
}

// A clipped step sampled as the frame interpolates it: samples half a pixel
// apart along a ray tilted across the pixel grid, each from four pixels it
// shares with its neighbours. The fit that takes the model once per shared
// pixel must fit as one that takes it per tap: the same taps moved by a
// hair, so that none is shared, give the same edge and levels to far below
// anything measured.
TEST(ClippedProfileFit, SharingPixelsBetweenSamplesChangesNothing) {
    detail::ProfileParams truth;
    truth.v[detail::kEdge] = 0.23;
    truth.v[detail::kLevel] = 40.0;
    truth.v[detail::kContrast] = 400.0;
    truth.v[detail::kWidth] = 0.9;
    const ClippedRay ray = clippedRay(truth, 0.4);
    const std::vector<double>& ts = ray.ts;
    const std::vector<double>& values = ray.values;
    const std::vector<detail::PixelTaps>& shared = ray.taps;
    std::vector<detail::PixelTaps> apart = shared;
    for (size_t i = 0; i < apart.size(); ++i) {
        for (int k = 0; k < 4; ++k) {
            apart[i].t[k] += 1e-11 * (4 * i + k + 1);
        }
    }
    // The whole fit with its width, and the one of the edge and the level
    // alone, the height and the blur held (a clipped outline's every ray).
    for (const bool heldStep : {false, true}) {
        SCOPED_TRACE(heldStep ? "edge and level only" : "width fitted");
        detail::ProfileFitRequest request;
        request.edge = 0.15;
        request.width = heldStep ? 0.9 : 1.0;
        request.fitWidth = !heldStep;
        request.contrastSlope = false;
        request.sign = +1;
        request.low = 0.0;
        request.high = 255.0;
        if (heldStep) {
            request.contrast = 400.0;
            request.slope = 0.0;
        }
        const detail::ProfileFit a = detail::fitProfile(ts, values, request, &shared);
        const detail::ProfileFit b = detail::fitProfile(ts, values, request, &apart);
        ASSERT_TRUE(a.ok);
        ASSERT_TRUE(b.ok);
        // A real fit of the step, not one stuck at its start (measured 0.013 px off).
        EXPECT_NEAR(a.params.v[detail::kEdge], truth.v[detail::kEdge], 0.02);
        EXPECT_NEAR(a.params.v[detail::kEdge], b.params.v[detail::kEdge], 1e-8);
        EXPECT_NEAR(a.params.v[detail::kWidth], b.params.v[detail::kWidth], 1e-8);
        EXPECT_NEAR(a.params.v[detail::kLevel], b.params.v[detail::kLevel], 1e-6);
        EXPECT_NEAR(a.params.v[detail::kContrast], b.params.v[detail::kContrast], 1e-6);
    }
}

// Fits from starts that returnsTo puts beside a fit, made anyway: each
// comes back to the fit, so that not making it loses nothing. The starts
// spend nearly all the share it allows, on the centre, the radii and the
// ellipticity in turn and together, on outlines whose scale is set by their
// noise (a noisy and a weak disk, a small one, a ring) or by their shape
// (an ellipse), on the first scan's weak, coarse edges as on a last scan's.
struct ReturnCase {
    const char* what;
    SceneCircle circle;
    double noise;
    int edges;
    bool elliptic;
    bool firstScan;
};
CALICENTER_PRINT_CASE(ReturnCase)

class StartBesideFit : public testing::TestWithParam<ReturnCase> {};

TEST_P(StartBesideFit, ComesBackToIt) {
    const ReturnCase& c = GetParam();
    SceneRecipe scene;
    scene.size = {200, 200};
    scene.circle = c.circle;
    scene.blurSigma = 1.0;
    scene.noiseSigma = c.noise;
    scene.seed = 11;
    const detail::GreyFrame grey = detail::greyRegion(renderScene(scene), cv::Rect(0, 0, 200, 200));
    const double half = c.circle.ringWidth / 2.0;
    const double outer = c.circle.radius + half;
    const double inner = c.elliptic ? outer * c.circle.axisRatio : c.circle.radius - half;
    detail::ScanRequest request;
    request.centre = {c.circle.x, c.circle.y};
    request.inner = std::max(inner - 6.0, 1.0);
    request.outer = outer + 6.0;
    if (c.firstScan) {
        request.coarse = true;
        request.noiseMultiple = 3.0;
    }
    const detail::EdgeScan scan = detail::scanEdges(grey, request);
    detail::CircleModel truth;
    truth.centre = {c.circle.x, c.circle.y};
    truth.edges = c.edges;
    truth.elliptic = c.elliptic;
    truth.radius[0] = c.edges == 2 ? c.circle.radius - half : (c.elliptic ? std::sqrt(inner * outer) : c.circle.radius);
    truth.radius[1] = c.circle.radius + half;
    truth.sign[0] = c.edges == 2 ? +1 : -1;
    truth.sign[1] = -1;
    const detail::RobustFit fit = detail::fitRobust(scan, truth);
    ASSERT_TRUE(fit.ok);
    ASSERT_EQ(fit.model.elliptic, c.elliptic);

    cv::RNG rng(0x5ea7);
    for (int trial = 0; trial < 24; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        // The share split between the centre, one radius and the
        // ellipticity, one of them alone on every third trial.
        double parts[3] = {rng.uniform(0.0, 1.0), rng.uniform(0.0, 1.0), c.elliptic ? rng.uniform(0.0, 1.0) : 0.0};
        if (trial % 3 == 0) {
            for (int k = 0; k < 3; ++k) {
                parts[k] = k == (trial / 3) % (c.elliptic ? 3 : 2) ? 1.0 : 0.0;
            }
        }
        const double total = parts[0] + parts[1] + parts[2];
        const double towards = rng.uniform(0.0, 2.0 * CV_PI);
        // Shrunk from the share's full size in steps of 2 % until returnsTo
        // lets it by.
        detail::CircleModel start;
        for (double budget = detail::kReturnShare * fit.scale / total;; budget *= 0.98) {
            start = fit.model;
            start.centre += parts[0] * budget * cv::Point2d(std::cos(towards), std::sin(towards));
            start.radius[trial % c.edges] += (trial % 2 == 0 ? 1.0 : -1.0) * parts[1] * budget;
            if (c.elliptic) {
                const double de = 2.0 * parts[2] * budget / fit.model.radius[0];
                start.ellipticity[0] += de * std::cos(3.0 * towards);
                start.ellipticity[1] += de * std::sin(3.0 * towards);
            }
            if (detail::returnsTo(start, fit.model, fit.scale)) {
                break;
            }
        }
        const detail::RobustFit again = detail::fitRobust(scan, start);
        ASSERT_TRUE(again.ok);
        EXPECT_LT(cv::norm(again.model.centre - fit.model.centre), kCameBack);
        for (int g = 0; g < c.edges; ++g) {
            EXPECT_NEAR(again.model.radius[g], fit.model.radius[g], kCameBack) << "edge " << g;
        }
        EXPECT_NEAR(again.model.ellipticity[0], fit.model.ellipticity[0], kCameBack / fit.model.radius[0]);
        EXPECT_NEAR(again.model.ellipticity[1], fit.model.ellipticity[1], kCameBack / fit.model.radius[0]);
        EXPECT_NEAR(again.scale, fit.scale, 0.01 * fit.scale);
        EXPECT_EQ(again.support, fit.support);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outlines, StartBesideFit,
    testing::Values(ReturnCase{"noisy disk", {100.3, 99.6, 40.0, 0.0, 200.0}, 25.0, 1, false, false},
                    ReturnCase{"weak disk, first scan", {100.3, 99.6, 40.0, 0.0, 58.0}, 3.0, 1, false, true},
                    ReturnCase{"weak disk", {100.3, 99.6, 40.0, 0.0, 62.0}, 3.0, 1, false, false},
                    ReturnCase{"small disk", {100.3, 99.6, 7.0, 0.0, 200.0}, 12.0, 1, false, false},
                    ReturnCase{"ring", {100.3, 99.6, 40.0, 10.0, 200.0}, 20.0, 2, false, false},
                    ReturnCase{"ellipse", {100.3, 99.6, 40.0, 0.0, 200.0, 0.8, 0.5}, 20.0, 1, true, false},
                    ReturnCase{"ellipse, first scan", {100.3, 99.6, 40.0, 0.0, 120.0, 0.8, 0.5}, 10.0, 1, true, true}),
    CaseName());

// The largest move along a ray of the fitted model's centre that start's
// edges make against its own, found by walking round start's outline.
double largestEdgeMove(const detail::CircleModel& start, const detail::CircleModel& fitted) {
    double largest = 0.0;
    for (int g = 0; g < fitted.edges; ++g) {
        for (int k = 0; k < 3600; ++k) {
            const double theta = 2.0 * CV_PI * k / 3600.0;
            const cv::Point2d edge =
                start.centre + detail::modelReach(start, g, theta) * cv::Point2d(std::cos(theta), std::sin(theta));
            const cv::Point2d d = edge - fitted.centre;
            const double phi = std::atan2(d.y, d.x);
            largest = std::max(largest, std::abs(std::hypot(d.x, d.y) - detail::modelReach(fitted, g, phi)));
        }
    }
    return largest;
}

// returnsTo's first-order measure of a start's move against the edges' own
// moves walked round the outline: it never lets by a start that moves some
// edge by more than the share (beyond the second order), and on a circle's
// or ring's centre or radius moved alone it lets by nearly all the share.
TEST(ReturnsTo, LetsByNoStartThatMovesAnEdgeByTheShare) {
    cv::RNG rng(0x7e7);
    int letBy = 0;
    for (int trial = 0; trial < 600; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        detail::CircleModel fitted;
        fitted.centre = {rng.uniform(-50.0, 50.0), rng.uniform(-50.0, 50.0)};
        fitted.edges = trial % 3 == 1 ? 2 : 1;
        fitted.radius[0] = rng.uniform(5.0, 200.0);
        fitted.radius[1] = fitted.edges == 2 ? fitted.radius[0] + rng.uniform(2.0, 20.0) : 0.0;
        fitted.elliptic = trial % 3 == 2;
        if (fitted.elliptic) {
            fitted.ellipticity[0] = rng.uniform(-0.3, 0.3);
            fitted.ellipticity[1] = rng.uniform(-0.3, 0.3);
        }
        const double scale = rng.uniform(0.03, 1.0);
        const double share = detail::kReturnShare * scale;
        const int alone = trial % 4;  // 0: all parts, else the one part moved
        detail::CircleModel start = fitted;
        const double towards = rng.uniform(0.0, 2.0 * CV_PI);
        const double size = rng.uniform(0.0, 1.6) * share;
        if (alone == 0 || alone == 1) {
            start.centre += size * rng.uniform(0.0, 1.0) * cv::Point2d(std::cos(towards), std::sin(towards));
        }
        if (alone == 0 || alone == 2) {
            start.radius[rng.uniform(0, fitted.edges)] += size * rng.uniform(-1.0, 1.0);
        }
        if (fitted.elliptic && (alone == 0 || alone == 3)) {
            const double de = 2.0 * size * rng.uniform(0.0, 1.0) / fitted.radius[fitted.edges - 1];
            start.ellipticity[0] += de * std::cos(towards);
            start.ellipticity[1] += de * std::sin(towards);
        }
        const double moved = largestEdgeMove(start, fitted);
        if (detail::returnsTo(start, fitted, scale)) {
            ++letBy;
            EXPECT_LE(moved, share * (1.0 + 1e-3)) << "moved " << moved << " px, share " << share << " px";
        } else if (!fitted.elliptic && (alone == 1 || alone == 2)) {
            // A circle's centre or radius alone: the measure is the move
            // itself, to first order (an ellipse's bounds the worst angle).
            EXPECT_GT(moved, share * 0.98) << "moved " << moved << " px, share " << share << " px";
        }
    }
    EXPECT_GT(letBy, 150);
}

// The selection's order statistics against the sorted values', on the kinds
// of value it takes: noisy levels, whole grey levels with many equal ones (a
// flat or clipped side), runs already in order or reversed, sizes about its
// switch to the standard selection, and NaN, which goes the standard way.
struct MedianCase {
    const char* what;
    int size;
    int levels;  // distinct whole values drawn, or 0 for continuous noise
    int order;   // 0 as drawn, +1 ascending, -1 descending
};
CALICENTER_PRINT_CASE(MedianCase)

class MedianSelection : public testing::TestWithParam<MedianCase> {};

TEST_P(MedianSelection, GivesTheSortedValueOfTheRank) {
    const MedianCase& c = GetParam();
    cv::RNG rng(0x3ed1a);
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        std::vector<double> values(c.size);
        for (double& v : values) {
            v = c.levels > 0 ? rng.uniform(0, c.levels) : 128.0 + rng.gaussian(5.0);
        }
        if (c.order != 0) {
            std::sort(values.begin(), values.end());
            if (c.order < 0) {
                std::reverse(values.begin(), values.end());
            }
        }
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(detail::medianOf(values), sorted[sorted.size() / 2]);
        // The rank a scan's threshold takes, its rays' upper quartile.
        EXPECT_EQ(detail::orderStatistic(values, values.size() * 3 / 4), sorted[sorted.size() * 3 / 4]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MedianSelection,
    testing::Values(MedianCase{"one value", 1, 0, 0}, MedianCase{"two values", 2, 0, 0},
                    MedianCase{"just below the switch", 31, 0, 0}, MedianCase{"just above the switch", 33, 0, 0},
                    MedianCase{"a pooled column of noise", 512, 0, 0}, MedianCase{"an even count", 1000, 0, 0},
                    MedianCase{"all equal", 512, 1, 0}, MedianCase{"two levels", 513, 2, 0},
                    MedianCase{"a few grey levels", 512, 6, 0}, MedianCase{"ascending", 512, 0, +1},
                    MedianCase{"descending with equal runs", 700, 9, -1}),
    CaseName());

TEST(MedianSelection, TakesNaNTheStandardWay) {
    std::vector<double> values = {3.0, std::nan(""), 1.0, 2.0};
    std::vector<double> standard = values;
    std::nth_element(standard.begin(), standard.begin() + 2, standard.end());
    const double median = detail::medianOf(values);
    EXPECT_TRUE(median == standard[2] || (std::isnan(median) && std::isnan(standard[2])));
}

}  // namespace
