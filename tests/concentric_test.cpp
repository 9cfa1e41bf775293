#include "measure/circle_measure.h"
#include "scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>

namespace measure = calicenter::measure;

namespace {

// Measured on the table's frames (blur 0.8, noise 2, radius 60): steps 3 px
// and more apart within 0.020 px of the truth, 2 px apart within 0.081 px;
// centres within 0.016 px.
constexpr double kRadiusTolerance = 0.04;
constexpr double kCloseRadiusTolerance = 0.1;
constexpr double kCentreTolerance = 0.02;
// A radius off by more than kConfidentRadius px and beyond kConfident of its
// standard errors is confidently wrong.
constexpr double kConfident = 3.7;
constexpr double kConfidentRadius = 0.1;

// A disk whose edge is two steps: its own level from the edge to spacing px
// inside, then a face of another level.
struct Rim {
    const char* what;
    double background, rim, face;
};

constexpr Rim kRims[] = {
    {"staircase up", 50.0, 125.0, 200.0},
    {"staircase down", 200.0, 125.0, 50.0},
    {"rim brighter than both sides", 60.0, 200.0, 110.0},
    {"rim darker than both sides", 190.0, 60.0, 140.0},
};
constexpr double kSpacings[] = {2.0, 3.0, 5.0, 8.0};

SceneRecipe rimScene(const Rim& rim, double spacing, double blur, std::uint64_t seed, double noise = 2.0) {
    SceneRecipe s;
    s.circle = {320.37, 240.81, 60.3, 0.0, rim.rim};
    s.background = rim.background;
    s.clutter.push_back({s.circle.x, s.circle.y, s.circle.radius - spacing, 0.0, rim.face});
    s.blurSigma = blur;
    s.noiseSigma = noise;
    s.seed = seed;
    return s;
}

struct RimCase {
    Rim rim;
    double spacing;
    bool markInner;  // the hand marked the inner step, not the outer
};

std::ostream& operator<<(std::ostream& out, const RimCase& c) {
    return out << c.rim.what << ", " << c.spacing << " px apart, marked " << (c.markInner ? "inner" : "outer");
}

std::vector<RimCase> rimTable() {
    std::vector<RimCase> cases;
    for (const Rim& rim : kRims) {
        for (const double spacing : kSpacings) {
            for (const bool inner : {false, true}) {
                cases.push_back({rim, spacing, inner});
            }
        }
    }
    return cases;
}

class RimEdge : public testing::TestWithParam<RimCase> {};

// The fault: where the second step lay a few px from the marked edge, the
// derivative's peaks merged and the edge located was a blend of both steps,
// a few tenths of a px off with a sigma of thousandths; where they stood
// apart, either step could be taken whichever the mark was near.
TEST_P(RimEdge, RadiusIsTheStepNearerTheMark) {
    const RimCase& c = GetParam();
    const SceneRecipe s = rimScene(c.rim, c.spacing, 0.8, 7);
    const double truth = s.circle.radius - (c.markInner ? c.spacing : 0.0);
    // A hand's mark: off the centre, its radius within a few % of the step's.
    const measure::CircleMark mark{s.circle.x + 2.0, s.circle.y - 1.5, truth * (c.markInner ? 0.98 : 1.02)};
    measure::RefineOptions options;
    options.shape = measure::CircleShape::Disk;
    const measure::CircleMeasurement m = measure::refineCircle(renderScene(s), mark, options);
    ASSERT_TRUE(m.found) << m.reason;
    const double error = m.radius - truth;
    EXPECT_LE(std::abs(error), c.spacing < 3.0 ? kCloseRadiusTolerance : kRadiusTolerance);
    EXPECT_LE(std::abs(error), kConfident * m.sigmaRadius) << "sigma_r " << m.sigmaRadius;
    EXPECT_LE(std::hypot(m.x - s.circle.x, m.y - s.circle.y), kCentreTolerance);
    // The polarity is the measured step's: outwards from the face to the rim
    // for the inner one, from the rim to the background for the outer.
    const double inside = c.markInner ? c.rim.face : c.rim.rim, outside = c.markInner ? c.rim.rim : c.rim.background;
    EXPECT_EQ(m.polarity, outside > inside ? measure::EdgePolarity::DarkToBright : measure::EdgePolarity::BrightToDark);
    ASSERT_FALSE(m.warnings.empty());
    EXPECT_NE(m.warnings.back().find(c.markInner ? "px outside the one measured" : "px inside the one measured"),
              std::string::npos)
        << m.warnings.back();
}

INSTANTIATE_TEST_SUITE_P(SpacingOrderAndSign, RimEdge, testing::ValuesIn(rimTable()));

// The fault as the accuracy lab showed it: a face 3 px inside stepping only
// a tenth of the edge's contrast further still moved the merged peak by
// 0.1-0.2 px, with a sigma_r of 0.002 px.
TEST(RimEdge, RimRadiusWasABlendOfBothEdges) {
    for (const double face : {215.0, 230.0, 250.0}) {
        SCOPED_TRACE(testing::Message() << "face " << face << " inside a disk of 200 on 50");
        const SceneRecipe s = rimScene({"weak face", 50.0, 200.0, face}, 3.0, 1.0, 3);
        const measure::CircleMark mark{s.circle.x - 3.0, s.circle.y + 2.0, 1.05 * s.circle.radius};
        const measure::CircleMeasurement m = measure::refineCircle(renderScene(s), mark);
        ASSERT_TRUE(m.found) << m.reason;
        EXPECT_LE(std::abs(m.radius - s.circle.radius), kRadiusTolerance);
        EXPECT_LE(std::abs(m.radius - s.circle.radius), kConfident * m.sigmaRadius);
    }
}

// Two steps under a pixel and a half apart, where the blur is sharp enough
// to part them: measured within 0.015 px.
TEST(RimEdge, StepsAPixelAndAHalfApartArePartedWhereTheBlurAllows) {
    struct Close {
        double spacing, blur, noise;
    };
    for (const Close& c : {Close{1.3, 0.4, 1.0}, Close{1.5, 0.5, 2.0}, Close{1.75, 0.8, 2.0}}) {
        SCOPED_TRACE(testing::Message() << c.spacing << " px apart, blur " << c.blur << ", noise " << c.noise);
        const SceneRecipe s = rimScene(kRims[0], c.spacing, c.blur, 5, c.noise);
        const measure::CircleMark mark{s.circle.x + 1.0, s.circle.y + 1.0, 1.03 * s.circle.radius};
        const measure::CircleMeasurement m = measure::refineCircle(renderScene(s), mark);
        ASSERT_TRUE(m.found) << m.reason;
        EXPECT_LE(std::abs(m.radius - s.circle.radius), kRadiusTolerance);
        EXPECT_LE(std::abs(m.radius - s.circle.radius), kConfident * m.sigmaRadius);
    }
}

// Closer still the two steps are seen but not parted: refused with the
// reason, not answered between them (half their spacing off).
TEST(RimEdge, StepsTooCloseToPartAreRefusedWithTheReason) {
    for (const double blur : {0.3, 0.5}) {
        SCOPED_TRACE(testing::Message() << "1.1 px apart, blur " << blur);
        const SceneRecipe s = rimScene(kRims[0], 1.1, blur, 5, 1.0);
        const measure::CircleMeasurement m =
            measure::refineCircle(renderScene(s), {s.circle.x + 1.0, s.circle.y + 1.0, 1.03 * s.circle.radius});
        EXPECT_FALSE(m.found);
        EXPECT_NE(m.reason.find("two steps"), std::string::npos) << m.reason;
    }
}

// The fault: a ring a few px wide, or a disk's rim brighter or darker than
// both its sides taken for one, was found 1-2 px too wide with a sigma of
// hundredths: each edge's derivative peak was pushed away by the other's.
// Measured: each edge within 0.080 px of the truth 2 px apart, within
// 0.022 px 3 px and more apart.
TEST(NarrowRing, EdgesWereFoundPushedApartByEachOther) {
    const Rim rings[] = {kRims[2], kRims[3], {"bright ring", 60.0, 200.0, 60.0}, {"dark ring", 190.0, 60.0, 190.0}};
    for (const Rim& ring : rings) {
        for (const double width : {2.0, 3.0, 5.0}) {
            SCOPED_TRACE(testing::Message() << ring.what << ", " << width << " px wide");
            const SceneRecipe s = rimScene(ring, width, 0.8, 7);
            const double inner = s.circle.radius - width, outer = s.circle.radius;
            const measure::CircleMeasurement m =
                measure::refineCircle(renderScene(s), {s.circle.x + 2.0, s.circle.y - 1.5, outer - width / 2.0});
            ASSERT_TRUE(m.found) << m.reason;
            ASSERT_EQ(m.shape, measure::CircleShape::Ring);
            const double tolerance = width < 3.0 ? kCloseRadiusTolerance : kRadiusTolerance;
            EXPECT_NEAR(m.innerRadius, inner, tolerance);
            EXPECT_NEAR(m.outerRadius, outer, tolerance);
            // Where the rays' own edges agreed with the pooled profile's they
            // were kept, and a few thousandths of a px of bias with them: not
            // confidently wrong as the lab counts it.
            const double midError = std::abs(m.radius - (inner + outer) / 2.0);
            EXPECT_LE(midError, std::max(kConfidentRadius, kConfident * m.sigmaRadius)) << "sigma_r " << m.sigmaRadius;
            EXPECT_LE(std::hypot(m.x - s.circle.x, m.y - s.circle.y), kCentreTolerance);
        }
    }
}

// A plain disk's one step is not taken for two, however blurred or noisy.
TEST(RimEdge, PlainDiskIsNotTakenForARim) {
    for (const double blur : {0.5, 1.0, 1.5}) {
        for (const double noise : {0.0, 2.0, 8.0}) {
            for (const bool bright : {true, false}) {
                SCOPED_TRACE(testing::Message() << "blur " << blur << ", noise " << noise << (bright ? ", bright" : ", dark"));
                SceneRecipe s;
                s.circle = {200.62, 180.27, 45.7, 0.0, bright ? 200.0 : 50.0};
                s.background = bright ? 50.0 : 200.0;
                s.blurSigma = blur;
                s.noiseSigma = noise;
                s.seed = 13;
                const measure::CircleMeasurement m =
                    measure::refineCircle(renderScene(s), {s.circle.x + 2.0, s.circle.y, 0.95 * s.circle.radius});
                ASSERT_TRUE(m.found) << m.reason;
                for (const std::string& warning : m.warnings) {
                    EXPECT_EQ(warning.find("second edge"), std::string::npos) << warning;
                }
            }
        }
    }
}

}  // namespace
