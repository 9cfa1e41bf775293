#include "crlb.h"
#include "measure/measure_detail.h"
#include "scene.h"
#include "support/centre_region.h"
#include "support/case_name.h"
#include "support/clipped_ray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace detail = calicenter::measure::detail;
namespace measure = calicenter::measure;

namespace {

// Measured on the scene below: 0.0010 and 0.0017 px; the derivative's peaks
// alone were 0.013 and 0.027 px off.
constexpr double kRampTolerance = 0.004;
// Under noise 2 the same scene's centre was 0.0006-0.0046 px off.
constexpr double kNoisyRampTolerance = 0.006;
constexpr double kClippedRampTolerance = 0.006;
constexpr double kWhiteDiskTolerance = 0.06;
constexpr double kSigmas999 = 3.7;  // a coordinate's 99.9 % region, in its sigmas
constexpr double kTiltedCentreTolerance = 0.01;
constexpr double kTiltedAxisTolerance = 0.02;

detail::ProfileParams someProfile() {
    detail::ProfileParams p;
    p.neighbour = true;
    p.v[detail::kEdge] = 10.3;
    p.v[detail::kLevel] = 52.0;
    p.v[detail::kSlope] = 0.7;
    p.v[detail::kContrast] = 140.0;
    p.v[detail::kContrastSlope] = -3.0;
    p.v[detail::kWidth] = 1.1;
    p.v[detail::kNeighbourEdge] = 13.1;
    p.v[detail::kNeighbourContrast] = -60.0;
    return p;
}

// The analytic derivatives the profile's fit steps by, against central differences.
TEST(EdgeProfile, DerivativesMatchFiniteDifferences) {
    const detail::ProfileParams p = someProfile();
    for (double t = 6.0; t <= 16.0; t += 0.37) {
        double gradient[detail::kProfileParams];
        detail::profileModel(p, t, gradient);
        for (int k = 0; k < detail::kProfileParams; ++k) {
            SCOPED_TRACE(testing::Message() << "t " << t << ", parameter " << k);
            const double h = 1e-6 * std::max(1.0, std::abs(p.v[k]));
            detail::ProfileParams up = p, down = p;
            up.v[k] += h;
            down.v[k] -= h;
            const double numeric = (detail::profileModel(up, t, nullptr) - detail::profileModel(down, t, nullptr)) / (2 * h);
            EXPECT_NEAR(gradient[k], numeric, 1e-5 * std::max(1.0, std::abs(numeric)));
        }
    }
}

// A clipped step is fitted where it is, not where its clipped profile is steepest.
TEST(EdgeProfile, ClippedStepIsFoundAtItsEdge) {
    detail::ProfileParams truth = someProfile();
    truth.v[detail::kContrast] = 400.0;
    truth.v[detail::kContrastSlope] = 0.0;
    truth.v[detail::kNeighbourContrast] = 0.0;
    std::vector<double> ts, values;
    for (double t = 6.0; t <= 14.5; t += 0.5) {
        ts.push_back(t);
        values.push_back(std::min(255.0, detail::profileModel(truth, t, nullptr)));
    }
    detail::ProfileFitRequest request;
    request.edge = 9.6;
    request.fitWidth = true;
    request.contrastSlope = false;
    request.low = 0.0;
    request.high = 255.0;
    const detail::ProfileFit fit = detail::fitProfile(ts, values, request);
    ASSERT_TRUE(fit.ok);
    EXPECT_NEAR(fit.params.v[detail::kEdge], truth.v[detail::kEdge], 1e-3);
    EXPECT_NEAR(fit.params.v[detail::kWidth], truth.v[detail::kWidth], 1e-3);
}

// A clipped step's truth, and a request holding its height, slopes and
// width where the frame does not show them: the frame's own or a little off.
detail::ProfileParams clippedTruth() {
    detail::ProfileParams truth = clippedStep();
    truth.v[detail::kSlope] = 1.5;
    truth.v[detail::kContrastSlope] = -6.0;
    return truth;
}
detail::ProfileFitRequest clippedRequest(double contrast, double contrastSlope, double slope, double width) {
    detail::ProfileFitRequest request;
    request.edge = 0.15;
    request.width = width;
    request.contrastSlope = false;
    request.contrast = contrast;
    request.heldContrastSlope = contrastSlope;
    request.slope = slope;
    request.low = 0.0;
    request.high = 255.0;
    return request;
}
// The held four in the order of ProfileFit's derivatives by them.
double* heldOf(detail::ProfileFitRequest& request, int held) {
    double* all[4] = {&request.contrast, &request.heldContrastSlope, &request.slope, &request.width};
    return all[held];
}

// A clipped ray's edge follows its held height, contrast slope, background
// slope and width as the fit's derivatives say: against the edges refitted
// with each held a little either way, on rays across the pixel grid and with
// the held values off the frame's own (measured: within 0.8 % of the
// differences, which the refits' convergence limits).
TEST(EdgeProfile, ClippedEdgeFollowsItsHeldParametersAsItsDerivativesSay) {
    constexpr double kRelativeTolerance = 0.02;
    const detail::ProfileParams truth = clippedTruth();
    // Of the height, the contrast slope, the background slope and the width.
    const double steps[4] = {20.0, 6.0, 1.0, 0.05};
    for (const double angle : {0.0, 0.4, 0.8}) {
        const ClippedRay ray = clippedRay(truth, angle);
        const detail::ProfileFitRequest request = clippedRequest(390.0, -5.0, 1.2, 0.9);
        const detail::ProfileFit fit = detail::fitProfile(ray.ts, ray.values, request, &ray.taps);
        ASSERT_TRUE(fit.ok);
        for (int held = 0; held < 4; ++held) {
            SCOPED_TRACE(testing::Message() << "ray at " << angle << ", held parameter " << held);
            detail::ProfileFitRequest up = request, down = request;
            up.edge = down.edge = fit.params.v[detail::kEdge];
            double* upHeld[4] = {heldOf(up, 0), heldOf(up, 1), heldOf(up, 2), heldOf(up, 3)};
            double* downHeld[4] = {heldOf(down, 0), heldOf(down, 1), heldOf(down, 2), heldOf(down, 3)};
            *upHeld[held] += steps[held];
            *downHeld[held] -= steps[held];
            const detail::ProfileFit a = detail::fitProfile(ray.ts, ray.values, up, &ray.taps);
            const detail::ProfileFit b = detail::fitProfile(ray.ts, ray.values, down, &ray.taps);
            ASSERT_TRUE(a.ok && b.ok);
            const double numeric = (a.params.v[detail::kEdge] - b.params.v[detail::kEdge]) / (2.0 * steps[held]);
            EXPECT_NEAR(fit.edgeByHeld[held], numeric, kRelativeTolerance * std::abs(numeric));
            EXPECT_GT(std::abs(numeric) * steps[held], 1e-3) << "a held parameter that does not move the edge tests nothing";
        }
    }
}

// What a clipped ray's fit says of a held parameter leads back to the
// truth: held off the frame's own (the others at theirs), one Gauss-Newton
// step along it from the fit's held information and gradient recovers the
// offset, and the edge, moved by its derivative times the step, the truth's
// edge (measured on noiseless rays: within 4 % of the offset, the step being
// linearised, and 0.0008 px).
TEST(EdgeProfile, ClippedFitsHeldInformationStepsBackToTheTruth) {
    constexpr double kRelativeTolerance = 0.06;
    constexpr double kEdgeTolerance = 0.002;
    const detail::ProfileParams truth = clippedTruth();
    const double offsets[4] = {-15.0, 8.0, 0.5, 0.06};
    for (const double angle : {0.0, 0.4, 0.8}) {
        const ClippedRay ray = clippedRay(truth, angle);
        for (int held = 0; held < 4; ++held) {
            SCOPED_TRACE(testing::Message() << "ray at " << angle << ", held parameter " << held);
            detail::ProfileFitRequest request = clippedRequest(truth.v[detail::kContrast],
                                                               truth.v[detail::kContrastSlope],
                                                               truth.v[detail::kSlope], truth.v[detail::kWidth]);
            *heldOf(request, held) += offsets[held];
            const detail::ProfileFit fit = detail::fitProfile(ray.ts, ray.values, request, &ray.taps);
            ASSERT_TRUE(fit.ok);
            ASSERT_EQ(fit.samples, static_cast<int>(ray.values.size()));
            const double information = fit.heldInformation(held, held);
            ASSERT_GT(information, 0.0);
            const double step = fit.heldGradient[held] / information;
            EXPECT_NEAR(step, -offsets[held], kRelativeTolerance * std::abs(offsets[held]));
            const double edge = fit.params.v[detail::kEdge] + fit.edgeByHeld[held] * step;
            EXPECT_NEAR(edge, truth.v[detail::kEdge], kEdgeTolerance);
            EXPECT_GT(std::abs(fit.params.v[detail::kEdge] - truth.v[detail::kEdge]), 2 * kEdgeTolerance)
                << "an offset that does not move the edge tests nothing";
        }
    }
}

// A disk of the given level under a light changing by +-share across its
// radius, measured from a hand's mark.
measure::CircleMeasurement measuredUnderRamp(double level, double share, SceneRecipe& s, double noise = 1.0,
                                             std::uint64_t seed = 11) {
    s.circle = {320.37, 240.81, 60.3, 0.0, level};
    s.background = 50.0;
    s.blurSigma = 0.8;
    s.noiseSigma = noise;
    s.seed = seed;
    s.light = {share / s.circle.radius * std::cos(0.7), share / s.circle.radius * std::sin(0.7)};
    s.lightOrigin = {s.circle.x, s.circle.y};
    return measure::refineCircle(renderScene(s), {s.circle.x + 3.0, s.circle.y - 2.0, 0.9 * s.circle.radius});
}

// The fault: a light falling off across the disk moved every derivative peak
// towards the brighter side, and the centre with them, while the reported
// sigma stayed small.
TEST(LightRamp, NoLongerMovesTheCentre) {
    for (const double share : {0.15, 0.3}) {
        SCOPED_TRACE(testing::Message() << "ramp +-" << 100 * share << " % across a radius");
        SceneRecipe s;
        const measure::CircleMeasurement m = measuredUnderRamp(170.0, share, s);
        ASSERT_TRUE(m.found) << m.reason;
        EXPECT_LE(std::hypot(m.x - s.circle.x, m.y - s.circle.y), kRampTolerance);
    }
}

// The fault: under noise of 2 grey levels the probes' contrasts scatter by
// 4-5 levels from the noise alone, and a ramp of 10-12 % of the contrast
// (12-15 levels round the outline) was set against that scatter, taken for
// the object's own and left uncorrected: the centre moved by up to 0.012 px,
// several times its sigma.
TEST(LightRamp, SmallOneUnderNoiseWasTakenForTheObjects) {
    for (const double share : {0.1, 0.12}) {
        for (const std::uint64_t seed : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << "ramp +-" << 100 * share << " %, noise seed " << seed);
            SceneRecipe s;
            const measure::CircleMeasurement m = measuredUnderRamp(170.0, share, s, 2.0, seed);
            ASSERT_TRUE(m.found) << m.reason;
            EXPECT_LE(std::hypot(m.x - s.circle.x, m.y - s.circle.y), kNoisyRampTolerance);
            EXPECT_LE(centreDistance2(m, s.circle.x, s.circle.y), kChiSquare2At999);
        }
    }
}

