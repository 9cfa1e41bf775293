#include "measure/circle_measure.h"
#include "measure/measure_detail.h"
#include "scene.h"
#include "support/case_name.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// The measurement beyond a sharp circle seen straight: through a lens given
// by its calibration, dots too small for edge profiles, and colour frames
// whose channels disagree. Frames come from the lab's renderer, whose truth
// is exact.

namespace {

namespace measure = calicenter::measure;
namespace detail = calicenter::measure::detail;

// The principal point (321, 238) lies off the frame's middle (319.5, 239.5), so code that mistakes
// one for the other shows up. The five coefficients follow OpenCV's order k1, k2, p1, p2, k3.
measure::Lens barrel() {
    measure::Lens lens;
    lens.cameraMatrix = cv::Matx33d(600, 0, 321.0, 0, 600, 238.0, 0, 0, 1);
    lens.distortion = {-0.025, 0.002, 0.0003, -0.0002, 0.0};
    lens.imageSize = {640, 480};
    return lens;
}

struct LensCase {
    const char* what;
    // A plain function pointer, so the lambdas in the table can't capture; each gets a fresh copy
    // of the barrel lens to change in place.
    void (*spoil)(measure::Lens&);
    const char* reason;  // a part of it; empty: usable
};
CALICENTER_PRINT_CASE(LensCase)

class LensProblem : public testing::TestWithParam<LensCase> {};

TEST_P(LensProblem, SaysWhatIsWrong) {
    measure::Lens lens = barrel();
    GetParam().spoil(lens);
    const std::string problem = measure::lensProblem(lens, {640, 480});
    SCOPED_TRACE(problem);
    // Searching for an empty string succeeds in any text, so without this branch a usable lens
    // would pass even if a problem were reported.
    if (std::string(GetParam().reason).empty()) {
        EXPECT_TRUE(problem.empty());
    } else {
        EXPECT_NE(problem.find(GetParam().reason), std::string::npos);
    }
}

// Each case changes one property of a good lens, so the reason can come from nothing else. The
// eight coefficients are padded with zeros and leave the mapping as it was. The folding case
// follows from k1 = -3: the distorted radius r + k1 r^3 stops growing at r = 1/3, which at a focal
// length of 600 is 200 px from the principal point, well inside the frame.
INSTANTIATE_TEST_SUITE_P(
    Lenses, LensProblem,
    testing::Values(
        LensCase{"usable", [](measure::Lens&) {}, ""},
        LensCase{"eight coefficients", [](measure::Lens& l) { l.distortion.resize(8, 0.0); }, ""},
        LensCase{"three coefficients", [](measure::Lens& l) { l.distortion.resize(3); }, "3 distortion coefficients"},
        LensCase{"none", [](measure::Lens& l) { l.distortion.clear(); }, "0 distortion coefficients"},
        LensCase{"NaN focal length", [](measure::Lens& l) { l.cameraMatrix(0, 0) = std::nan(""); }, "not all finite"},
        LensCase{"infinite coefficient",
                 [](measure::Lens& l) { l.distortion[1] = std::numeric_limits<double>::infinity(); }, "not all finite"},
        LensCase{"zero focal length", [](measure::Lens& l) { l.cameraMatrix(1, 1) = 0.0; }, "not positive"},
        LensCase{"huge focal length", [](measure::Lens& l) { l.cameraMatrix(0, 0) = 1e300; }, "beyond"},
        LensCase{"skew", [](measure::Lens& l) { l.cameraMatrix(0, 1) = 0.5; }, "not of the form"},
        LensCase{"last row", [](measure::Lens& l) { l.cameraMatrix(2, 2) = 2.0; }, "not of the form"},
        LensCase{"huge coefficient", [](measure::Lens& l) { l.distortion[0] = 1e9; }, "beyond"},
        LensCase{"folding over the frame", [](measure::Lens& l) { l.distortion[0] = -3.0; }, "folds the image over"},
        LensCase{"another frame size", [](measure::Lens& l) { l.imageSize = {1280, 960}; },
                 "calibrated for 1280 x 960 frames, the frame is 640 x 480"}),
    CaseName());

TEST(DistortionJacobian, AgreesWithFiniteDifferences) {
    const measure::Lens lens = barrel();
    // One point near a corner, one exactly on the principal point, where the radial terms vanish,
    // and one far out on the other side.
    for (const cv::Point2d p : {cv::Point2d(20.0, 15.0), cv::Point2d(321.0, 238.0), cv::Point2d(600.0, 400.0)}) {
        SCOPED_TRACE(testing::Message() << "at " << p);
        const cv::Matx22d j = measure::distortionJacobian(lens, p);
        // A central difference errs with the square of the step, while rounding grows as the step
        // shrinks; 1e-4 px keeps both well below the 1e-6 allowed.
        const double h = 1e-4;
        for (int axis = 0; axis < 2; ++axis) {
            const cv::Point2d step = axis == 0 ? cv::Point2d(h, 0) : cv::Point2d(0, h);
            const cv::Point2d d = (measure::distortToFrame(lens, p + step) - measure::distortToFrame(lens, p - step)) *
                                  (1.0 / (2 * h));
            // Column `axis` holds how both frame coordinates move when that ideal coordinate does,
            // so swapped rows and columns would show here.
            EXPECT_NEAR(j(0, axis), d.x, 1e-6);
            EXPECT_NEAR(j(1, axis), d.y, 1e-6);
        }
    }
}

TEST(Undistortion, UndoesTheDistortionToAThousandthOfAPixel) {
    const measure::Lens lens = barrel();
    // Two opposite corners, where the distortion is strong, a point near the edge and one close to
    // the principal point. The trip starts in the frame, so it tests the inverse at positions
    // pixels really have.
    const std::vector<cv::Point2d> frame{{0, 0}, {639, 479}, {100, 400}, {320, 240}};
    const std::vector<cv::Point2d> back = measure::distortToFrame(lens, measure::undistortToIdeal(lens, frame));
    for (size_t i = 0; i < frame.size(); ++i) {
        EXPECT_LE(std::hypot(back[i].x - frame[i].x, back[i].y - frame[i].y), 1e-6);
    }
}

// `at` and `radius` describe the circle in the ideal image, before the lens. Tests must take the
// position to expect in the frame from shownCircle(), not from `at`.
SceneRecipe distortedScene(cv::Point2d at, double radius) {
    const measure::Lens lens = barrel();
    SceneRecipe s;
    s.cameraMatrix = lens.cameraMatrix;
    s.distortion = lens.distortion;
    s.circle = {at.x, at.y, radius, 0.0, 200.0};
    s.background = 50.0;
    s.blurSigma = 0.8;
    s.noiseSigma = 2.0;
    return s;
}

TEST(RefineThroughALens, FindsTheDistortedImageOfTheIdealCentre) {
    // Near the corners the lens moves the edge by 4 px and bends it by a
    // third of a pixel across the circle; without the lens the centre is off
    // by a tenth of a pixel or more (measured: 0.10-0.24 px).
    for (const cv::Point2d at : {cv::Point2d(80.0, 70.0), cv::Point2d(560.0, 400.0)}) {
        const SceneRecipe s = distortedScene(at, 50.0);
        const SceneCircle truth = shownCircle(s);
        const cv::Mat frame = renderScene(s);
        // The mark is 2.5 px off the shown centre and 5 px too large, so the refinement has to
        // find the edge rather than return its start.
        const measure::CircleMark mark{truth.x + 2.0, truth.y - 1.5, 55.0};
        measure::RefineOptions options;
        options.lens = barrel();
        const measure::CircleMeasurement m = measure::refineCircle(frame, mark, options);
        // The same frame and mark without the lens serve as the control for the checks below.
        const measure::CircleMeasurement plain = measure::refineCircle(frame, mark);
        SCOPED_TRACE(testing::Message() << "at " << at << ": " << m.reason);
        ASSERT_TRUE(m.found && plain.found);
        ASSERT_TRUE(m.ideal.present);
        EXPECT_FALSE(plain.ideal.present);
        EXPECT_LE(std::hypot(m.x - truth.x, m.y - truth.y), 0.01);
        EXPECT_LE(std::hypot(m.ideal.x - at.x, m.ideal.y - at.y), 0.01);
        // The radius is that of the ideal circle, even though x and y are in the frame.
        EXPECT_NEAR(m.radius, 50.0, 0.03);
        // Proves that the scene needs the lens: if the plain fit came this close too, the tight
        // bounds above would say nothing about the correction.
        EXPECT_GE(std::hypot(plain.x - truth.x, plain.y - truth.y), 0.05);
        // The frame's covariance is the ideal one carried through the lens.
        const cv::Matx22d j = measure::distortionJacobian(barrel(), {m.ideal.x, m.ideal.y});
        const cv::Matx22d ideal(m.ideal.sigmaX * m.ideal.sigmaX, m.ideal.covXY, m.ideal.covXY,
                                m.ideal.sigmaY * m.ideal.sigmaY);
        // First-order propagation, J C J^T, with J taken at the ideal centre because it maps ideal
        // steps to frame steps.
        const cv::Matx22d carried = j * ideal * j.t();
        EXPECT_NEAR(m.sigmaX, std::sqrt(carried(0, 0)), 1e-9);
        EXPECT_NEAR(m.covXY, carried(0, 1), 1e-12);
        // The samples are where they were found, in the frame.
        double worst = 0.0;
        for (const measure::EdgeSample& e : m.samples) {
            // Outliers are left out, since a single stray sample could reach the bound below by
            // itself.
            if (e.inlier) {
                worst = std::max(worst, std::abs(std::hypot(e.point.x - truth.x, e.point.y - truth.y) - 50.0));
            }
        }
        EXPECT_GE(worst, 0.5) << "the edge in the frame is no circle about the shown centre";
    }
}

TEST(RefineThroughALens, FitsAnEllipseToTheUndistortedEdges) {
    // A tilted circle near a corner: the ellipse is that of the ideal image,
    // its axes and direction as drawn there, its centre carried into the frame.
    SceneRecipe s = distortedScene({90.0, 380.0}, 60.0);
    // The ratio makes the short half-axis 0.8 * 60 = 48 px.
    s.circle.axisRatio = 0.8;
    s.circle.axisAngle = 0.5;
    const SceneCircle truth = shownCircle(s);
    const cv::Mat frame = renderScene(s);
    measure::RefineOptions options;
    options.lens = barrel();
    options.outline = measure::OutlineShape::Ellipse;
    // The starting radius of 52 lies between the half-axes 48 and 60, so it fits neither
    // direction.
    const measure::CircleMeasurement m = measure::refineCircle(frame, {truth.x - 1.5, truth.y + 2.0, 52.0}, options);
    ASSERT_TRUE(m.found) << m.reason;
    ASSERT_TRUE(m.ideal.present);
    EXPECT_EQ(m.outline, measure::OutlineShape::Ellipse);
    EXPECT_LE(std::hypot(m.ideal.x - 90.0, m.ideal.y - 380.0), 0.02);
    EXPECT_LE(std::hypot(m.x - truth.x, m.y - truth.y), 0.02);
    EXPECT_NEAR(m.ideal.ellipse.a, 60.0, 0.05);
    EXPECT_NEAR(m.ideal.ellipse.b, 48.0, 0.05);
    // The scene takes its angle in radians and the result gives degrees: 0.5 rad is about 28.6
    // degrees.
    EXPECT_NEAR(m.ideal.ellipse.angle, 0.5 * 180.0 / CV_PI, 0.5);
    EXPECT_GT(m.ideal.ellipse.sigmaA, 0.0);
    // For an ellipse the radius is the geometric mean of the half-axes, sqrt(60 * 48), about 53.7
    // px, which is the circle of equal area.
    EXPECT_NEAR(m.radius, std::sqrt(60.0 * 48.0), 0.05);
}

TEST(RefineThroughALens, RefusesALensOfAnotherFrameSize) {
    const SceneRecipe s = distortedScene({200.0, 200.0}, 40.0);
    measure::RefineOptions options;
    options.lens = barrel();
    // Only the stated size changes; the matrix and coefficients still suit the frame, so the
    // refusal must come from comparing sizes.
    options.lens->imageSize = {1280, 960};
    const measure::CircleMeasurement m = measure::refineCircle(renderScene(s), {200, 200, 40}, options);
    EXPECT_FALSE(m.found);
    EXPECT_NE(m.reason.find("calibrated for 1280 x 960"), std::string::npos) << m.reason;
}

TEST(RefineThroughALens, GivesASmallDotItsIdealCircle) {
    // Across a dot the lens is affine: the dot is fitted in the frame and
    // its centre undistorted.
    const SceneRecipe s = distortedScene({40.0, 30.0}, 3.0);
    const SceneCircle truth = shownCircle(s);
    measure::RefineOptions options;
    options.lens = barrel();
    const measure::CircleMeasurement m =
        measure::refineCircle(renderScene(s), {truth.x + 0.3, truth.y - 0.2, 3.2}, options);
    ASSERT_TRUE(m.found) << m.reason;
    ASSERT_TRUE(m.ideal.present);
    // A count above zero shows that the dot was fitted to its pixels, not by edge profiles.
    EXPECT_GT(m.pixelsFitted, 0);
    EXPECT_LE(std::hypot(m.x - truth.x, m.y - truth.y), 0.05);
    EXPECT_LE(std::hypot(m.ideal.x - 40.0, m.ideal.y - 30.0), 0.06);
    EXPECT_NEAR(m.radius, 3.0, 0.1);
}

TEST(BlurredDisk, DerivativeByTheRadiusAgreesWithFiniteDifferences) {
    // With a disk of radius 3, the distances cover the centre, the inside, both sides of the edge
    // and the far outside.
    for (const double d : {0.0, 1.5, 2.9, 3.4, 5.0}) {
        for (const double blur : {0.35, 0.8, 1.6}) {
            SCOPED_TRACE(testing::Message() << "d " << d << ", blur " << blur);
            double byRadius = 0.0;
            detail::blurredDisk(d, 3.0, blur, &byRadius);
            const double h = 1e-5;
            // Passing null for the derivative asks for the value alone, which is all the
            // difference needs.
            const double numeric =
                (detail::blurredDisk(d, 3.0 + h, blur, nullptr) - detail::blurredDisk(d, 3.0 - h, blur, nullptr)) /
                (2 * h);
            EXPECT_NEAR(byRadius, numeric, 1e-5);
        }
    }
}

TEST(DotModel, DerivativesAgreeWithCentralDifferences) {
    // Under a light that changes across the dot, near the centre, across the
    // edge, far out, and where the closed forms change from series to
    // asymptotics (R d / s^2 = 3.75).
    const cv::Point2d origin(10.2, 9.7);
    detail::DotParams p;
    p[detail::kDotX] = 10.4;
    p[detail::kDotY] = 9.9;
    p[detail::kDotDiskRadius] = 3.2;
    p[detail::kDotBackground] = 55.0;
    p[detail::kDotContrast] = 150.0;
    p[detail::kDotLightX] = -0.017;
    p[detail::kDotLightY] = 0.011;
    p[detail::kDotAddedX] = 0.9;
    p[detail::kDotAddedY] = -0.4;
    const double threshold = 3.75 * 0.8 * 0.8 / 3.2;
    const cv::Point2d offsets[] = {{0.0, 0.0}, {0.01, -0.02}, {0.7, 0.4}, {threshold, 0.0}, {2.1, -2.3}, {3.3, 0.4},
                                   {-4.0, 1.5}, {5.5, 5.0}};
    for (const double blur : {0.35, 0.8, 1.6}) {
        p[detail::kDotBlur] = blur;
        for (const cv::Point2d& at : offsets) {
            const double x = p[detail::kDotX] + at.x, y = p[detail::kDotY] + at.y;
            detail::DotParams row;
            detail::dotLevel(p, origin, x, y, &row);
            for (int k = 0; k < detail::kDotParams; ++k) {
                SCOPED_TRACE(testing::Message() << "blur " << blur << ", offset " << at << ", parameter " << k);
                // The disk's quadrature is good to about 1e-9: a step of
                // 1e-3 keeps its error, and the difference's, below 1e-6.
                const double h = 1e-3;
                detail::DotParams up = p, down = p;
                up[k] += h;
                down[k] -= h;
                const double numeric =
                    (detail::dotLevel(up, origin, x, y, nullptr) - detail::dotLevel(down, origin, x, y, nullptr)) /
                    (2 * h);
                EXPECT_NEAR(row[k], numeric, 1e-4 * std::max(1.0, std::abs(numeric)));
            }
        }
    }
}

TEST(BlurredDisk, IsTheBlurredStepFarFromTheCentreAndKnownAtIt) {
    // At the centre: 1 - exp(-r^2 / (2 s^2)); on a large disk's edge: one half.
    EXPECT_NEAR(detail::blurredDisk(0.0, 2.0, 1.0, nullptr), 1.0 - std::exp(-2.0), 1e-6);
    // A curved edge covers slightly less than a straight one would: about 1 / (2 * 40 * sqrt(2
    // pi)) = 0.005 less than one half, hence the wider tolerance.
    EXPECT_NEAR(detail::blurredDisk(40.0, 40.0, 1.0, nullptr), 0.5, 0.01);
    // Five blur widths outside the edge, a straight step would leave about 3e-7, under the bound.
    EXPECT_NEAR(detail::blurredDisk(45.0, 40.0, 1.0, nullptr), 0.0, 1e-6);
}

struct DotCase {
    const char* what;
    double radius, blur;
    // The offset is added to the true centre and the scale multiplies the true radius, so together
    // they make the starting mark. For "two px" that is (200.67, 150.61) with radius 2.31.
    cv::Point2d markOffset;
    double markScale;
    double tolerance;  // px; measured on these frames, noise 2 grey levels, about twice the largest
};
CALICENTER_PRINT_CASE(DotCase)

class SmallDot : public testing::TestWithParam<DotCase> {};

TEST_P(SmallDot, IsMeasuredWholeRatherThanRefused) {
    const DotCase& c = GetParam();
    SceneRecipe s;
    s.circle = {200.37, 150.81, c.radius, 0.0, 210.0};
    s.background = 55.0;
    s.blurSigma = c.blur;
    s.noiseSigma = 2.0;
    const measure::CircleMeasurement m =
        measure::refineCircle(renderScene(s), {s.circle.x + c.markOffset.x, s.circle.y + c.markOffset.y,
                                               c.radius * c.markScale});
    SCOPED_TRACE(m.reason);
    ASSERT_TRUE(m.found);
    EXPECT_GT(m.pixelsFitted, 0);
    EXPECT_LE(std::hypot(m.x - s.circle.x, m.y - s.circle.y), c.tolerance);
    EXPECT_NEAR(m.radius, c.radius, 0.1);
    // Polarity is read from the centre outwards: a disk of 210 on a background of 55 goes from
    // bright to dark.
    EXPECT_EQ(m.polarity, measure::EdgePolarity::BrightToDark);
    EXPECT_GT(m.sigmaX, 0.0);
    // The upper bound keeps the claimed uncertainty in line with the errors allowed above; a fit
    // that found the dot but reported a huge sigma would fail.
    EXPECT_LT(m.sigmaX, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Dots, SmallDot,
                         testing::Values(DotCase{"two px", 2.1, 0.6, {0.3, -0.2}, 1.1, 0.04},
                                         DotCase{"three px, blurred", 3.0, 1.0, {-0.5, 0.4}, 0.9, 0.04},
                                         DotCase{"four and a half px", 4.5, 0.7, {0.8, 0.5}, 1.1, 0.03}),
                         CaseName());

TEST(SmallDot, RefusesADotLostInTheNoise) {
    SceneRecipe s;
    // The dot stands 2 grey levels above its background under noise of 6. The mark below is less
    // than a pixel off, so a refusal can't be blamed on a poor start.
    s.circle = {100.2, 80.6, 2.5, 0.0, 52.0};
    s.background = 50.0;
    s.noiseSigma = 6.0;
    s.blurSigma = 0.8;
    const measure::CircleMeasurement m = measure::refineCircle(renderScene(s), {100, 80, 2.5});
    EXPECT_FALSE(m.found);
    EXPECT_FALSE(m.reason.empty());
}

// Dots under light that changes across them, or brighter than the frame
// holds, were answered 0.03-0.12 px off at 5-9 sigma: the fit held the
// background flat and the contrast even, and took clipped pixels for the
// scene's. Each case over several noises, marks off as a hand places them.
struct UnevenDotCase {
    const char* what;
    double radius;
    double lightShare;  // the light's relative change across one radius
    double level;       // the disk's; above 255 the 8-bit frame clips it
    double added;       // grey levels per px added to the scene (flare), not multiplied
    double tolerance;   // px; measured on these frames, about twice the largest error
};
CALICENTER_PRINT_CASE(UnevenDotCase)

class DotUnderUnevenLightOrClipped : public testing::TestWithParam<UnevenDotCase> {};

TEST_P(DotUnderUnevenLightOrClipped, IsNotAnsweredConfidentlyWrong) {
    const UnevenDotCase& c = GetParam();
    for (int seed = 1; seed <= 8; ++seed) {
        cv::RNG rng(seed * 31 + static_cast<int>(10 * c.radius));
        SceneRecipe s;
        s.size = {120, 120};
        s.circle = {60.3 + rng.uniform(-0.5, 0.5), 59.6 + rng.uniform(-0.5, 0.5), c.radius, 0.0, c.level};
        s.background = rng.uniform(40.0, 70.0);
        s.blurSigma = rng.uniform(0.5, 1.0);
        s.noiseSigma = 2.0;
        s.seed = seed;
        s.supersample = 4;
        const double angle = rng.uniform(0.0, 2 * CV_PI), share = c.lightShare / c.radius;
        s.light = {share * std::cos(angle), share * std::sin(angle)};
        s.lightOrigin = {s.circle.x, s.circle.y};
        s.gradient = {c.added * std::cos(angle + 1.0), c.added * std::sin(angle + 1.0)};
        const measure::CircleMark mark{s.circle.x + rng.uniform(-1.0, 1.0), s.circle.y + rng.uniform(-1.0, 1.0),
                                       std::min(c.radius * rng.uniform(0.95, 1.05), 4.95)};
        const measure::CircleMeasurement m = measure::refineCircle(renderScene(s), mark);
        SCOPED_TRACE(testing::Message() << "seed " << seed << ": " << m.reason);
        ASSERT_TRUE(m.found);
        const double error = std::hypot(m.x - s.circle.x, m.y - s.circle.y);
        const double sigma = std::sqrt(0.5 * (m.sigmaX * m.sigmaX + m.sigmaY * m.sigmaY));
        EXPECT_LE(error, c.tolerance);
        EXPECT_LE(error / sigma, 3.72) << "the truth lies outside the 99.9 % region";
        EXPECT_TRUE(m.warnings.empty()) << m.warnings.front();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Dots, DotUnderUnevenLightOrClipped,
    testing::Values(UnevenDotCase{"three px, even, unclipped", 3.0, 0.0, 200.0, 0.0, 0.035},
                    UnevenDotCase{"three px, ramp, unclipped", 3.0, 0.05, 200.0, 0.0, 0.03},
                    UnevenDotCase{"four and a half px, ramp, unclipped", 4.5, 0.05, 200.0, 0.0, 0.03},
                    UnevenDotCase{"four px, ramp, clipped", 4.0, 0.05, 360.0, 0.0, 0.016},
                    UnevenDotCase{"four and a half px, slight ramp, clipped", 4.5, 0.01, 300.0, 0.0, 0.02},
                    UnevenDotCase{"three and a half px, even, clipped", 3.5, 0.0, 420.0, 0.0, 0.01},
                    UnevenDotCase{"five px, ramp, unclipped", 5.0, 0.05, 200.0, 0.0, 0.025},
                    UnevenDotCase{"four px, added light", 4.0, 0.0, 200.0, 1.5, 0.06}),
    CaseName());

// A dot the blurred disk does not describe (here one seen obliquely, an
// ellipse) is answered with its sigma widened by what the residuals pass
// the noise, and says so; far from a disk, it is refused with the reason.
struct MisfitDotCase {
    const char* what;
    double axisRatio;
    const char* says;  // a part of the warning or the reason; empty: neither
    bool found;
};
CALICENTER_PRINT_CASE(MisfitDotCase)

class DotTheModelDoesNotFit : public testing::TestWithParam<MisfitDotCase> {};

// The warning of an answer, or the reason of a refusal, holds what the case says.
void expectSaid(const measure::CircleMeasurement& m, const MisfitDotCase& c) {
    const std::string said = m.found ? (m.warnings.empty() ? "" : m.warnings.front()) : m.reason;
    if (*c.says == '\0') {
        EXPECT_TRUE(said.empty()) << said;
    } else {
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
}

SceneRecipe obliqueDot(double axisRatio, int seed) {
    SceneRecipe s;
    s.size = {120, 120};
    s.circle = {60.3, 59.6, 4.0, 0.0, 200.0};
    s.circle.axisRatio = axisRatio;
    s.circle.axisAngle = 0.4;
    s.background = 55.0;
    s.blurSigma = 0.7;
    s.noiseSigma = 2.0;
    s.seed = seed;
    s.supersample = 4;
    return s;
}

// The fault: the misfit was weighed against a noise floor of 0.29 grey
// levels whatever the frame's units, so on a floating-point frame of levels
// 0-1 no misfit ever showed: the dot at sixty degrees was answered silently.
TEST_P(DotTheModelDoesNotFit, MisfitWentUnsaidOnAFrameInUnitsOfOne) {
    const MisfitDotCase& c = GetParam();
    for (int seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        SceneRecipe s = obliqueDot(c.axisRatio, seed);
        s.depth = CV_32F;
        cv::Mat unit;
        renderScene(s).convertTo(unit, CV_32F, 1.0 / 255.0);
        const measure::CircleMeasurement m = measure::refineCircle(unit, {60.0, 60.0, 4.0});
        ASSERT_EQ(m.found, c.found) << m.reason;
        expectSaid(m, c);
    }
}

TEST_P(DotTheModelDoesNotFit, WidensItsSigmaOrRefusesAndSaysWhy) {
    const MisfitDotCase& c = GetParam();
    for (int seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const SceneRecipe s = obliqueDot(c.axisRatio, seed);
        const measure::CircleMeasurement m = measure::refineCircle(renderScene(s), {60.0, 60.0, 4.0});
        ASSERT_EQ(m.found, c.found) << m.reason;
        expectSaid(m, c);
        if (m.found) {
            const double error = std::hypot(m.x - s.circle.x, m.y - s.circle.y);
            EXPECT_LE(error / std::sqrt(0.5 * (m.sigmaX * m.sigmaX + m.sigmaY * m.sigmaY)), 3.72);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Dots, DotTheModelDoesNotFit,
    testing::Values(MisfitDotCase{"round", 1.0, "", true},
                    MisfitDotCase{"slightly oblique", 0.9, "depart from a blurred disk by", true},
                    MisfitDotCase{"oblique", 0.7, "sigma widened", true},
                    MisfitDotCase{"at sixty degrees", 0.5, "are not a blurred dot", false}),
    CaseName());

// A colour disk whose red and blue images lie `apart` px apart (lateral colour).
SceneRecipe colourDisk(cv::Point2d at, double apart) {
    SceneRecipe s;
    s.circle = {at.x, at.y, 60.0, 0.0, 200.0};
    s.background = 50.0;
    s.blurSigma = 0.8;
    s.noiseSigma = 2.0;
    s.channels = 3;
    // The shift grows with the distance from the frame's middle, and red and blue move opposite
    // ways, hence the factor 2. At (520.3, 380.7), about 245.5 px out, 1.2 px apart gives roughly
    // 0.0024. `at` must not be the middle itself, where the distance is zero.
    s.lateralColour = apart / (2.0 * std::hypot(at.x - 319.5, at.y - 239.5));
    return s;
}

TEST(LateralColour, ChannelsThatDisagreeAreSaidAndWeighed) {
    const SceneRecipe s = colourDisk({520.3, 380.7}, 1.2);
    const SceneCircle truth = shownCircle(s);
    const measure::CircleMeasurement m = measure::refineCircle(renderScene(s), {523.0, 378.0, 64.0});
    ASSERT_TRUE(m.found) << m.reason;
    ASSERT_FALSE(m.warnings.empty());
    // The warning must give the separation the scene was built with, to one decimal.
    EXPECT_NE(m.warnings.front().find("the channels' edges disagree by 1.2 px"), std::string::npos)
        << m.warnings.front();
    // Red and blue each lie 0.6 px off, so taking either one's edge as the answer would miss this
    // bound by far.
    EXPECT_LE(std::hypot(m.x - truth.x, m.y - truth.y), 0.02);
    EXPECT_NEAR(m.radius, truth.radius, 0.05);
}

TEST(LateralColour, ChannelsThatAgreeChangeNothing) {
    SceneRecipe s = colourDisk({300.3, 200.7}, 0.0);
    const measure::CircleMeasurement colour = measure::refineCircle(renderScene(s), {302.0, 199.0, 64.0});
    // Only the channel count changes between the two renderings, and both fits start from the same
    // mark, so a difference comes from the handling of colour.
    s.channels = 1;
    const measure::CircleMeasurement grey = measure::refineCircle(renderScene(s), {302.0, 199.0, 64.0});
    ASSERT_TRUE(colour.found && grey.found) << colour.reason;
    EXPECT_TRUE(colour.warnings.empty());
    EXPECT_NEAR(colour.x, grey.x, 2e-3) << "the colour frame's grey is the grey frame, rounded per channel";
    EXPECT_GT(colour.sigmaX, 0.0);
}

}  // namespace
