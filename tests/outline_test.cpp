#include "measure/circle_measure.h"
#include "scene.h"
#include "support/case_name.h"
#include "support/centre_region.h"
#include "support/clutter_scene.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <vector>

namespace measure = calicenter::measure;

namespace {

// Ellipses as cv::ellipse draws them: a polygon, filled, on 8 bits, with and
// without anti-aliasing; the polygon is symmetric about the centre given.
struct DrawnEllipse {
    const char* what;
    cv::Size axes;
    double angle;  // degrees
    int lineType;
    cv::Point centre;  // of a frame twice its size
    double blur = 0.0;  // px: the drawing seen through a lens, or as drawn
};
CALICENTER_PRINT_CASE(DrawnEllipse)

// The largest centre error measured on these drawings, with the outline
// asked for as an ellipse and chosen by itself alike: 0.0115 px.
constexpr double kDrawnCentreTolerance = 0.015;

class PolygonalEllipse : public testing::TestWithParam<DrawnEllipse> {};

// The fault: under the automatic outline the circle was kept, its chi-square
// counted in units of its own scatter (which was the ellipse it missed)
// looking no worse than the ellipse's, and the frame was refused as "edges
// scatter 3.5 px" or "the outline is elliptic by 3 %", while the ellipse
// asked for measured it to a hundredth of a pixel.
TEST_P(PolygonalEllipse, WasRefusedUnderAuto) {
    const DrawnEllipse& c = GetParam();
    const cv::Point centre = c.centre;
    cv::Mat frame(2 * centre.y, 2 * centre.x, CV_8UC1, cv::Scalar(40));
    cv::ellipse(frame, centre, c.axes, c.angle, 0, 360, cv::Scalar(200), cv::FILLED, c.lineType);
    if (c.blur > 0.0) {
        cv::GaussianBlur(frame, frame, cv::Size(), c.blur);
    }
    const measure::CircleMark mark{centre.x + 2.0, centre.y - 1.5, 1.05 * std::sqrt(c.axes.area())};

    const measure::CircleMeasurement automatic = measure::refineCircle(frame, mark);
    measure::RefineOptions asEllipse;
    asEllipse.outline = measure::OutlineShape::Ellipse;
    const measure::CircleMeasurement asked = measure::refineCircle(frame, mark, asEllipse);
    ASSERT_TRUE(automatic.found) << automatic.reason;
    ASSERT_TRUE(asked.found) << asked.reason;
    EXPECT_EQ(automatic.outline, measure::OutlineShape::Ellipse);
    EXPECT_LE(std::hypot(automatic.x - centre.x, automatic.y - centre.y), kDrawnCentreTolerance);
    EXPECT_NEAR(automatic.x, asked.x, 1e-9);
    EXPECT_NEAR(automatic.y, asked.y, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Drawn, PolygonalEllipse,
    testing::Values(DrawnEllipse{"anti_aliased_60x45_at_30", {60, 45}, 30.0, cv::LINE_AA, {160, 120}},
                    DrawnEllipse{"anti_aliased_100x70_upright", {100, 70}, 0.0, cv::LINE_AA, {200, 150}},
                    DrawnEllipse{"anti_aliased_40x30_at_110", {40, 30}, 110.0, cv::LINE_AA, {100, 100}},
                    DrawnEllipse{"anti_aliased_150x120_at_45", {150, 120}, 45.0, cv::LINE_AA, {300, 240}},
                    DrawnEllipse{"aliased_60x45_at_30", {60, 45}, 30.0, cv::LINE_8, {160, 120}},
                    DrawnEllipse{"aliased_100x80_at_75", {100, 80}, 75.0, cv::LINE_8, {200, 150}},
                    DrawnEllipse{"anti_aliased_40x30_at_110_blurred", {40, 30}, 110.0, cv::LINE_AA, {100, 100}, 0.7},
                    DrawnEllipse{"anti_aliased_150x120_at_45_blurred", {150, 120}, 45.0, cv::LINE_AA, {300, 240}, 0.7},
                    DrawnEllipse{"aliased_60x45_at_30_blurred", {60, 45}, 30.0, cv::LINE_8, {160, 120}, 0.7}),
    CaseName());

// The lab's frame of one circle on a 640 x 480 background, under its noise
// of 2 grey levels.
cv::Mat noisyFrame(const SceneCircle& circle, double background, double blur) {
    SceneRecipe s;
    s.circle = circle;
    s.background = background;
    s.blurSigma = blur;
    s.noiseSigma = 2.0;
    s.seed = 17;
    return renderScene(s);
}

// Tilted rings (the lab's elliptic situations), from a hand's mark whose
// band leaves the inner edge's ends out; the tolerances are the largest
// errors measured on each scene over six noise seeds.
struct TiltedRing {
    const char* what;
    SceneCircle ring;
    double background;
    double centreTolerance;  // whole: 0.0006-0.0042 px; beyond the border 0.029 px at a sigma of 0.015-0.019 px
    double radiusTolerance;  // of the mid-line's sqrt(a b): 0.016 and 0.030 px
};
CALICENTER_PRINT_CASE(TiltedRing)

class TiltedRingEdges : public testing::TestWithParam<TiltedRing> {};

// The fault: each polarity of the first scan was fitted with a circle only,
// which followed the tightly curved ends of one edge; the two circles were
// not concentric, no ring was formed, and the frame was refused ("the edges
// near the mark scatter 3.5 px", "the circle found lies outside the search
// band") or its one edge measured with the other's pull in it, a tenth of a
// pixel off at a sigma of a hundredth.
TEST_P(TiltedRingEdges, WereNotMadeARing) {
    const TiltedRing& c = GetParam();
    const double midRadius = c.ring.radius * std::sqrt(c.ring.axisRatio);
    const measure::CircleMark mark{c.ring.x + 3.0, c.ring.y - 2.0, 1.1 * c.ring.radius};
    const measure::CircleMeasurement m = measure::refineCircle(noisyFrame(c.ring, c.background, 0.8), mark);
    ASSERT_TRUE(m.found) << m.reason;
    EXPECT_EQ(m.shape, measure::CircleShape::Ring);
    EXPECT_EQ(m.outline, measure::OutlineShape::Ellipse);
    EXPECT_LE(std::hypot(m.x - c.ring.x, m.y - c.ring.y), c.centreTolerance);
    EXPECT_NEAR(m.radius, midRadius, c.radiusTolerance);
    EXPECT_LE(centreDistance2(m, c.ring.x, c.ring.y), kChiSquare2At999);
}

INSTANTIATE_TEST_SUITE_P(
    Situations, TiltedRingEdges,
    testing::Values(TiltedRing{"dark_whole", {150.4, 119.1, 39.7, 8.0, 60.0, 0.73, 1.2}, 190.0, 0.01, 0.02},
                    TiltedRing{"bright_whole", {200.3, 160.7, 60.2, 12.0, 200.0, 0.75, 0.3}, 50.0, 0.01, 0.02},
                    TiltedRing{"bright_beyond_the_border", {612.9, 246.8, 35.3, 8.0, 200.0, 0.73, 2.8}, 50.0, 0.04,
                               0.04}),
    CaseName());

// Disks seen at a tilt and cut by the frame's border, from a hand's mark
// whose band holds one arc of the outline with the rest inside it (the
// accuracy lab's tilted frames); a round disk cut alike stays a circle.
struct CutDisk {
    const char* what;
    SceneCircle disk;
    double background;
    measure::CircleMark mark;
    measure::OutlineShape outline;
};
CALICENTER_PRINT_CASE(CutDisk)

// The largest errors measured on these scenes over twelve noise seeds:
// centre 0.026 px, semi-axes 0.031 px.
constexpr double kCutCentreTolerance = 0.03;
constexpr double kCutAxisTolerance = 0.04;

class TiltedDiskCutByTheFrame : public testing::TestWithParam<CutDisk> {};

// The fault: a circle bent round one arc of the ellipse scattered 0.3 to 1
// px about its edges, which hid the second harmonic its residuals would
// show, and the ellipse that held those edges and more to 0.03 px was not
// taken: the circle was answered 1.5 to 11 px from the truth at a sigma of
// a few tenths, with no warning.
TEST_P(TiltedDiskCutByTheFrame, WasFittedAsACircleOnOneArc) {
    const CutDisk& c = GetParam();
    const measure::CircleMeasurement m = measure::refineCircle(noisyFrame(c.disk, c.background, 0.86), c.mark);
    ASSERT_TRUE(m.found) << m.reason;
    EXPECT_EQ(m.outline, c.outline);
    EXPECT_LE(std::hypot(m.x - c.disk.x, m.y - c.disk.y), kCutCentreTolerance);
    EXPECT_LE(centreDistance2(m, c.disk.x, c.disk.y), kChiSquare2At999);
    const bool elliptic = m.outline == measure::OutlineShape::Ellipse;
    EXPECT_NEAR(elliptic ? m.ellipse.a : m.radius, c.disk.radius, kCutAxisTolerance);
    EXPECT_NEAR(elliptic ? m.ellipse.b : m.radius, c.disk.radius * c.disk.axisRatio, kCutAxisTolerance);
}

constexpr double kPi = 3.14159265358979323846;

INSTANTIATE_TEST_SUITE_P(
    Situations, TiltedDiskCutByTheFrame,
    testing::Values(
        CutDisk{"dark_by_the_bottom",
                {503.2214, 458.2106, 25.6944, 0.0, 66.4, 0.7159, 2.1993},
                204.4,
                {507.924, 459.177, 28.675},
                measure::OutlineShape::Ellipse},
        CutDisk{"dark_by_the_top",
                {503.2214, 20.7894, 25.6944, 0.0, 66.4, 0.7159, kPi - 2.1993},
                204.4,
                {507.924, 19.823, 28.675},
                measure::OutlineShape::Ellipse},
        CutDisk{"dark_by_the_right",
                {618.2106, 240.0, 25.6944, 0.0, 66.4, 0.7159, 1.5 * kPi - 2.1993},
                204.4,
                {619.177, 244.703, 28.675},
                measure::OutlineShape::Ellipse},
        CutDisk{"bright_by_the_bottom",
                {303.2214, 458.2106, 25.6944, 0.0, 200.0, 0.7159, 2.1993},
                60.0,
                {307.924, 459.177, 28.675},
                measure::OutlineShape::Ellipse},
        CutDisk{"nearly_round_by_the_bottom",
                {304.1838, 464.6459, 19.3573, 0.0, 48.1, 0.8425, 0.0978},
                214.3,
                {304.2012, 465.2395, 19.4298},
                measure::OutlineShape::Ellipse},
        CutDisk{"round_by_the_bottom",
                {503.2214, 458.2106, 25.6944, 0.0, 66.4, 1.0, 0.0},
                204.4,
                {507.924, 459.177, 28.675},
                measure::OutlineShape::Circle}),
    CaseName());

// A lab frame under another noise seed, measured from the lab's mark, is
// not confidently wrong as the accuracy lab counts it (the centre within
// its 99.9 % region or 0.05 px of the truth, the radius within 3.7 sigma or
// 0.1 px), and an answer beyond 0.05 px says why.
void expectNotConfidentlyWrong(SceneRecipe s, std::uint64_t seed, const measure::CircleMark& mark) {
    s.noiseSigma = 2.0;
    s.seed = seed;
    const measure::CircleMeasurement m = measure::refineCircle(renderScene(s), mark);
    ASSERT_TRUE(m.found) << m.reason;
    const double error = std::hypot(m.x - s.circle.x, m.y - s.circle.y);
    const double radiusError = std::abs(m.radius - s.circle.radius * std::sqrt(s.circle.axisRatio));
    EXPECT_TRUE(error <= 0.05 || centreDistance2(m, s.circle.x, s.circle.y) <= kChiSquare2At999)
        << error << " px at sigma " << m.sigmaX << ", " << m.sigmaY;
    EXPECT_TRUE(radiusError <= 0.1 || radiusError <= 3.7 * m.sigmaRadius) << radiusError << " px";
    if (error > 0.05) {
        EXPECT_FALSE(m.warnings.empty()) << error << " px off without a warning";
    }
}

// A disk tilted by a hair (axis ratio 0.987) and cut by the frame's right
// border, 23 % of its outline beyond it: the accuracy lab's tilted frame 254
// of seed 1, under noise of other seeds.
class NearlyRoundArcCutByTheFrame : public testing::TestWithParam<std::uint64_t> {};

// The fault: the circle's test for an ellipse held the centre where the
// circle had put it, and on this arc the circle's centre had moved 0.14 px
// to take up most of the ellipse's pattern; what was left passed for noise.
// The circle was answered 0.15 px off at a sigma of 0.014, with no warning,
// on half of these twenty noise variants.
TEST_P(NearlyRoundArcCutByTheFrame, WasAnsweredAsACircleAtTooSmallASigma) {
    SceneRecipe s;
    s.circle = {625.3762, 259.5382, 19.4708, 0.0, 68.6371, 0.9871, 1.5461};
    s.background = 185.8062;
    s.blurSigma = 0.7878;
    expectNotConfidentlyWrong(s, GetParam(), {626.5768, 256.0923, 19.7737});
}

INSTANTIATE_TEST_SUITE_P(Situations, NearlyRoundArcCutByTheFrame,
                         testing::Range<std::uint64_t>(3031521718, 3031521738));

// A bright disk of radius 125 whose top arc runs between a disk that
// touches it and the end of a line, with a second line crossing it just
// inside the edge: the accuracy lab's clutter frame 243 of seed 7, under
// noise of other seeds.
class ArcAlongALineInsideTheEdge : public testing::TestWithParam<std::uint64_t> {};

// The fault: the line's step moved the arc's edges by a few hundredths of
// a pixel, which left the circle a pattern beyond noise; an ellipse a few
// hundredths of a pixel from round took up about half of it and was taken,
// and its centre, 0.06 px off, was answered at a sigma of 0.0035 with no
// warning, on nine of these twenty noise variants.
TEST_P(ArcAlongALineInsideTheEdge, WasTakenForANearlyRoundEllipse) {
    SceneRecipe s;
    s.circle = {254.8183, 209.9543, 124.7484, 0.0, 180.6773};
    s.background = 51.6399;
    s.clutter = {{332.8278, 124.9640, 51.4945, 0.0, 64.0960},  {255.0578, 17.5847, 33.9129, 0.0, 211.7065},
                 {110.0966, 231.4808, 59.1013, 0.0, 229.3718}, {510.5129, 222.3070, 31.8186, 0.0, 45.4862},
                 {168.0619, 117.0065, 32.2165, 0.0, 83.6270},  {81.9710, 370.6531, 46.9355, 0.0, 68.2726}};
    s.lines = {{{285.2373, 36.1245}, {208.2087, 94.2404}, 4.7997, 179.9019},
               {{596.3785, 132.3148}, {27.2610, 62.6728}, 4.3686, 159.0042},
               {{260.2984, 452.0358}, {531.8257, 165.7291}, 3.6615, 35.0513}};
    s.blurSigma = 0.5454;
    expectNotConfidentlyWrong(s, GetParam(), {253.1230, 202.6628, 123.7838});
}

INSTANTIATE_TEST_SUITE_P(Situations, ArcAlongALineInsideTheEdge,
                         testing::Range<std::uint64_t>(1091279694, 1091279714));

// Small disks (radius 20 and 18) with a line that starts on the outline and
// runs a few pixels inside it along 60-90 degrees of it, beside disks that
// touch or overlap the edge: the accuracy lab's clutter frames 66 and 273
// of seed 1, under noise of other seeds.
struct DiskWithALineInside {
    const char* what;
    SceneRecipe scene;
    measure::CircleMark mark;
};

const DiskWithALineInside kLinesInsideSmallDisks[] = {
    {"dark_disk_frame_66",
     clutterScene({205.8218, 189.3351, 19.6554, 0.0, 50.1149}, 211.3719, 0.7803,
                  {{230.0187, 185.8238, 9.5018, 0.0, 3.4125},
                   {545.4881, 336.7646, 4.0000, 0.0, 95.4100},
                   {186.6345, 176.4446, 4.2240, 0.0, 0.2302},
                   {47.0811, 466.3813, 4.3411, 0.0, 39.8666},
                   {224.7910, 184.7350, 5.0379, 0.0, 199.4067}},
                  {{{447.1576, 230.2063}, {191.0347, 202.2842}, 4.1728, 108.3832},
                   {{272.3730, 411.1219}, {13.8552, 155.2465}, 4.5898, 53.2060},
                   {{638.5364, 177.4897}, {423.7253, 313.9740}, 4.9155, 102.7987}}),
     {204.2805, 188.6068, 19.7793}},
    {"bright_disk_frame_273",
     clutterScene({304.3880, 310.7504, 17.6044, 0.0, 218.1124}, 48.4937, 0.5188,
                  {{299.6317, 328.9025, 4.9438, 0.0, 60.6488},
                   {337.6425, 59.2794, 6.3748, 0.0, 142.4051},
                   {285.7820, 316.9839, 4.0000, 0.0, 74.1837},
                   {25.8612, 292.9834, 5.4197, 0.0, 71.9427}},
                  {{{240.4749, 439.4718}, {321.5278, 306.7322}, 2.6225, 99.0879},
                   {{157.0415, 181.5027}, {297.4323, 355.4191}, 3.3321, 87.7872}}),
     {303.3093, 311.1142, 15.4662}},
};

class LineInsideASmallDiskEdge : public testing::TestWithParam<std::uint64_t> {};

// The fault: the line's far step, of the other polarity than the disk's
// edge and 1-5 px inside it, added its derivative to the edge's along the
// 60-90 degrees of outline the line follows and pushed their peaks 0.17-0.7
// px outwards; the run bent by less than the fit's band, the circle and an
// ellipse took it in, and the ellipse was answered 0.11-0.19 px off at a
// sigma of 0.01-0.02 with no warning, on 37 of these 40 variants.
TEST_P(LineInsideASmallDiskEdge, PushedARunOfEdgesOutwards) {
    for (const DiskWithALineInside& c : kLinesInsideSmallDisks) {
        SCOPED_TRACE(c.what);
        expectNotConfidentlyWrong(c.scene, GetParam(), c.mark);
    }
}

INSTANTIATE_TEST_SUITE_P(Situations, LineInsideASmallDiskEdge, testing::Range<std::uint64_t>(2788702406, 2788702426));

// A dark disk of radius 36 on a bright ground, a darker line (17 grey
// levels below the disk, a tenth of the edge's contrast) running 1-2 px
// inside the top of its edge along 20 degrees of it, other disks and lines
// touching and crossing it: the accuracy lab's clutter frame 42 of seed
// 2024.
SceneRecipe faintLineInsideTheEdge() {
    SceneRecipe s = clutterScene({278.2001, 313.8457, 35.9050, 0.0, 42.8465}, 216.8838, 0.8036,
                                 {{317.1906, 309.0373, 7.7438, 0.0, 116.4343},
                                  {572.0021, 68.5252, 10.8562, 0.0, 35.2881},
                                  {250.6207, 279.6525, 11.2732, 0.0, 109.6185},
                                  {226.1535, 420.1770, 6.5690, 0.0, 18.8399},
                                  {268.8820, 350.8459, 12.8611, 0.0, 23.7572},
                                  {430.3232, 328.0891, 12.3187, 0.0, 207.1838}},
                                 {{{626.4612, 161.7084}, {251.6596, 289.6636}, 4.5759, 25.6043},
                                  {{320.5273, 124.9263}, {375.8787, 42.6749}, 1.5355, 84.1793},
                                  {{149.2716, 146.9463}, {547.9269, 432.1252}, 3.0722, 175.6038}});
    s.noiseSigma = 2.0;
    return s;
}

// The fault: the line's step, too faint to pass the share of the edge's
// answer another step was counted from (0.15) and merged into the edge's
// peak, moved those 13 edges 0.12 px inwards, and the centre went 0.018 px
// off on average over the noise (4.7 times its bound), where the edges
// beside it left out leave it 0.009 px off (over these twenty noises; the
// tolerance lies near three times that mean's spread, 0.0011 px, above it).
TEST(FaintLineInsideTheEdge, PulledTheCentreTowardsItself) {
    constexpr double kMeanOffsetTolerance = 0.012;
    constexpr int kNoises = 20;
    SceneRecipe s = faintLineInsideTheEdge();
    const measure::CircleMark mark{284.4047, 311.4342, 31.0419};
    cv::Point2d offset(0.0, 0.0);
    for (int k = 0; k < kNoises; ++k) {
        s.seed = 1000 + k;
        const measure::CircleMeasurement m = measure::refineCircle(renderScene(s), mark);
        ASSERT_TRUE(m.found) << m.reason;
        offset += cv::Point2d(m.x - s.circle.x, m.y - s.circle.y) / kNoises;
    }
    EXPECT_LE(std::hypot(offset.x, offset.y), kMeanOffsetTolerance) << offset;
}

}  // namespace