// The fault: a disk clipped by the frame under a ramp of light was refused
// (or, let through, answered a tenth of a pixel off with a sigma of
// thousandths): the clipped profile's fit held a height the probes had
// misjudged, and the light's ramp, which decides how much of each ray's
// step the clipping hides, was taken from those heights too. Measured: the
// centre 0.001-0.004 px off (grey and colour, whose red clips first),
// within 2 of the reported sigmas.
TEST(LightRamp, SaturatedDiskUnderRampWasRefusedOrConfidentlyWrong) {
    for (const int channels : {1, 3}) {
        for (const double share : {0.15, 0.3}) {
            SCOPED_TRACE(testing::Message() << channels << " channels, ramp +-" << 100 * share << " % across a radius");
            SceneRecipe s;
            s.channels = channels;
            const measure::CircleMeasurement m = measuredUnderRamp(360.0, share, s);
            ASSERT_TRUE(m.found) << m.reason;
            const double error = std::hypot(m.x - s.circle.x, m.y - s.circle.y);
            EXPECT_LE(error, kClippedRampTolerance);
            EXPECT_LE(error, kSigmas999 * std::max(m.sigmaX, m.sigmaY)) << "the truth outside the 99.9 % region";
        }
    }
}

// The fault: a disk clipped by the frame under a ramp of light took its
// outline's step height and blur from a few dozen of its clipped rays, and
// left them at that fit's noise. Under a ramp only one side of the outline
// clips, or clips more, and a height a little off moves the edges there
// alike: on a large disk the centre scattered over the noise more than
// twice its bound, and more than its reported sigma. Blurred as a lens
// blurs (the lab's clipped disks). Measured over these 48 noises: 1.66
// times the bound and 0.96-1.06 of the reported sigma, where the few rays'
// height left it 2.42 times the bound and 1.32 times the sigma.
TEST(LightRamp, LargeSaturatedDiskScatteredTwiceItsBoundByAFewRaysHeight) {
    constexpr double kScatterOverBound = 1.9;
    constexpr double kScatterOverReported[2] = {0.75, 1.2};
    constexpr int kNoises = 48;
    constexpr double kRadius = 120.3, kShare = 0.3;
    SceneRecipe s;
    s.size = cv::Size(340, 340);
    s.circle = {170.37, 169.81, kRadius, 0.0, 380.0};
    s.background = 50.0;
    s.blurSigma = 0.8;
    s.noiseSigma = 2.0;
    s.supersample = 4;
    s.light = {kShare / kRadius * std::cos(0.7), kShare / kRadius * std::sin(0.7)};
    s.lightOrigin = {s.circle.x, s.circle.y};
    const CentreBound bound = centreBound(s);
    double squaredErrors = 0.0, reportedVariances = 0.0;
    for (int noise = 1; noise <= kNoises; ++noise) {
        SCOPED_TRACE(testing::Message() << "noise seed " << noise);
        s.seed = static_cast<std::uint64_t>(noise);
        const measure::CircleMeasurement m =
            measure::refineCircle(renderScene(s), {s.circle.x + 3.0, s.circle.y - 2.0, 0.9 * kRadius});
        ASSERT_TRUE(m.found) << m.reason;
        squaredErrors += 0.5 * ((m.x - s.circle.x) * (m.x - s.circle.x) + (m.y - s.circle.y) * (m.y - s.circle.y));
        reportedVariances += 0.5 * (m.sigmaX * m.sigmaX + m.sigmaY * m.sigmaY);
    }
    const double scatter = std::sqrt(squaredErrors / kNoises);
    const double boundSigma = std::sqrt(0.5 * (bound.sigmaX * bound.sigmaX + bound.sigmaY * bound.sigmaY));
    EXPECT_LE(scatter, kScatterOverBound * boundSigma);
    const double reported = std::sqrt(reportedVariances / kNoises);
    EXPECT_GE(scatter, kScatterOverReported[0] * reported) << "a sigma wider than the scatter";
    EXPECT_LE(scatter, kScatterOverReported[1] * reported) << "a sigma narrower than the scatter";
}

