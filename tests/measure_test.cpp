#include "measure/arc_proposals.h"
#include "measure/circle_measure.h"
#include "measure/edge_chains.h"
#include "measure/eight_bit.h"
#include "measure/proposal_order.h"
#include "scene.h"
#include "support/case_name.h"
#include "support/centre_region.h"

#include <gmock/gmock.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace measure = calicenter::measure;

namespace {

using testing::HasSubstr;
using testing::StartsWith;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A disk of radius 60 a little off the pixel grid, bright on dark, with a
// slight optical blur and a little noise; each case changes what it names.
SceneRecipe baseScene() {
    SceneRecipe s;
    s.circle = {320.37, 240.81, 60.3};
    s.blurSigma = 0.8;
    s.noiseSigma = 2.0;
    s.seed = 5;
    return s;
}

measure::CircleMark exactMark(const SceneRecipe& s) { return {s.circle.x, s.circle.y, s.circle.radius}; }

// A hand's mark: the centre 0.2 r off, the radius 15 % short.
measure::CircleMark roughMark(const SceneRecipe& s) {
    const double off = 0.2 * s.circle.radius;
    return {s.circle.x + off * std::cos(2.0), s.circle.y + off * std::sin(2.0), 0.85 * s.circle.radius};
}

// Tolerances are the largest errors measured on rendered frames of the
// case's condition, marks perturbed up to 0.2 r and 15 %: for the centre the
// larger of the accuracy lab's maximum (100 frames per condition, in
// bench/accuracy/RESULTS.md) and a study of 100 frames of the scenes below;
// for the radius that study's (the lab's counts rings taken for disks).
struct RenderedCase {
    const char* what;
    std::function<void(SceneRecipe&)> scene;
    std::function<measure::CircleMark(const SceneRecipe&)> mark;
    double centreTolerance;
    double radiusTolerance;
    measure::CircleShape shape;
    measure::EdgePolarity polarity;
    double minCoverage;
};

CALICENTER_PRINT_CASE(RenderedCase)

const RenderedCase kRendered[] = {
    {"clean", [](SceneRecipe& s) { s.noiseSigma = 0.0; s.blurSigma = 0.5; }, exactMark, 0.0027, 0.015,
     measure::CircleShape::Disk, measure::EdgePolarity::BrightToDark, 0.99},
    {"noisy", [](SceneRecipe& s) { s.noiseSigma = 8.0; }, roughMark, 0.0354, 0.033, measure::CircleShape::Disk,
     measure::EdgePolarity::BrightToDark, 0.95},
    {"blurred", [](SceneRecipe& s) { s.blurSigma = 1.5; }, roughMark, 0.016, 0.062, measure::CircleShape::Disk,
     measure::EdgePolarity::BrightToDark, 0.99},
    {"gradient", [](SceneRecipe& s) { s.gradient = {0.25, -0.15}; }, roughMark, 0.0097, 0.029, measure::CircleShape::Disk,
     measure::EdgePolarity::BrightToDark, 0.99},
    {"bright occluder across the edge",
     [](SceneRecipe& s) { s.lines.push_back({{380.0, 180.0}, {400.0, 300.0}, 5.0, 250.0}); }, roughMark, 0.0117, 0.030,
     measure::CircleShape::Disk, measure::EdgePolarity::BrightToDark, 0.8},
    {"clutter touching the edge",
     [](SceneRecipe& s) {
         s.clutter.push_back({320.37 + 75.0, 240.81, 15.0, 0.0, 120.0});
         s.clutter.push_back({250.0, 160.0, 12.0, 0.0, 230.0});
         s.lines.push_back({{0.0, 300.0}, {640.0, 280.0}, 2.0, 160.0});
     },
     // The edges within the derivative's reach of the touching disk's and
     // the line's steps are left out: 0.72 of the outline is measured.
     roughMark, 0.0361, 0.031, measure::CircleShape::Disk, measure::EdgePolarity::BrightToDark, 0.7},
    {"small radius", [](SceneRecipe& s) { s.circle.radius = 6.4; }, roughMark, 0.0232, 0.100, measure::CircleShape::Disk,
     measure::EdgePolarity::BrightToDark, 0.95},
    {"large radius",
     [](SceneRecipe& s) {
         s.size = {1280, 1024};
         s.circle = {640.21, 512.66, 330.7};
     },
     roughMark, 0.0039, 0.004, measure::CircleShape::Disk, measure::EdgePolarity::BrightToDark, 0.99},
    {"partial, a fifth of the arc outside", [](SceneRecipe& s) { s.circle.x = 60.3 * std::cos(0.2 * CV_PI); },
     roughMark, 0.0131, 0.028, measure::CircleShape::Disk, measure::EdgePolarity::BrightToDark, 0.75},
    {"half outside the frame", [](SceneRecipe& s) { s.circle.x = 0.21; }, exactMark, 0.0131, 0.028,
     measure::CircleShape::Disk, measure::EdgePolarity::BrightToDark, 0.48},
    {"dark disk on bright",
     [](SceneRecipe& s) {
         s.circle.level = 40.0;
         s.background = 190.0;
     },
     roughMark, 0.0094, 0.029, measure::CircleShape::Disk, measure::EdgePolarity::DarkToBright, 0.99},
    {"ring", [](SceneRecipe& s) { s.circle.ringWidth = 10.0; }, exactMark, 0.0053, 0.027, measure::CircleShape::Ring,
     measure::EdgePolarity::BrightToDark, 0.99},
    {"16-bit frame", [](SceneRecipe& s) { s.depth = CV_16U; }, roughMark, 0.0086, 0.029, measure::CircleShape::Disk,
     measure::EdgePolarity::BrightToDark, 0.99},
    {"float frame", [](SceneRecipe& s) { s.depth = CV_32F; }, roughMark, 0.0094, 0.029, measure::CircleShape::Disk,
     measure::EdgePolarity::BrightToDark, 0.99},
    {"colour frame", [](SceneRecipe& s) { s.channels = 3; }, roughMark, 0.0094, 0.029, measure::CircleShape::Disk,
     measure::EdgePolarity::BrightToDark, 0.99},
    {"colour with alpha", [](SceneRecipe& s) { s.channels = 4; }, roughMark, 0.0094, 0.029, measure::CircleShape::Disk,
     measure::EdgePolarity::BrightToDark, 0.99},
};

class Rendered : public testing::TestWithParam<RenderedCase> {};

TEST_P(Rendered, MeasuresTheTrueCircle) {
    const RenderedCase& c = GetParam();
    SceneRecipe scene = baseScene();
    c.scene(scene);
    const cv::Mat frame = renderScene(scene);
    const measure::CircleMark mark = c.mark(scene);
    const measure::CircleMeasurement m = measure::refineCircle(frame, mark);

    ASSERT_TRUE(m.found) << m.reason;
    EXPECT_TRUE(m.reason.empty());
    EXPECT_LE(std::hypot(m.x - scene.circle.x, m.y - scene.circle.y), c.centreTolerance);
    EXPECT_NEAR(m.radius, scene.circle.radius, c.radiusTolerance);
    EXPECT_EQ(m.shape, c.shape);
    EXPECT_EQ(m.polarity, c.polarity);
    if (c.shape == measure::CircleShape::Ring) {
        EXPECT_NEAR(m.innerRadius, scene.circle.radius - scene.circle.ringWidth / 2.0, 0.1);
        EXPECT_NEAR(m.outerRadius, scene.circle.radius + scene.circle.ringWidth / 2.0, 0.1);
    } else {
        EXPECT_EQ(m.innerRadius, 0.0);
        EXPECT_EQ(m.outerRadius, 0.0);
    }
    EXPECT_GE(m.coverage, c.minCoverage);
    EXPECT_LE(m.coverage, 1.0);
    EXPECT_NEAR(m.shift, std::hypot(m.x - mark.x, m.y - mark.y), 1e-9);

    // The bookkeeping agrees with the samples it reports.
    ASSERT_EQ(static_cast<int>(m.samples.size()), m.edges);
    int inliers = 0;
    for (const measure::EdgeSample& s : m.samples) {
        inliers += s.inlier;
    }
    EXPECT_EQ(inliers, m.inliers);
    EXPECT_GT(m.inliers, 0);
    EXPECT_GT(m.sigmaX, 0.0);
    EXPECT_GT(m.sigmaY, 0.0);
    EXPECT_GT(m.sigmaRadius, 0.0);
    EXPECT_LE(std::abs(m.covXY), m.sigmaX * m.sigmaY);
    EXPECT_GT(m.rms, 0.0);
    EXPECT_LT(m.rms, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Conditions, Rendered, testing::ValuesIn(kRendered), CaseName());

// Rays start from the mark in frame coordinates, so a frame and its mark
// moved by whole pixels must give the same circle moved by as much.
TEST(RefineCircle, FollowsAWholePixelShiftExactly) {
    SceneRecipe scene = baseScene();
    const cv::Mat frame = renderScene(scene);
    const measure::CircleMark mark = roughMark(scene);
    const cv::Mat moved = cv::Mat::zeros(frame.size(), frame.type());
    frame(cv::Rect(0, 0, 600, 460)).copyTo(moved(cv::Rect(17, 9, 600, 460)));

    const measure::CircleMeasurement a = measure::refineCircle(frame, mark);
    const measure::CircleMeasurement b = measure::refineCircle(moved, {mark.x + 17.0, mark.y + 9.0, mark.radius});
    ASSERT_TRUE(a.found && b.found);
    EXPECT_NEAR(b.x - a.x, 17.0, 1e-6);
    EXPECT_NEAR(b.y - a.y, 9.0, 1e-6);
    EXPECT_NEAR(b.radius, a.radius, 1e-6);
}

TEST(RefineCircle, InvertedFrameKeepsTheCentreAndTurnsThePolarity) {
    const SceneRecipe scene = baseScene();
    const cv::Mat frame = renderScene(scene);
    const cv::Mat inverted = cv::Scalar::all(255) - frame;
    const measure::CircleMeasurement a = measure::refineCircle(frame, roughMark(scene));
    const measure::CircleMeasurement b = measure::refineCircle(inverted, roughMark(scene));
    ASSERT_TRUE(a.found && b.found);
    EXPECT_EQ(a.polarity, measure::EdgePolarity::BrightToDark);
    EXPECT_EQ(b.polarity, measure::EdgePolarity::DarkToBright);
    EXPECT_NEAR(a.x, b.x, 1e-3);
    EXPECT_NEAR(a.y, b.y, 1e-3);
}

// The reported standard errors are honest: over noisy frames, the truth lies
// within the 95 % region about as often as it should (at least 17 of 24
// would fail an honest estimator less than once in a thousand runs).
TEST(RefineCircle, TruthLiesInsideTheReportedRegion) {
    int inside = 0;
    constexpr int kFrames = 24;
    for (int i = 0; i < kFrames; ++i) {
        SceneRecipe scene = baseScene();
        scene.noiseSigma = 6.0;
        scene.seed = 100 + i;
        scene.circle.radius = 20.0 + 5.0 * i;
        const measure::CircleMeasurement m = measure::refineCircle(renderScene(scene), roughMark(scene));
        ASSERT_TRUE(m.found) << m.reason;
        const cv::Matx22d covariance(m.sigmaX * m.sigmaX, m.covXY, m.covXY, m.sigmaY * m.sigmaY);
        const cv::Vec2d error(m.x - scene.circle.x, m.y - scene.circle.y);
        inside += (error.t() * covariance.inv() * error)(0) < 5.991;  // chi-square, 2 degrees, 95 %
    }
    EXPECT_GE(inside, 19);
    EXPECT_LE(inside, kFrames);
}

// The fault: the first, wide scan kept only peaks five noise sigmas out, and
// a step of 5 grey levels under noise 2 answers about three and a half: a
// handful of edges were found, and one such frame in six was refused as
// "the edges found do not lie on a circle" though its whole outline carries
// the centre to a tenth of a pixel. Measured over these frames from a
// hand's mark: the centre up to 0.28 px off with a sigma of 0.05-0.11 px.
TEST(RefineCircle, FaintStepWasRefusedForWantOfEdges) {
    constexpr double kFaintCentreTolerance = 0.3;
    // Of 24 honest answers one lies outside its 99.9 % region once in 40
    // runs, two once in 4000.
    constexpr int kMostOutside = 1;
    int outside = 0;
    for (const double radius : {30.0, 55.0, 90.0, 140.0}) {
        for (const double step : {5.0, -5.0}) {
            for (const std::uint64_t seed : {1, 2, 3}) {
                SCOPED_TRACE(testing::Message() << "radius " << radius << ", step " << step << ", seed " << seed);
                SceneRecipe scene = baseScene();
                scene.circle.radius = radius;
                scene.background = 120.0;
                scene.circle.level = scene.background + step;
                scene.seed = seed;
                const measure::CircleMeasurement m = measure::refineCircle(renderScene(scene), roughMark(scene));
                ASSERT_TRUE(m.found) << m.reason;
                EXPECT_LE(std::hypot(m.x - scene.circle.x, m.y - scene.circle.y), kFaintCentreTolerance);
                outside += centreDistance2(m, scene.circle.x, scene.circle.y) > kChiSquare2At999;
            }
        }
    }
    EXPECT_LE(outside, kMostOutside);
}

TEST(RefineCircle, FixedPolarityIgnoresTheOtherEdge) {
    SceneRecipe scene = baseScene();
    scene.circle.ringWidth = 10.0;
    const cv::Mat frame = renderScene(scene);
    measure::RefineOptions outerOnly;
    outerOnly.shape = measure::CircleShape::Disk;
    outerOnly.polarity = measure::EdgePolarity::BrightToDark;
    const measure::CircleMeasurement m = measure::refineCircle(frame, {scene.circle.x, scene.circle.y, scene.circle.radius + 5.0},
                                             outerOnly);
    ASSERT_TRUE(m.found) << m.reason;
    EXPECT_EQ(m.shape, measure::CircleShape::Disk);
    EXPECT_NEAR(m.radius, scene.circle.radius + 5.0, 0.05);

    outerOnly.polarity = measure::EdgePolarity::DarkToBright;
    const measure::CircleMeasurement inner = measure::refineCircle(frame, {scene.circle.x, scene.circle.y, scene.circle.radius - 5.0},
                                                 outerOnly);
    ASSERT_TRUE(inner.found) << inner.reason;
    EXPECT_NEAR(inner.radius, scene.circle.radius - 5.0, 0.05);
}

// The edge threshold once came from the derivative inside the band; a band
// narrow enough to be all edge then rejected every edge.
TEST(RefineCircle, NarrowBandStillFindsTheEdge) {
    const SceneRecipe scene = baseScene();
    measure::RefineOptions narrow;
    narrow.band = 0.01;
    narrow.minBand = 2.0;
    const measure::CircleMeasurement m = measure::refineCircle(renderScene(scene), exactMark(scene), narrow);
    ASSERT_TRUE(m.found) << m.reason;
    EXPECT_LE(std::hypot(m.x - scene.circle.x, m.y - scene.circle.y), 0.02);
}

// On a real photograph, without a mark: the coin is proposed, and the frame
// moved by sub-pixel amounts (Lanczos interpolation) moves its refined
// centre by as much.
TEST(FindCircles, ProposesARealCoinWhoseRefinementFollowsSubPixelShifts) {
    const std::string path = CALICENTER_SOURCE_DIR "/bench/accuracy/data/coin-middle.png";
    const cv::Mat photo = cv::imread(path, cv::IMREAD_UNCHANGED);
    if (photo.empty()) {
        GTEST_SKIP() << "no photograph at " << path;
    }
    // The coin nearest the middle of the crop, as proposed without a mark.
    const cv::Point2d middle(photo.cols / 2.0, photo.rows / 2.0);
    const std::vector<measure::CircleProposal> found = measure::findCircles(photo);
    ASSERT_FALSE(found.empty());
    const measure::CircleProposal& coin = *std::min_element(found.begin(), found.end(), [&](const auto& a, const auto& b) {
        return cv::norm(cv::Point2d(a.refined.x, a.refined.y) - middle) <
               cv::norm(cv::Point2d(b.refined.x, b.refined.y) - middle);
    });
    const measure::CircleMark mark = coin.circle;
    const measure::CircleMeasurement origin = measure::refineCircle(photo, mark);
    ASSERT_TRUE(origin.found) << origin.reason;

    double sumSquares = 0.0;
    const cv::Point2d shifts[] = {{0.25, 0.0}, {0.0, 0.5}, {-0.3, 0.7}, {0.9, -0.45}, {-0.6, -0.15}, {0.1, 0.33}};
    for (const cv::Point2d& shift : shifts) {
        SCOPED_TRACE(testing::Message() << "shift " << shift);
        const cv::Matx23d move(1, 0, shift.x, 0, 1, shift.y);
        cv::Mat moved;
        cv::warpAffine(photo, moved, move, photo.size(), cv::INTER_LANCZOS4, cv::BORDER_REFLECT);
        const measure::CircleMeasurement m = measure::refineCircle(moved, {mark.x + shift.x, mark.y + shift.y, mark.radius});
        ASSERT_TRUE(m.found) << m.reason;
        const cv::Point2d error = cv::Point2d(m.x - origin.x, m.y - origin.y) - shift;
        sumSquares += error.dot(error);
    }
    EXPECT_LE(std::sqrt(sumSquares / std::size(shifts)), 0.02);
}

// ---- failures, with their reasons ----

struct FailureCase {
    const char* what;
    std::function<cv::Mat()> frame;
    measure::CircleMark mark;
    measure::RefineOptions options;
    const char* reason;  // the reason starts with this
};

CALICENTER_PRINT_CASE(FailureCase)

cv::Mat sceneFrame() { return renderScene(baseScene()); }
cv::Mat flatFrame() { return cv::Mat(480, 640, CV_8UC1, cv::Scalar(50)); }

// Only a cap of the disk above y = 205 is left: about 16 % of its edge.
cv::Mat mostlyHiddenDisk() {
    SceneRecipe s = baseScene();
    s.circle = {320.0, 240.0, 40.0};
    s.lines.push_back({{-10.0, 262.5}, {650.0, 262.5}, 115.0, 50.0});
    return renderScene(s);
}

// Blurred random texture: edges everywhere, on no circle. Once, robust fits
// through such edges came back as circles.
cv::Mat textureFrame() {
    cv::Mat frame(240, 320, CV_8UC1);
    cv::RNG(1).fill(frame, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(frame, frame, cv::Size(), 2.0);
    cv::normalize(frame, frame, 0, 255, cv::NORM_MINMAX);
    return frame;
}

measure::RefineOptions ringOnly() {
    measure::RefineOptions o;
    o.shape = measure::CircleShape::Ring;
    return o;
}

measure::RefineOptions badBand() {
    measure::RefineOptions o;
    o.band = kNaN;
    return o;
}

const FailureCase kFailures[] = {
    {"no edge in the band", flatFrame, {320, 240, 60}, {}, "no edge found within 30 % of the marked radius"},
    {"no edge near a small mark", flatFrame, {320, 240, 5}, {}, "no edge found within 3 px of the marked radius"},
    {"edges cover too little", mostlyHiddenDisk, {320, 240, 40}, {}, "edges cover only "},
    {"texture and no circle", textureFrame, {160, 120, 30}, {}, "the edges near the mark scatter "},
    {"circle outside the frame", sceneFrame, {-500, 240, 60}, {}, "the marked circle does not cross the frame"},
    {"circle around the whole frame", sceneFrame, {320, 240, 1e6}, {}, "the marked circle does not cross the frame"},
    {"a sliver of a huge circle in the frame", sceneFrame, {320, 1e6 + 100, 1e6}, {}, "only 0"},
    {"a ring asked of a disk", sceneFrame, {320.37, 240.81, 60.3}, ringOnly(), "no ring"},
    {"NaN centre", sceneFrame, {kNaN, 240, 60}, {}, "the mark is not a finite circle"},
    {"infinite radius", sceneFrame, {320, 240, kInf}, {}, "the mark is not a finite circle"},
    {"negative radius", sceneFrame, {320, 240, -60}, {}, "the marked radius (-60 px) is below 2 px"},
    {"zero radius", sceneFrame, {320, 240, 0}, {}, "the marked radius (0 px) is below 2 px"},
    {"huge coordinates", sceneFrame, {1e300, -1e300, 60}, {}, "the mark lies too far from the frame"},
    {"NaN band", sceneFrame, {320, 240, 60}, badBand(), "the search band"},
    {"empty frame", [] { return cv::Mat(); }, {0, 0, 10}, {}, "the frame is empty"},
    {"1 x 1 frame", [] { return cv::Mat(1, 1, CV_8UC1, cv::Scalar(9)); }, {0, 0, 10}, {},
     "the frame (1 x 1 pixels) is too small"},
    {"two channels", [] { return cv::Mat(48, 64, CV_8UC2, cv::Scalar::all(9)); }, {32, 24, 10}, {},
     "the frame has 2 channels"},
    {"five channels", [] { return cv::Mat(cv::Mat::zeros(48, 64, CV_8UC(5))); }, {32, 24, 10}, {},
     "the frame has 5 channels"},
    {"three dimensions",
     [] {
         const int sizes[] = {4, 48, 64};
         return cv::Mat(3, sizes, CV_8UC1, cv::Scalar(9));
     },
     {32, 24, 10}, {}, "the frame has 3 dimensions"},
};

class Failure : public testing::TestWithParam<FailureCase> {};

TEST_P(Failure, SaysWhyAndMakesNoCircleUp) {
    const FailureCase& c = GetParam();
    const measure::CircleMeasurement m = measure::refineCircle(c.frame(), c.mark, c.options);
    EXPECT_FALSE(m.found);
    EXPECT_THAT(m.reason, StartsWith(c.reason));
    EXPECT_EQ(m.x, 0.0);
    EXPECT_EQ(m.y, 0.0);
    EXPECT_EQ(m.radius, 0.0);
    EXPECT_TRUE(m.samples.empty());
}

INSTANTIATE_TEST_SUITE_P(Reasons, Failure, testing::ValuesIn(kFailures), CaseName());

TEST(RefineCircle, EdgeCoverageReasonNamesThePercentage) {
    const measure::CircleMeasurement m = measure::refineCircle(mostlyHiddenDisk(), {320, 240, 40});
    ASSERT_FALSE(m.found);
    EXPECT_THAT(m.reason, testing::MatchesRegex("edges cover only [0-9]+ % of the circle"));
}

// Float frames may carry NaN and infinities; they must neither crash the
// measurement nor leak into what it reports.
TEST(RefineCircle, NonFiniteFloatPixelsStayOutOfTheResult) {
    SceneRecipe scene = baseScene();
    scene.depth = CV_32F;
    cv::Mat frame = renderScene(scene);
    for (int i = 0; i < 40; ++i) {
        frame.at<float>(200 + i, 300) = std::numeric_limits<float>::quiet_NaN();
        frame.at<float>(250, 330 + i) = std::numeric_limits<float>::infinity();
        frame.at<float>(230, 250 + i) = -std::numeric_limits<float>::max();
    }
    const measure::CircleMeasurement m = measure::refineCircle(frame, exactMark(scene));
    ASSERT_TRUE(m.found) << m.reason;
    for (double v : {m.x, m.y, m.radius, m.sigmaX, m.sigmaY, m.sigmaRadius, m.covXY, m.rms}) {
        EXPECT_TRUE(std::isfinite(v));
    }
    EXPECT_LE(std::hypot(m.x - scene.circle.x, m.y - scene.circle.y), 0.05);
}

// ---- proposals without a mark ----

TEST(FindCircles, ProposesEachDiskOnceBestFirst) {
    SceneRecipe scene = baseScene();
    scene.size = {1280, 720};
    scene.circle = {400.3, 300.6, 80.2};
    scene.clutter.push_back({900.7, 420.2, 40.4, 0.0, 160.0});
    scene.clutter.push_back({700.2, 150.9, 8.3, 0.0, 220.0});
    scene.lines.push_back({{0.0, 650.0}, {1280.0, 600.0}, 3.0, 120.0});
    const cv::Mat frame = renderScene(scene);

    const std::vector<measure::CircleProposal> found = measure::findCircles(frame);
    ASSERT_GE(found.size(), 3u);
    const cv::Point2d truths[] = {{400.3, 300.6}, {900.7, 420.2}, {700.2, 150.9}};
    for (const cv::Point2d& truth : truths) {
        SCOPED_TRACE(testing::Message() << "disk at " << truth);
        int matches = 0;
        for (const measure::CircleProposal& p : found) {
            if (std::hypot(p.refined.x - truth.x, p.refined.y - truth.y) < 1.0) {
                ++matches;
                EXPECT_LE(std::hypot(p.circle.x - truth.x, p.circle.y - truth.y), 0.5);
                EXPECT_LE(std::hypot(p.refined.x - truth.x, p.refined.y - truth.y), 0.02);
            }
        }
        EXPECT_EQ(matches, 1);
    }
    for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_TRUE(found[i].refined.found);
        EXPECT_GT(found[i].score, 0.0);
        EXPECT_LE(found[i].score, 1.0);
        if (i > 0) {
            // Best first: by score on a grid of 0.02, and by edge samples among
            // scores on one step of it.
            const measure::CircleProposal& before = found[i - 1];
            const double stepBefore = std::floor(before.score / 0.02), step = std::floor(found[i].score / 0.02);
            EXPECT_TRUE(stepBefore > step || (stepBefore == step && before.refined.inliers >= found[i].refined.inliers))
                << i;
        }
    }
}

// Proposals were sorted best first by "scores within 0.02 of each other are
// alike, then inliers", which is not transitive: three proposals at 0.505,
// 0.515 and 0.53 with falling inliers sorted to an order that followed the
// order they were found in. Every order they can come in must sort alike.
TEST(FindCircles, OrderDoesNotDependOnTheOrderProposalsAreFoundIn) {
    auto proposal = [](double score, int inliers, double x) {
        measure::CircleProposal p;
        p.score = score;
        p.refined.found = true;
        p.refined.inliers = inliers;
        p.refined.x = x;
        p.refined.y = 100.0;
        p.refined.radius = 20.0;
        return p;
    };
    // The intransitive trio, a tie on score and inliers told apart by place,
    // and scores on both sides of a step of the grid.
    const std::vector<measure::CircleProposal> found = {
        proposal(0.505, 300, 10.0), proposal(0.515, 200, 20.0), proposal(0.53, 100, 30.0),
        proposal(0.70, 50, 40.0),  proposal(0.70, 50, 50.0),   proposal(0.5999, 400, 60.0),
        proposal(0.6001, 10, 70.0)};
    std::vector<int> order(found.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = static_cast<int>(i);
    }
    std::vector<double> first;
    do {
        std::vector<measure::CircleProposal> shuffled;
        for (int i : order) {
            shuffled.push_back(found[i]);
        }
        measure::detail::sortProposals(shuffled);
        std::vector<double> sorted;
        for (const measure::CircleProposal& p : shuffled) {
            sorted.push_back(p.refined.x);
        }
        if (first.empty()) {
            first = sorted;
        }
        SCOPED_TRACE(testing::Message() << "found in the order starting " << order[0] << order[1] << order[2]);
        ASSERT_EQ(sorted, first);
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(first, (std::vector<double>{40.0, 50.0, 70.0, 60.0, 30.0, 10.0, 20.0}));
}

// Seeds are refined and tiles voted on in parallel: the proposals must be
// the same, bit for bit and in the same order, on one thread and on many.
TEST(FindCircles, AnswerDoesNotDependOnTheThreadCount) {
    SceneRecipe scene = baseScene();
    scene.size = {1280, 720};
    scene.clutter.push_back({900.7, 420.2, 40.4, 0.0, 160.0});
    scene.clutter.push_back({700.2, 150.9, 8.3, 0.0, 220.0});
    scene.clutter.push_back({150.4, 600.3, 30.1, 0.0, 10.0});
    const cv::Mat frame = renderScene(scene);
    measure::FindOptions options;
    options.maxCount = 100;
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    const std::vector<measure::CircleProposal> one = measure::findCircles(frame, options);
    cv::setNumThreads(std::max(4, threads));
    const std::vector<measure::CircleProposal> many = measure::findCircles(frame, options);
    cv::setNumThreads(threads);
    ASSERT_GE(one.size(), 4u);
    ASSERT_EQ(one.size(), many.size());
    for (size_t i = 0; i < one.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "proposal " << i);
        EXPECT_EQ(one[i].score, many[i].score);
        EXPECT_EQ(one[i].circle.x, many[i].circle.x);
        EXPECT_EQ(one[i].circle.y, many[i].circle.y);
        EXPECT_EQ(one[i].refined.x, many[i].refined.x);
        EXPECT_EQ(one[i].refined.radius, many[i].refined.radius);
    }
}

// The shift was once measured from the raw vote, which is reported nowhere,
// so a proposal refined onto itself could say it had moved by pixels.
TEST(FindCircles, ShiftIsMeasuredFromTheProposalReported) {
    SceneRecipe scene = baseScene();
    scene.clutter.push_back({520.3, 120.6, 20.2, 0.0, 200.0});
    const std::vector<measure::CircleProposal> found = measure::findCircles(renderScene(scene));
    ASSERT_FALSE(found.empty());
    for (const measure::CircleProposal& p : found) {
        SCOPED_TRACE(testing::Message() << "proposal at " << p.circle.x << ", " << p.circle.y);
        EXPECT_NEAR(p.refined.shift, std::hypot(p.refined.x - p.circle.x, p.refined.y - p.circle.y), 1e-9);
    }
}

// Smoothing against noise once blurred the caller's own 8-bit grey frame.
TEST(FindCircles, LeavesTheFrameAlone) {
    SceneRecipe scene = baseScene();
    scene.noiseSigma = 8.0;
    const cv::Mat frame = renderScene(scene);
    const cv::Mat before = frame.clone();
    ASSERT_FALSE(measure::findCircles(frame).empty());
    EXPECT_EQ(cv::norm(frame, before, cv::NORM_INF), 0.0);
}

TEST(FindCircles, KeepsToTheRadiusRangeAndCount) {
    SceneRecipe scene = baseScene();
    scene.clutter.push_back({520.0, 120.0, 20.0, 0.0, 200.0});
    const cv::Mat frame = renderScene(scene);
    measure::FindOptions options;
    options.minRadius = 40.0;
    options.maxRadius = 100.0;
    const std::vector<measure::CircleProposal> found = measure::findCircles(frame, options);
    ASSERT_FALSE(found.empty());
    for (const measure::CircleProposal& p : found) {
        EXPECT_GE(p.refined.radius, 30.0);
    }
    options = {};
    options.maxCount = 1;
    EXPECT_EQ(measure::findCircles(frame, options).size(), 1u);
}

TEST(FindCircles, FindsNothingWhereThereIsNothing) {
    EXPECT_TRUE(measure::findCircles(flatFrame()).empty());
    EXPECT_TRUE(measure::findCircles(cv::Mat()).empty());
    EXPECT_TRUE(measure::findCircles(cv::Mat(1, 1, CV_8UC1, cv::Scalar(1))).empty());
    EXPECT_TRUE(measure::findCircles(cv::Mat(48, 64, CV_8UC2, cv::Scalar::all(1))).empty());
    measure::FindOptions none;
    none.maxCount = 0;
    EXPECT_TRUE(measure::findCircles(sceneFrame(), none).empty());
    measure::FindOptions nonsense;
    nonsense.minRadius = kNaN;
    EXPECT_TRUE(measure::findCircles(sceneFrame(), nonsense).empty());
    nonsense = {};
    nonsense.minRadius = 90.0;
    nonsense.maxRadius = 10.0;
    EXPECT_TRUE(measure::findCircles(sceneFrame(), nonsense).empty());
}

// Blurred noise has edges everywhere: the small-radius vote that proposed
// before the edge chains once passed hundreds of thousands of centres on to
// its radius stage and took seconds on a frame this size, then proposed
// nothing. The suite's timeout catches a return of that.
TEST(FindCircles, TexturedFrameIsVotedOnQuicklyAndYieldsNothing) {
    cv::Mat noise(720, 1280, CV_8UC1);
    cv::RNG rng(11);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(noise, noise, cv::Size(), 1.5);
    EXPECT_TRUE(measure::findCircles(noise).empty());
}

// Frames with nothing to find, or nothing to find it with: one value
// throughout (NaN and infinities among them), one pixel wide or high, NaN
// around a disk. Each gives no proposal or a finite one, without a crash.
struct BadFrame {
    const char* what;
    std::function<cv::Mat()> make;
};

CALICENTER_PRINT_CASE(BadFrame)

class FindOnBadFrames : public testing::TestWithParam<BadFrame> {};

TEST_P(FindOnBadFrames, GiveNoProposalOrAFiniteOne) {
    const std::vector<measure::CircleProposal> found = measure::findCircles(GetParam().make());
    for (const measure::CircleProposal& p : found) {
        EXPECT_TRUE(p.refined.found);
        for (double v : {p.score, p.circle.x, p.circle.y, p.circle.radius, p.refined.x, p.refined.y, p.refined.radius}) {
            EXPECT_TRUE(std::isfinite(v));
        }
    }
}

cv::Mat nanAroundADisk() {
    cv::Mat frame(240, 320, CV_32FC1, cv::Scalar(kNaN));
    cv::circle(frame, {160, 120}, 40, cv::Scalar(200.0), cv::FILLED);
    return frame;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindOnBadFrames,
    testing::Values(BadFrame{"constant 8-bit", [] { return cv::Mat(480, 640, CV_8UC1, cv::Scalar(128)); }},
                    BadFrame{"constant 16-bit colour", [] { return cv::Mat(480, 640, CV_16UC3, cv::Scalar::all(65535)); }},
                    BadFrame{"all NaN", [] { return cv::Mat(480, 640, CV_32FC1, cv::Scalar(kNaN)); }},
                    BadFrame{"all infinite", [] { return cv::Mat(480, 640, CV_64FC1, cv::Scalar(kInf)); }},
                    BadFrame{"one pixel wide", [] { return cv::Mat(4096, 1, CV_8UC1, cv::Scalar(7)); }},
                    BadFrame{"one pixel high", [] { return renderScene(baseScene()).row(240).clone(); }},
                    BadFrame{"NaN around a disk", nanAroundADisk}),
    CaseName());

TEST(FindCircles, WorksOnSixteenBitAndColourFrames) {
    for (const auto& [depth, channels] : {std::pair{CV_16U, 1}, std::pair{CV_8U, 4}, std::pair{CV_32F, 1}}) {
        SCOPED_TRACE(testing::Message() << "depth " << depth << ", channels " << channels);
        SceneRecipe scene = baseScene();
        scene.depth = depth;
        scene.channels = channels;
        const std::vector<measure::CircleProposal> found = measure::findCircles(renderScene(scene));
        ASSERT_FALSE(found.empty());
        EXPECT_LE(std::hypot(found[0].refined.x - scene.circle.x, found[0].refined.y - scene.circle.y), 0.02);
    }
}

// A float frame of levels in [0, 1], as cv2 gives normalised frames, was
// voted on as if its levels were 8-bit grey: no edge passed and nothing was
// proposed.
TEST(FindCircles, RegressionNormalisedFloatFrameGaveNoProposal) {
    SceneRecipe scene = baseScene();
    scene.depth = CV_32F;
    cv::Mat normalised;
    renderScene(scene).convertTo(normalised, CV_32F, 1.0 / 255.0);
    const std::vector<measure::CircleProposal> found = measure::findCircles(normalised);
    ASSERT_FALSE(found.empty());
    EXPECT_LE(std::hypot(found[0].refined.x - scene.circle.x, found[0].refined.y - scene.circle.y), 0.02);
}

// A 16-bit frame's noise (hundreds of its levels) was taken as 8-bit grey
// levels, and the edges were found on its 8-bit picture smoothed by 2 px:
// small disks faded below the edge threshold and were never proposed.
TEST(FindCircles, RegressionSixteenBitNoiseBlurredSmallDisksAway) {
    for (const double radius : {5.8, 7.3, 11.3}) {
        SCOPED_TRACE(testing::Message() << "radius " << radius);
        SceneRecipe scene = baseScene();
        scene.depth = CV_16U;
        scene.circle = {211.1, 377.1, radius};
        const std::vector<measure::CircleProposal> found = measure::findCircles(renderScene(scene));
        ASSERT_FALSE(found.empty());
        EXPECT_LE(std::hypot(found[0].circle.x - scene.circle.x, found[0].circle.y - scene.circle.y), 0.5);
    }
}

// A circle seen at a tilt is proposed as the ellipse it is, down to an
// axis ratio of 0.4. Tolerances: the largest errors of a study of 20
// frames per ratio (0.9, 0.7, 0.5, 0.4; radii 80-100 px, centres and
// directions at random, this noise and blur): centre 0.0084 px, major axis
// 0.034 px, minor 0.0094 px.
struct TiltCase {
    const char* what;
    double ratio;
    double angle;  // of the major axis, radians
};
CALICENTER_PRINT_CASE(TiltCase)

class FindTilted : public testing::TestWithParam<TiltCase> {};

TEST_P(FindTilted, ProposesTheEllipse) {
    SceneRecipe scene = baseScene();
    scene.circle = {330.6, 228.2, 90.0, 0.0, 200.0, GetParam().ratio, GetParam().angle};
    const std::vector<measure::CircleProposal> found = measure::findCircles(renderScene(scene));
    ASSERT_EQ(found.size(), 1u);
    const measure::CircleMeasurement& m = found[0].refined;
    ASSERT_EQ(m.outline, measure::OutlineShape::Ellipse);
    EXPECT_LE(std::hypot(m.x - scene.circle.x, m.y - scene.circle.y), 0.01);
    EXPECT_NEAR(m.ellipse.a, scene.circle.radius, 0.04);
    EXPECT_NEAR(m.ellipse.b, GetParam().ratio * scene.circle.radius, 0.04);
    EXPECT_LE(std::hypot(found[0].circle.x - scene.circle.x, found[0].circle.y - scene.circle.y), 0.5);
}

INSTANTIATE_TEST_SUITE_P(Ratios, FindTilted,
                         testing::Values(TiltCase{"slightly tilted", 0.9, 0.3}, TiltCase{"tilted", 0.7, 2.0},
                                         TiltCase{"half", 0.5, 1.1}, TiltCase{"steep", 0.4, 2.7}),
                         CaseName());

// Blurred noise closes outlines of every size, as round as a small disk's,
// everywhere; none may become a proposal, at any blur, and a patch of it
// around a real disk must not hide the disk.
TEST(FindCircles, TextureProposesNothingAndHidesNoDisk) {
    for (const double blur : {1.0, 1.5, 2.5}) {
        for (const int seed : {11, 12}) {
            SCOPED_TRACE(testing::Message() << "blur " << blur << ", seed " << seed);
            cv::Mat noise(480, 640, CV_8UC1);
            cv::RNG(seed).fill(noise, cv::RNG::UNIFORM, 0, 256);
            cv::GaussianBlur(noise, noise, cv::Size(), blur);
            EXPECT_TRUE(measure::findCircles(noise).empty());
        }
    }
    SceneRecipe scene = baseScene();
    scene.circle.level = 250.0;
    scene.background = 0.0;
    cv::Mat frame = renderScene(scene);
    cv::Mat patch(120, 160, CV_8UC1);
    cv::RNG(13).fill(patch, cv::RNG::UNIFORM, 0, 120);
    cv::GaussianBlur(patch, patch, cv::Size(), 1.5);
    // Beside the disk, beyond the refinement's band, so that the refinement
    // alone measures as it measures a disk on its own.
    const cv::Rect beside(410, 180, 160, 120);
    frame(beside) = cv::max(frame(beside), patch);
    const std::vector<measure::CircleProposal> found = measure::findCircles(frame);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_LE(std::hypot(found[0].refined.x - scene.circle.x, found[0].refined.y - scene.circle.y), 0.05);
}

// ---- the proposal stage ----

// A disk, a ring and a bar across the disk's edge, for the chains.
cv::Mat chainScene() {
    SceneRecipe scene = baseScene();
    scene.clutter.push_back({520.3, 120.6, 30.2, 8.0, 200.0});
    scene.lines.push_back({{250.0, 150.0}, {420.0, 320.0}, 4.0, 10.0});
    return renderScene(scene);
}

// Each chain steps from pixel to neighbouring pixel, takes an edge pixel
// at most once (over all chains), and is at least as long as asked; the
// chains do not depend on the number of threads.
TEST(EdgeChains, LinkNeighbouringEdgePixelsOnceEach) {
    namespace detail = measure::detail;
    const cv::Mat frame = chainScene();
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    detail::EdgeChains one;
    detail::edgeChains(frame, detail::EdgeThresholds{}, 10, one);
    cv::setNumThreads(std::max(4, threads));
    detail::EdgeChains many;
    detail::edgeChains(frame, detail::EdgeThresholds{}, 10, many);
    cv::setNumThreads(threads);
    ASSERT_GT(one.count(), 0);
    EXPECT_EQ(one.points, many.points);
    EXPECT_EQ(one.starts, many.starts);
    cv::Mat seen = cv::Mat::zeros(frame.size(), CV_8UC1);
    for (int c = 0; c < one.count(); ++c) {
        SCOPED_TRACE(testing::Message() << "chain " << c);
        EXPECT_GE(one.starts[c + 1] - one.starts[c], 10);
        for (int i = one.starts[c]; i < one.starts[c + 1]; ++i) {
            const cv::Point p = one.points[i];
            EXPECT_EQ(seen.at<uchar>(p), 0) << p;
            seen.at<uchar>(p) = 1;
            if (i > one.starts[c]) {
                const cv::Point step = p - one.points[i - 1];
                EXPECT_LE(std::max(std::abs(step.x), std::abs(step.y)), 1) << p;
            }
        }
    }
}

// Edges along the frame's left and right sides lie next to each other in
// the mask's rows laid end to end: a chain must not step from one side to
// the other. Every pixel Canny marks on a frame of one tile (its thresholds
// never raised) is in exactly one chain when chains of any length are
// kept, and no chain holds another pixel.
TEST(EdgeChains, HoldEveryEdgePixelOnceAndNeverStepAcrossTheFramesSides) {
    namespace detail = measure::detail;
    // Dark outermost columns and a dip two columns in put the strongest
    // gradient, and so Canny's edges, on the outermost columns themselves.
    cv::Mat frame(70, 150, CV_8UC1, cv::Scalar(200));
    for (const int side : {0, frame.cols - 1}) {
        frame.col(side).setTo(0);
    }
    for (const int dip : {2, frame.cols - 3}) {
        frame.col(dip).setTo(100);
    }
    cv::circle(frame, {75, 35}, 20, cv::Scalar(40), cv::FILLED, cv::LINE_AA);
    detail::EdgeThresholds thresholds;
    thresholds.maxStrongShare = 1.0;
    detail::EdgeChains chains;
    detail::edgeChains(frame, thresholds, 1, chains);
    cv::Mat dx, dy, expected;
    cv::Sobel(frame, dx, CV_16S, 1, 0, 3, 1.0, 0.0, cv::BORDER_REPLICATE);
    cv::Sobel(frame, dy, CV_16S, 0, 1, 3, 1.0, 0.0, cv::BORDER_REPLICATE);
    cv::Canny(dx, dy, expected, thresholds.low, thresholds.high, true);
    ASSERT_EQ(cv::countNonZero(expected.col(0)), frame.rows);
    ASSERT_EQ(cv::countNonZero(expected.col(frame.cols - 1)), frame.rows);
    cv::Mat taken = cv::Mat::zeros(frame.size(), CV_8UC1);
    for (int c = 0; c < chains.count(); ++c) {
        SCOPED_TRACE(testing::Message() << "chain " << c);
        for (int i = chains.starts[c]; i < chains.starts[c + 1]; ++i) {
            const cv::Point p = chains.points[i];
            ASSERT_TRUE(cv::Rect(cv::Point(0, 0), frame.size()).contains(p)) << p;
            EXPECT_NE(expected.at<uchar>(p), 0) << p;
            EXPECT_EQ(taken.at<uchar>(p), 0) << p;
            taken.at<uchar>(p) = 255;
            if (i > chains.starts[c]) {
                const cv::Point step = p - chains.points[i - 1];
                EXPECT_LE(std::max(std::abs(step.x), std::abs(step.y)), 1) << p;
            }
        }
    }
    EXPECT_EQ(cv::countNonZero(taken != expected), 0);
}

// findCircles makes an 8-bit grey frame grey only where its refinements
// reach; what they see must be what the whole frame made grey gives: the
// frame's noise and clipping however the region grows, and the same pixels.
// The clipping is the whole frame's too: a saturated patch far from the
// region still marks the frame as clipping. Any other frame is made grey
// whole.
TEST(GreyStatistics, AreTheWholeFramesAsTheRegionGrows) {
    namespace detail = measure::detail;
    const cv::Mat plain = renderScene(baseScene());
    cv::Mat saturated = plain.clone();
    saturated(cv::Rect(600, 440, 8, 8)).setTo(255);
    cv::Mat colour;
    cv::cvtColor(plain, colour, cv::COLOR_GRAY2BGR);
    const struct {
        const char* what;
        cv::Mat frame;
        bool lazy;
    } cases[] = {{"8-bit grey", plain, true}, {"clipping far away", saturated, true}, {"colour", colour, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const detail::GreyFrame whole = detail::greyRegion(c.frame, cv::Rect(cv::Point(0, 0), c.frame.size()));
        detail::GreyFrame grey = detail::greyStatistics(c.frame);
        EXPECT_EQ(grey.region.empty(), c.lazy);
        const cv::Rect regions[] = {{250, 170, 140, 140}, {0, 0, 60, 40}, {200, 150, 300, 200}};
        for (const cv::Rect& region : regions) {
            detail::coverRegion(grey, region);
            EXPECT_EQ(grey.noise, whole.noise);
            EXPECT_EQ(grey.clips, whole.clips);
            EXPECT_EQ(grey.clipLow, whole.clipLow);
            EXPECT_EQ(grey.clipHigh, whole.clipHigh);
            ASSERT_EQ(grey.region & region, region);
            EXPECT_EQ(cv::norm(grey.pixels, whole.pixels(grey.region), cv::NORM_INF), 0.0);
        }
    }
    EXPECT_TRUE(detail::greyStatistics(saturated).clips);
    EXPECT_FALSE(detail::greyRegion(saturated, cv::Rect(250, 170, 140, 140)).clips);
}

// The noise of frame's pixels that lie strictly between the levels its
// type can hold, against the same scene rendered without noise: the
// noise as drawn, with the frame's rounding, where clipping left it.
double noiseOffTheLevels(const cv::Mat& frame, const cv::Mat& noiseless, double top) {
    cv::Mat noisy, clean, low, high;
    frame.convertTo(noisy, CV_32F);
    noiseless.convertTo(clean, CV_32F);
    cv::compare(noisy, 0.0, low, cv::CMP_GT);
    cv::compare(noisy, top, high, cv::CMP_LT);
    cv::Scalar mean, deviation;
    cv::meanStdDev(noisy - clean, mean, deviation, low & high);
    return deviation[0];
}

struct ClippedNoiseCase {
    const char* what;
    std::function<void(SceneRecipe&)> scene;
    std::function<void(cv::Mat&)> after;  // what is done to the frame after the rendering
    cv::Rect region;
};

// A region largely at a level the frame cannot go beyond (a bright disk
// clipped at the top, a dark one at 0, a frame's black border) has no
// noise there; its noise is still the noise of the rest, in grey, deeper
// and colour frames, of the region, of the whole frame and of each
// channel. The noise was once the median over all the region's pixels,
// the plateau's noiseless ones among them: 0.7 of a noise of 2 on the
// clipped disk, 0 with the black border.
// Of the noise: the largest error measured over 40 seeds of these cases was
// 0.107 of it, an 8-bit median's step of an eighth of the noise among it.
constexpr double kNoiseTolerance = 0.12;

TEST(GreyNoise, NotLoweredByClippedPlateaus) {
    namespace detail = measure::detail;
    const auto disk = [](double level, double background) {
        return [=](SceneRecipe& s) {
            s.circle = {320.37, 240.81, 150.3};
            s.circle.level = level;
            s.background = background;
        };
    };
    const auto keep = [](cv::Mat&) {};
    const auto blackBorder = [](cv::Mat& frame) {
        cv::Mat border(frame.size(), CV_8UC1, cv::Scalar(255));
        border(cv::Rect(120, 130, 400, 220)).setTo(0);
        frame.setTo(cv::Scalar::all(0), border);
    };
    const cv::Rect aroundDisk(160, 80, 321, 321), whole(0, 0, 640, 480);
    const ClippedNoiseCase cases[] = {
        {"bright disk clipped at the top", disk(350.0, 50.0), keep, aroundDisk},
        {"dark disk clipped at 0", disk(-100.0, 200.0), keep, aroundDisk},
        {"black border", [](SceneRecipe&) {}, blackBorder, whole},
    };
    const struct {
        const char* what;
        int depth, channels;
    } kinds[] = {{"8-bit grey", CV_8U, 1}, {"16-bit grey", CV_16U, 1}, {"8-bit colour", CV_8U, 3},
                 {"16-bit colour", CV_16U, 3}};
    for (const auto& c : cases) {
        for (const auto& kind : kinds) {
            for (const std::uint64_t seed : {5u, 6u, 7u}) {
                SCOPED_TRACE(testing::Message() << c.what << ", " << kind.what << ", seed " << seed);
                SceneRecipe s = baseScene();
                c.scene(s);
                s.depth = kind.depth;
                s.channels = kind.channels;
                s.seed = seed;
                cv::Mat frame = renderScene(s);
                s.noiseSigma = 0.0;
                cv::Mat noiseless = renderScene(s);
                c.after(frame);
                c.after(noiseless);
                const double top = kind.depth == CV_8U ? 255.0 : 65535.0;
                cv::Mat grey, cleanGrey;
                if (kind.channels == 1) {
                    grey = frame;
                    cleanGrey = noiseless;
                } else {
                    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
                    cv::cvtColor(noiseless, cleanGrey, cv::COLOR_BGR2GRAY);
                }
                const double truth = noiseOffTheLevels(grey(c.region), cleanGrey(c.region), top);
                const detail::GreyFrame region = detail::greyRegion(frame, c.region);
                ASSERT_TRUE(region.clips);
                EXPECT_NEAR(region.noise / truth, 1.0, kNoiseTolerance);
                if (c.region == whole) {
                    EXPECT_NEAR(detail::greyStatistics(frame).noise / truth, 1.0, kNoiseTolerance);
                }
                if (kind.channels == 3) {
                    std::vector<cv::Mat> planes, cleanPlanes;
                    cv::split(frame(c.region), planes);
                    cv::split(noiseless(c.region), cleanPlanes);
                    detail::GreyFrame channels[3];
                    detail::channelRegions(frame, c.region, channels);
                    for (int k = 0; k < 3; ++k) {
                        SCOPED_TRACE(testing::Message() << "channel " << k);
                        const double channelTruth = noiseOffTheLevels(planes[k], cleanPlanes[k], top);
                        EXPECT_NEAR(channels[k].noise / channelTruth, 1.0, kNoiseTolerance);
                    }
                }
            }
        }
    }
}

// A region all at a clipping level shows no noise, in grey and in each
// channel; and one with too few pixels off the level to know the noise by
// keeps the median of all its probes, the plateau's among them.
TEST(GreyNoise, NoneWhereTheRegionIsAllClipped) {
    namespace detail = measure::detail;
    cv::Mat frame(120, 160, CV_8UC3, cv::Scalar::all(255));
    cv::RNG(31).fill(frame(cv::Rect(0, 0, 160, 4)), cv::RNG::NORMAL, 128.0, 2.0);
    for (const cv::Rect& region : {cv::Rect(10, 20, 140, 90), cv::Rect(0, 0, 160, 120)}) {
        SCOPED_TRACE(testing::Message() << "region " << region);
        EXPECT_EQ(detail::greyRegion(frame, region).noise, 0.0);
        detail::GreyFrame channels[3];
        detail::channelRegions(frame, region, channels);
        for (const detail::GreyFrame& channel : channels) {
            EXPECT_EQ(channel.noise, 0.0);
        }
    }
}

// The tiles' gradient is OpenCV's Sobel on the tile, pixels beyond it read
// from the picture: the same numbers over rectangles at each border, inside,
// the whole picture and pictures of one row or column, whose neighbours are
// all replicated ones, and in the extremes of a black and white checker.
TEST(EdgeChains, GradientIsOpenCvsSobelOfTheTile) {
    namespace detail = measure::detail;
    cv::Mat noise(37, 53, CV_8UC1);
    cv::RNG(21).fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::Mat checker(19, 30, CV_8UC1);
    for (int y = 0; y < checker.rows; ++y) {
        for (int x = 0; x < checker.cols; ++x) {
            checker.at<uchar>(y, x) = (x + y) % 2 == 0 ? 255 : 0;
        }
    }
    cv::Mat column(40, 1, CV_8UC1), line(1, 40, CV_8UC1);
    cv::RNG(22).fill(column, cv::RNG::UNIFORM, 0, 256);
    cv::RNG(23).fill(line, cv::RNG::UNIFORM, 0, 256);
    const struct {
        const char* what;
        cv::Mat picture;
        cv::Rect rect;
    } cases[] = {
        {"whole", noise, {0, 0, 53, 37}},
        {"inside", noise, {5, 4, 30, 20}},
        {"left and top borders", noise, {0, 0, 17, 9}},
        {"right and bottom borders", noise, {36, 28, 17, 9}},
        {"one column at the right", noise, {52, 3, 1, 30}},
        {"narrower than the vector", noise, {1, 1, 7, 5}},
        {"checker", checker, {0, 0, 30, 19}},
        {"one column picture", column, {0, 0, 1, 40}},
        {"one row picture", line, {0, 0, 40, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cv::Mat dx, dy, expectedX, expectedY;
        detail::sobelPair(c.picture, c.rect, dx, dy);
        cv::Sobel(c.picture(c.rect), expectedX, CV_16S, 1, 0, 3, 1.0, 0.0, cv::BORDER_REPLICATE);
        cv::Sobel(c.picture(c.rect), expectedY, CV_16S, 0, 1, 3, 1.0, 0.0, cv::BORDER_REPLICATE);
        ASSERT_EQ(dx.type(), CV_16SC1);
        ASSERT_EQ(dx.size(), c.rect.size());
        EXPECT_EQ(cv::norm(dx, expectedX, cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(dy, expectedY, cv::NORM_INF), 0.0);
    }
}

TEST(EdgeChains, NothingForWhatTheyCannotTake) {
    namespace detail = measure::detail;
    detail::EdgeChains chains;
    detail::edgeChains(cv::Mat(), detail::EdgeThresholds{}, 10, chains);
    EXPECT_EQ(chains.count(), 0);
    detail::edgeChains(cv::Mat(48, 64, CV_16UC1, cv::Scalar(9)), detail::EdgeThresholds{}, 10, chains);
    EXPECT_EQ(chains.count(), 0);
    detail::edgeChains(chainScene(), detail::EdgeThresholds{100.0, 50.0}, 10, chains);
    EXPECT_EQ(chains.count(), 0);
    detail::edgeChains(cv::Mat(1, 4096, CV_8UC1, cv::Scalar(7)), detail::EdgeThresholds{}, 10, chains);
    EXPECT_EQ(chains.count(), 0);
}

// The bar cuts the disk's chain and joins it to its own sides; the pieces
// on both sides of it are grouped into the one circle, the ring's two
// edges are two circles, and the bar's straight sides propose nothing.
TEST(ArcCandidates, GroupTheArcsOfOneCircleAcrossAnOccluder) {
    namespace detail = measure::detail;
    const cv::Mat frame = chainScene();
    const detail::GreyFrame grey = detail::greyRegion(frame, cv::Rect(cv::Point(0, 0), frame.size()));
    detail::ArcSearch search;
    search.maxRadius = 240.0;
    std::vector<detail::ArcCandidate> candidates;
    detail::proposeCircles(frame, grey, search, candidates);
    const SceneRecipe scene = baseScene();
    const struct {
        cv::Point2d centre;
        double radius;
    } truths[] = {{{scene.circle.x, scene.circle.y}, scene.circle.radius}, {{520.3, 120.6}, 26.2}, {{520.3, 120.6}, 34.2}};
    for (const auto& truth : truths) {
        SCOPED_TRACE(testing::Message() << "circle of radius " << truth.radius);
        const auto near = std::count_if(candidates.begin(), candidates.end(), [&](const detail::ArcCandidate& c) {
            return measure::detail::distance(c.centre, truth.centre) < 1.0 && std::abs(c.radius - truth.radius) < 1.5;
        });
        EXPECT_EQ(near, 1);
    }
    EXPECT_EQ(candidates.size(), 3u);
    for (size_t i = 1; i < candidates.size(); ++i) {
        EXPECT_GE(candidates[i - 1].support, candidates[i].support);
    }
}

TEST(CircleThroughPoints, GivesTheCircleAndNothingForALine) {
    measure::CircleMark circle;
    ASSERT_TRUE(measure::circleThroughPoints({10, 0}, {0, 10}, {-10, 0}, circle));
    EXPECT_NEAR(circle.x, 0, 1e-6);
    EXPECT_NEAR(circle.y, 0, 1e-6);
    EXPECT_NEAR(circle.radius, 10, 1e-6);
    EXPECT_FALSE(measure::circleThroughPoints({0, 0}, {1, 1}, {2, 2}, circle));
    EXPECT_FALSE(measure::circleThroughPoints({3, 3}, {3, 3}, {5, 1}, circle));
    EXPECT_FALSE(measure::circleThroughPoints({kNaN, 0}, {0, 10}, {-10, 0}, circle));
    EXPECT_FALSE(measure::circleThroughPoints({kInf, 0}, {0, 10}, {-10, 0}, circle));
}

// The measuring library's copy once refused nearly collinear points by an
// absolute threshold, which refuses every triangle of small coordinates and
// takes rounding noise for a circle on large ones; the test is relative now.
TEST(CircleThroughPoints, AnswersAlikeAtEveryScale) {
    for (const double scale : {1e-6, 1e-3, 1.0, 1e3, 1e6}) {
        SCOPED_TRACE(scale);
        for (const double offset : {0.0, 1e4 * scale}) {
            SCOPED_TRACE(offset);
            const auto at = [&](double x, double y) { return cv::Point2d(offset + x * scale, offset + y * scale); };
            measure::CircleMark circle;
            ASSERT_TRUE(measure::circleThroughPoints(at(10, 0), at(0, 10), at(-10, 0), circle));
            EXPECT_NEAR((circle.x - offset) / scale, 0, 1e-6);
            EXPECT_NEAR((circle.y - offset) / scale, 0, 1e-6);
            EXPECT_NEAR(circle.radius / scale, 10, 1e-6);
            // The middle point a hair (a ten-billionth of the span) off the line.
            EXPECT_FALSE(measure::circleThroughPoints(at(0, 0), at(1, 1e-10), at(2, 0), circle));
        }
    }
}

struct StretchCase {
    const char* what;
    cv::Mat frame;
    std::vector<uchar> expected;  // row by row, channel by channel
};
CALICENTER_PRINT_CASE(StretchCase)

// A frame of one row holding the values, channel after channel.
cv::Mat row(int type, std::vector<double> values) {
    cv::Mat frame;
    cv::Mat(1, static_cast<int>(values.size()), CV_64F, values.data())
        .reshape(CV_MAT_CN(type))
        .convertTo(frame, CV_MAT_DEPTH(type));
    return frame;
}

class Stretch : public testing::TestWithParam<StretchCase> {};

// The window's picture, the refined overlay and the voting of findCircles
// once stretched each in its own way: NaN black in one, the range lost to
// an infinity in another.
TEST_P(Stretch, GivesTheStatedLevels) {
    const cv::Mat eight = measure::stretchToEightBit(GetParam().frame);
    ASSERT_EQ(eight.type(), CV_8UC(GetParam().frame.channels()));
    ASSERT_EQ(eight.size(), GetParam().frame.size());
    const cv::Mat flat = eight.reshape(1, 1);
    EXPECT_EQ(std::vector<uchar>(flat.begin<uchar>(), flat.end<uchar>()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, Stretch,
    testing::Values(StretchCase{"sixteen bit over its range", row(CV_16UC1, {1000, 2000, 5000}), {0, 64, 255}},
                    StretchCase{"float with NaN and infinities", row(CV_32FC1, {kNaN, 1, 2, 3, kInf, -kInf}),
                                {0, 0, 128, 255, 255, 0}},
                    StretchCase{"double beyond float's range", row(CV_64FC1, {-1e300, 0, 1e300}), {0, 128, 255}},
                    StretchCase{"colour over all channels at once", row(CV_16UC3, {0, 100, 200, 200, 100, 0}),
                                {0, 128, 255, 255, 128, 0}},
                    StretchCase{"one finite value", row(CV_32FC1, {5, 5, kNaN, kInf}), {0, 0, 0, 0}},
                    StretchCase{"nothing finite", row(CV_32FC1, {kNaN, kInf}), {0, 0}},
                    StretchCase{"eight bit as it is", row(CV_8UC1, {3, 7, 200}), {3, 7, 200}}),
    CaseName());

TEST(Stretch, SharesAnEightBitFrameAndKeepsEmptyEmpty) {
    const cv::Mat frame(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
    EXPECT_EQ(measure::stretchToEightBit(frame).data, frame.data);
    EXPECT_TRUE(measure::stretchToEightBit(cv::Mat()).empty());
}

}  // namespace
