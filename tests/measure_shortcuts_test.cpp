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
// squared distances, the fits' Cholesky solve, and a clipped profile's
// model taken once per shared pixel. Each must give what the plain way
// gives, to the bit where it claims to.

namespace {

namespace detail = calicenter::measure::detail;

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