// The fault: the clipped rays' shared height and blur, refitted from every
// ray by one Gauss-Newton step from the few rays' fit, were taken with that
// step's covariance where the few rays' fit lay far from every ray's (a
// colour disk whose frame shows half its step, under this noise): the
// radius 0.15 px off at a reported 0.030 px, five sigmas. Measured: the same
// radius at 0.057 px (2.7 sigmas), the few rays' fit and covariance kept.
TEST(ClippedLevels, SharedHeightRefitFarFromTheFewRaysFitWasTakenAsSure) {
    constexpr double kRadiusSigmas = 3.7;  // p = 0.0002 for a Gaussian error
    SceneRecipe s;
    s.channels = 3;
    s.circle = {386.53199539992414, 311.0390644334588, 84.317229646676353, 0.0, 413.54676484413761};
    s.background = 50.172099906282298;
    s.blurSigma = 0.54620229124954867;
    s.noiseSigma = 2.0;
    s.supersample = 4;
    s.seed = 2155557424u;
    const measure::CircleMeasurement m =
        measure::refineCircle(renderScene(s), {392.89670385307568, 309.98786535358079, 74.32220372210341});
    ASSERT_TRUE(m.found) << m.reason;
    EXPECT_LE(std::abs(m.radius - s.circle.radius), kRadiusSigmas * m.sigmaRadius);
    EXPECT_LE(centreDistance2(m, s.circle.x, s.circle.y), kChiSquare2At999);
}

// The fault: a white disk drawn at the frame's top level on a black
// background (a test pattern's ball, 320 x 240) was refused, at these
// centres among others, as clipped under uneven light: the background at 0
// counted as clipped, and the disk's height, which a clipped fit cannot pin,
// seemed to vary round it. Measured at these centres: 0.004-0.043 px off,
// within 1.5 of the reported sigmas.
TEST(ClippedLevels, WhiteDiskOnBlackWasRefusedAsClippedUnderUnevenLight) {
    const cv::Point2d centres[] = {{47.90, 109.46},  {71.21, 75.53},   {86.75, 143.39},
                                   {110.06, 177.32}, {187.76, 188.63}, {203.30, 188.63},
                                   {218.84, 132.08}, {257.69, 75.53},  {257.69, 109.46}};
    for (const cv::Point2d centre : centres) {
        SCOPED_TRACE(testing::Message() << "centre " << centre);
        SceneRecipe s;
        s.size = cv::Size(320, 240);
        s.circle = {centre.x, centre.y, 19.0, 0.0, 255.0};
        s.background = 0.0;
        const measure::CircleMeasurement m =
            measure::refineCircle(renderScene(s), {centre.x + 1.5, centre.y - 1.0, 18.0});
        ASSERT_TRUE(m.found) << m.reason;
        const double error = std::hypot(m.x - s.circle.x, m.y - s.circle.y);
        EXPECT_LE(error, kWhiteDiskTolerance);
        EXPECT_LE(error, kSigmas999 * std::max(m.sigmaX, m.sigmaY)) << "the truth outside the 99.9 % region";
    }
}

// The fault: a blurred curved edge's gradient peaks s^2 / (2 R) inside it,
// and every radius came out that much short: a tenth of a pixel on a disk of
// radius 5, at a sigma of a hundredth. Measured over these disks: within
// 0.012 px.
TEST(CurvedEdge, SmallDiskRadiusWasATenthShort) {
    constexpr double kRadiusTolerance = 0.02;
    constexpr double kRadiusSigmas = 3.7;
    for (const double radius : {5.6, 7.3, 11.8, 30.2}) {
        for (const double blur : {0.5, 1.0}) {
            SCOPED_TRACE(testing::Message() << "radius " << radius << ", blur " << blur);
            SceneRecipe s;
            s.circle = {160.37, 120.81, radius, 0.0, 200.0};
            s.background = 50.0;
            s.blurSigma = blur;
            s.noiseSigma = 2.0;
            s.seed = 9;
            const measure::CircleMeasurement m =
                measure::refineCircle(renderScene(s), {s.circle.x + 1.0, s.circle.y - 0.5, 1.1 * radius});
            ASSERT_TRUE(m.found) << m.reason;
            EXPECT_NEAR(m.radius, radius, kRadiusTolerance);
            EXPECT_LE(std::abs(m.radius - radius), kRadiusSigmas * m.sigmaRadius);
        }
    }
}

// The fault: a tilted circle (an ellipse in the frame) with part of its
// outline beyond the border was answered as a circle pixels off, or refused
// as scattered edges. Measured as an ellipse, with 68-72 % of the outline
// seen: the centre was 0.003-0.007 px off, each axis within 0.012 px.
TEST(TiltedCircle, WithAQuarterOfItsOutlineHiddenIsMeasuredAsAnEllipse) {
    for (const double ratio : {0.75, 0.9, 0.98}) {
        SCOPED_TRACE(testing::Message() << "axis ratio " << ratio);
        SceneRecipe s;
        s.circle = {40.3, 240.81, 70.3, 0.0, 200.0, ratio, 0.4};
        s.background = 50.0;
        s.blurSigma = 0.8;
        s.noiseSigma = 2.0;
        s.seed = 3;
        const measure::CircleMeasurement m =
            measure::refineCircle(renderScene(s), {s.circle.x + 4.0, s.circle.y + 3.0, 0.9 * s.circle.radius});
        ASSERT_TRUE(m.found) << m.reason;
        EXPECT_EQ(m.outline, measure::OutlineShape::Ellipse);
        EXPECT_LE(std::hypot(m.x - s.circle.x, m.y - s.circle.y), kTiltedCentreTolerance);
        EXPECT_NEAR(m.ellipse.a, s.circle.radius, kTiltedAxisTolerance);
        EXPECT_NEAR(m.ellipse.b, ratio * s.circle.radius, kTiltedAxisTolerance);
    }
}

struct WidthProbeCase {
    const char* what;
    double contrast;      // grey levels, under noise 2
    // How far a probe's width may lie from the full fit's, in the widths'
    // scatter over the noises; measured, 0.15 and 2.6: on a faint step the
    // cost is flat across the scatter, and the two stop at different places
    // in it.
    double largestShare;
};

CALICENTER_PRINT_CASE(WidthProbeCase)

class WidthProbe : public testing::TestWithParam<WidthProbeCase> {};

// A probe of the blur's width stops once its steps are a tenth of its
// standard error, and where its width is pushed past a bound. Against the
// fit run to the fixed tolerances, over many noises: its widths lie within
// a share of the widths' own scatter (the oracle: their spread over the
// noises, not the fit's claim), and it refuses hardly a profile the full
// fit accepts (those whose width ran to the bound and came back).
TEST_P(WidthProbe, EndsWithinTheFullFitsScatter) {
    const WidthProbeCase& c = GetParam();
    constexpr int kNoises = 400;
    constexpr double kNoise = 2.0, kEdge = 0.2, kWidth = 0.9, kLevel = 100.0;
    cv::RNG rng(0x3d7b);
    std::vector<double> ts;
    for (double t = -3.5; t <= 3.5 + 1e-9; t += detail::kFineStep) {
        ts.push_back(t);
    }
    detail::ProfileFitRequest full;
    full.edge = 0.0;
    full.width = 1.0;
    full.fitWidth = true;
    full.contrastSlope = false;
    full.sign = c.contrast > 0.0 ? +1 : -1;
    detail::ProfileFitRequest probe = full;
    probe.widthProbe = true;
    std::vector<double> fullWidths, probeWidths;
    int refusedOnlyAsProbe = 0, accepted = 0;
    for (int k = 0; k < kNoises; ++k) {
        std::vector<double> values;
        for (const double t : ts) {
            values.push_back(kLevel + c.contrast * 0.5 * std::erfc(-(t - kEdge) / (kWidth * std::sqrt(2.0))) +
                             rng.gaussian(kNoise));
        }
        const detail::ProfileFit a = detail::fitProfile(ts, values, full);
        const detail::ProfileFit b = detail::fitProfile(ts, values, probe);
        accepted += a.ok;
        refusedOnlyAsProbe += a.ok && !b.ok;
        if (a.ok && b.ok) {
            fullWidths.push_back(a.params.v[detail::kWidth]);
            probeWidths.push_back(b.params.v[detail::kWidth]);
        }
    }
    ASSERT_GT(fullWidths.size(), kNoises / 4);
    double mean = 0.0, variance = 0.0, largest = 0.0;
    for (const double w : fullWidths) {
        mean += w / fullWidths.size();
    }
    for (size_t i = 0; i < fullWidths.size(); ++i) {
        variance += (fullWidths[i] - mean) * (fullWidths[i] - mean) / (fullWidths.size() - 1);
        largest = std::max(largest, std::abs(probeWidths[i] - fullWidths[i]));
    }
    EXPECT_LE(largest, c.largestShare * std::sqrt(variance));
    EXPECT_LE(refusedOnlyAsProbe, accepted / 10);
}

INSTANTIATE_TEST_SUITE_P(Steps, WidthProbe,
                         testing::Values(WidthProbeCase{"a step of 150 levels", 150.0, 0.2},
                                         WidthProbeCase{"a faint step of 5 levels", -5.0, 3.0}),
                         CaseName());

struct ClippedUnderRampCase {
    const char* what;
    double axisRatio, contrast;
    double largestMeanError;  // px, of the centre's mean over the noises
};
CALICENTER_PRINT_CASE(ClippedUnderRampCase)

class ClippedUnderRamp : public testing::TestWithParam<ClippedUnderRampCase> {};

// The fault: a clipped outline's light, read from its plateau, was held as
// it is at the derivative's peaks, which lie outside a clipped step's edge
// (0.7 px at a blur of 1 px), and at one distance for every ray, where an
// ellipse's edges lie at their own: the ramp's share a few per cent too
// high, the bright side's edges pulled in, and round an ellipse a first
// harmonic of the outline's distances mixed into the held heights. The
// centre's mean over the noises (a bias, not scatter) was 0.0023 px off for
// the circle, 0.0070 at axes 1 : 0.9, 0.0181 and 0.0130 at 1 : 0.75 (every
// ray clipped). Measured with the light held at each ray's own distance:
// 0.0009, 0.0010, 0.0036 and 0.0008 px, against a scatter of 0.002-0.004.
TEST_P(ClippedUnderRamp, CentreWasPulledByTheLightHeldAtThePeaks) {
    const ClippedUnderRampCase& c = GetParam();
    constexpr int kNoises = 24;
    constexpr double kRadius = 70.3, kShare = 0.3;
    SceneRecipe s;
    s.size = cv::Size(240, 240);
    s.circle = {120.37, 119.81, kRadius, 0.0, c.contrast};
    s.circle.axisRatio = c.axisRatio;
    s.circle.axisAngle = 0.5;
    s.background = 50.0;
    s.blurSigma = 0.8;
    s.noiseSigma = 2.0;
    s.supersample = 4;
    s.light = {kShare / kRadius, 0.0};
    s.lightOrigin = {s.circle.x, s.circle.y};
    double meanX = 0.0, meanY = 0.0;
    for (int noise = 1; noise <= kNoises; ++noise) {
        SCOPED_TRACE(testing::Message() << "noise seed " << noise);
        s.seed = static_cast<std::uint64_t>(noise);
        const measure::CircleMeasurement m =
            measure::refineCircle(renderScene(s), {s.circle.x + 1.0, s.circle.y - 1.0, 65.0});
        ASSERT_TRUE(m.found) << m.reason;
        meanX += (m.x - s.circle.x) / kNoises;
        meanY += (m.y - s.circle.y) / kNoises;
    }
    EXPECT_LE(std::hypot(meanX, meanY), c.largestMeanError) << "mean error (" << meanX << ", " << meanY << ")";
}

INSTANTIATE_TEST_SUITE_P(
    Outlines, ClippedUnderRamp,
    testing::Values(ClippedUnderRampCase{"a circle", 1.0, 380.0, 0.0015},
                    ClippedUnderRampCase{"an ellipse of axes 1 to 0.9", 0.9, 380.0, 0.002},
                    ClippedUnderRampCase{"an ellipse of axes 1 to 0.75", 0.75, 380.0, 0.005},
                    ClippedUnderRampCase{"an ellipse of axes 1 to 0.75 partly clipped", 0.75, 250.0, 0.002}),
    CaseName());
}  // namespace
