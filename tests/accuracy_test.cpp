#include "goals.h"
#include "lab.h"
#include "measure/circle_measure.h"
#include "support/case_name.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

// The documented accuracy, on a small fixed part of the lab's images (the
// whole lab is scripts/accuracy.sh), the lab's own yardsticks, and the
// refinement on real photographs.

namespace {

// Each condition's first images of the lab's own seed.
constexpr int kImagesPerCondition = 8;

TEST(CentreBound, AgreesWithTheClosedFormForAFullCleanDisk) {
    for (double blur : {0.8, 1.4}) {
        SceneRecipe recipe;
        recipe.circle = {320.3, 240.6, 60.0, 0.0, 170.0};
        recipe.background = 50.0;
        recipe.blurSigma = blur;
        recipe.noiseSigma = 5.0;
        recipe.depth = CV_32F;  // no rounding, as the closed form has none
        const CentreBound bound = centreBound(recipe);
        const double closed = closedFormCentreSigma(60.0, 120.0, blur, 5.0);
        SCOPED_TRACE(testing::Message() << "blur " << blur << ": Fisher " << bound.sigmaX << ", closed form "
                                        << closed);
        EXPECT_NEAR(bound.sigmaX, closed, 0.05 * closed);
        EXPECT_NEAR(bound.sigmaY, closed, 0.05 * closed);
        EXPECT_NEAR(bound.medianError, 1.1774 * closed, 0.06 * closed);
    }
}

TEST(CentreBound, GrowsWhenPartOfTheEdgeIsHidden) {
    SceneRecipe recipe;
    recipe.circle = {200.0, 150.0, 40.0, 0.0, 200.0};
    recipe.noiseSigma = 3.0;
    recipe.blurSigma = 1.0;
    const CentreBound full = centreBound(recipe);
    recipe.circle.x = 10.0;  // a third of the arc beyond the left border
    const CentreBound cut = centreBound(recipe);
    EXPECT_GT(cut.sigmaX, 1.2 * full.sigmaX) << "the hidden side informs x";
    EXPECT_GT(cut.sigmaX, cut.sigmaY);
}

TEST(MedianGaussianNorm, IsRayleighWhenIsotropicAndMatchesSamplingOtherwise) {
    EXPECT_NEAR(medianGaussianNorm(4.0, 4.0, 0.0), 2.0 * std::sqrt(2.0 * std::log(2.0)), 1e-6);
    EXPECT_NEAR(medianGaussianNorm(1.0, 0.0, 0.0), 0.6744897501960817, 1e-4) << "one dimension: |N(0, 1)|";
    cv::RNG rng(3);
    const double a = 2.0, b = 0.5, c = 0.7;  // covariance [[a, c], [c, b]]
    const double l11 = std::sqrt(a), l21 = c / l11, l22 = std::sqrt(b - l21 * l21);
    std::vector<double> norms;
    for (int k = 0; k < 200000; ++k) {
        const double z1 = rng.gaussian(1.0), z2 = rng.gaussian(1.0);
        norms.push_back(std::hypot(l11 * z1, l21 * z1 + l22 * z2));
    }
    EXPECT_NEAR(medianGaussianNorm(a, b, c), median(norms), 0.01);
}

// What the lab counts as confidently wrong, at the edges of its definition:
// both the centre's conditions must hold, and both the radius'.
struct Answer {
    const char* what;
    double error, mahalanobis2, radiusError, sigmaRadius;
    bool wrong;
};
CALICENTER_PRINT_CASE(Answer)

class ConfidentlyWrong : public testing::TestWithParam<Answer> {};

TEST_P(ConfidentlyWrong, NeedsBothTheDistanceAndTheConfidence) {
    const Answer& a = GetParam();
    ImageOutcome o;
    o.refined = true;
    o.error = a.error;
    o.mahalanobis2 = a.mahalanobis2;
    o.radiusError = a.radiusError;
    o.sigmaRadius = a.sigmaRadius;
    EXPECT_EQ(confidentlyWrong(o), a.wrong);
    o.refined = false;
    EXPECT_FALSE(confidentlyWrong(o)) << "a refusal is never wrong";
}

INSTANTIATE_TEST_SUITE_P(
    Lab, ConfidentlyWrong,
    testing::Values(Answer{"far_and_outside_the_region", 0.08, 20.0, 0.0, 0.01, true},
                    Answer{"far_but_inside_the_region", 0.08, 13.0, 0.0, 0.01, false},
                    Answer{"outside_the_region_but_near", 0.04, 200.0, 0.0, 0.01, false},
                    Answer{"radius_far_at_many_sigmas", 0.0, 0.0, -0.12, 0.03, true},
                    Answer{"radius_far_within_its_sigma", 0.0, 0.0, 0.12, 0.04, false},
                    Answer{"radius_near_at_many_sigmas", 0.0, 0.0, 0.09, 0.001, false}),
    CaseName());

struct RefineSubset : testing::Test {
    static void SetUpTestSuite() {
        // Many small frames: OpenCV's threads would cost more than they save.
        threads() = cv::getNumThreads();
        cv::setNumThreads(1);
        LabRun run;
        run.refine = [](const cv::Mat& frame, const measure::CircleMark& mark, const measure::RefineOptions& options) {
        return measure::refineCircle(frame, mark, options);
    };
        for (LabCondition condition : kAllConditions) {
            for (const LabCase& lab : makeLabCases(condition, kImagesPerCondition)) {
                outcomes().push_back(measureCase(lab, run));
            }
        }
    }
    static void TearDownTestSuite() { cv::setNumThreads(threads()); }
    static std::vector<ImageOutcome>& outcomes() {
        static std::vector<ImageOutcome> all;
        return all;
    }
    static std::vector<ImageOutcome> where(bool (*keep)(LabCondition)) {
        std::vector<ImageOutcome> some;
        std::copy_if(outcomes().begin(), outcomes().end(), std::back_inserter(some),
                     [&](const ImageOutcome& o) { return keep(o.condition); });
        return some;
    }
    // Every condition but the clean one, whose error is the rounding's bias.
    static std::vector<ImageOutcome> withNoise() {
        return where([](LabCondition c) { return c != LabCondition::Clean; });
    }
    static int& threads() {
        static int count = -1;
        return count;
    }
};

TEST_F(RefineSubset, MeetsTheDocumentedAccuracyInEveryCondition) {
    for (LabCondition condition : kAllConditions) {
        const ConditionRow row = summarize(condition, outcomes());
        SCOPED_TRACE(conditionName(condition));
        EXPECT_LE(row.failuresHalfVisible, allowedFailures(condition, row.images));
        EXPECT_LE(row.max, maxErrorGoal(condition));
        if (condition == LabCondition::Lens) {
            EXPECT_LE(row.median, goals::kLensMedian);
        }
        if (condition == LabCondition::Dots) {
            EXPECT_LE(row.median, goals::kDotsMedian);
        }
        if (condition == LabCondition::Lateral) {
            EXPECT_LE(row.maxRadiusError, goals::kLateralRadius);
        }
    }
}

TEST_F(RefineSubset, MedianErrorIsNearTheBound) {
    // A median of eight images scatters by a quarter about its value, so
    // the goal per condition is the whole lab's to check; here it holds for
    // the conditions the bound governs, pooled (56 images, a tenth).
    EXPECT_LE(summarize(where(boundGoverns)).ratioToBound, goals::kMedianToBound);
}

TEST_F(RefineSubset, BoundIsReachedByTheMaximumLikelihoodFitOfTheModel) {
    // The bound and the frames agree: an estimator that knows the model
    // reaches it. For 64 images the sample median of error / bound of an
    // efficient estimator spreads by 0.09 about 1 (Rayleigh errors), so
    // 0.2 is a little over two of those.
    const ConditionRow pooled = summarize(withNoise());
    EXPECT_NEAR(pooled.oracleToBound, 1.0, 0.2);
}

TEST_F(RefineSubset, BeatsTheBestStockBaselineTenfold) {
    std::vector<ImageOutcome> withBaselines;
    LabRun run;
    for (LabCondition condition : kAllConditions) {
        for (const LabCase& lab : makeLabCases(condition, kImagesPerCondition)) {
            withBaselines.push_back(measureCase(lab, run));
        }
    }
    const ConditionRow ours = summarize(outcomes());
    const ConditionRow stock = summarize(withBaselines);
    for (int b = 0; b < kBaselineCount; ++b) {
        SCOPED_TRACE(baselineName(kAllBaselines[b]));
        EXPECT_GE(stock.baselineMedian[b], goals::kBaselineFactor * ours.median);
    }
}

TEST_F(RefineSubset, ReportsHonestStandardErrors) {
    // The goal is 90-98 % per condition over the whole lab; this sample of
    // 64 images carries a binomial spread of about 2.7 %, so the band is
    // widened by two of those.
    const ConditionRow pooled = summarize(withNoise());
    EXPECT_GE(pooled.coverage95, goals::kCoverageLow - 0.054);
    EXPECT_LE(pooled.coverage95, std::min(1.0, goals::kCoverageHigh + 0.054));
}

TEST_F(RefineSubset, GivesFewConfidentlyWrongAnswers) {
    // The goal is one in 40 per condition over the whole lab; pooled over
    // this sample the same share.
    const ConditionRow pooled = summarize(outcomes());
    EXPECT_LE(pooled.confidentlyWrong * goals::kAnswersPerConfidentlyWrong, pooled.images - pooled.failures);
}

// The situations the edges must answer in rather than refuse: the first
// images of each, refused no more often than the lab's goal allows and
// never confidently wrong.
TEST(SituationSubset, AnswersWhereThePixelsCarryTheCircle) {
    constexpr int kPerSituation = 16;
    LabRun run;
    run.baselines = false;
    run.refine = [](const cv::Mat& frame, const measure::CircleMark& mark, const measure::RefineOptions& options) {
        return measure::refineCircle(frame, mark, options);
    };
    for (LabCondition situation : {LabCondition::Ramp, LabCondition::AdditiveRamp, LabCondition::LowContrast,
                                   LabCondition::Tilted, LabCondition::Ellipse}) {
        SCOPED_TRACE(conditionName(situation));
        std::vector<ImageOutcome> outcomes;
        for (const LabCase& lab : makeLabCases(situation, kPerSituation)) {
            outcomes.push_back(measureCase(lab, run));
        }
        const ConditionRow row = summarize(situation, outcomes);
        const double refusals =
            situation == LabCondition::LowContrast ? goals::kLowContrastRefusals : goals::kRampRefusals;
        EXPECT_LE(row.failures, static_cast<int>(std::floor(refusals * row.images)));
        EXPECT_EQ(row.confidentlyWrong, 0);
    }
}

// The fault: a clipped disk's radius came out up to 0.14 px off with a sigma
// of a thousandth: a clipped step shows only its foot, and the height and
// blur its edges share moved them all alike, which no edge's own scatter
// shows. Frames 27 and 31 of the clipped disks were such.
TEST(SituationSubset, ClippedDiskRadiusWasConfidentlyWrong) {
    constexpr int kPerSituation = 32;
    LabRun run;
    run.baselines = false;
    run.refine = [](const cv::Mat& frame, const measure::CircleMark& mark, const measure::RefineOptions& options) {
        return measure::refineCircle(frame, mark, options);
    };
    for (LabCondition situation : {LabCondition::Saturated, LabCondition::SaturatedRamp}) {
        SCOPED_TRACE(conditionName(situation));
        std::vector<ImageOutcome> outcomes;
        for (const LabCase& lab : makeLabCases(situation, kPerSituation)) {
            outcomes.push_back(measureCase(lab, run));
        }
        const ConditionRow row = summarize(situation, outcomes);
        EXPECT_EQ(row.failures, 0);
        EXPECT_EQ(row.confidentlyWrong, 0);
    }
}

TEST(FindSubset, ProposesTheCircleWithoutAMark) {
    // The first images of each condition, as proposed (before refinement).
    const int kPerCondition = 3;
    LabRun run;
    run.baselines = false;
    run.find = [](const cv::Mat& frame) { return measure::findCircles(frame); };
    std::vector<ConditionRow> rows;
    for (LabCondition condition : kAllConditions) {
        std::vector<ImageOutcome> outcomes;
        for (const LabCase& lab : makeLabCases(condition, kPerCondition)) {
            outcomes.push_back(measureCase(lab, run));
        }
        rows.push_back(summarize(condition, outcomes));
    }
    const FindRates rates = findRates(rows, false);
    EXPECT_GE(rates.aloneRate(), goals::kFindRateWithoutClutter);
    EXPECT_GE(rates.amongRate(), goals::kFindRateWithClutter);
}

// Real photographs: the truth is unknown, but a translation of the frame
// must move the centre by as much, and marks made roughly must agree.
struct Photo {
    const char* what;
    const char* file;
    measure::CircleMark mark;  // a careful mark
    // The large coin's raised rim and the face inside it are two edges of
    // opposite polarity within the band, which the automatic choice may
    // take for a ring; the coin is a disk.
    measure::CircleShape shape = measure::CircleShape::Automatic;
};
CALICENTER_PRINT_CASE(Photo)

class RealPhoto : public testing::TestWithParam<Photo> {
protected:
    cv::Mat frame() const {
        const cv::Mat m = cv::imread(std::string(CALICENTER_LAB_DATA_DIR "/") + GetParam().file, cv::IMREAD_UNCHANGED);
        EXPECT_FALSE(m.empty()) << GetParam().file;
        return m;
    }
};

// Lanczos interpolation moves the picture by the sub-pixel shift.
cv::Mat translated(const cv::Mat& frame, double dx, double dy) {
    const cv::Matx23d move(1, 0, dx, 0, 1, dy);
    cv::Mat out;
    cv::warpAffine(frame, out, move, frame.size(), cv::INTER_LANCZOS4, cv::BORDER_REFLECT);
    return out;
}

TEST_P(RealPhoto, CentreFollowsASubPixelShift) {
    const cv::Mat original = frame();
    const measure::CircleMark mark = GetParam().mark;
    measure::RefineOptions options;
    options.shape = GetParam().shape;
    const measure::CircleMeasurement still = measure::refineCircle(original, mark, options);
    ASSERT_TRUE(still.found) << still.reason;
    double squares = 0.0;
    int count = 0;
    cv::RNG rng(5);
    for (int k = 0; k < 12; ++k) {
        const double dx = rng.uniform(-1.5, 1.5), dy = rng.uniform(-1.5, 1.5);
        const measure::CircleMeasurement moved =
            measure::refineCircle(translated(original, dx, dy), {mark.x + dx, mark.y + dy, mark.radius}, options);
        ASSERT_TRUE(moved.found) << moved.reason;
        const double ex = moved.x - still.x - dx, ey = moved.y - still.y - dy;
        squares += ex * ex + ey * ey;
        ++count;
    }
    EXPECT_LE(std::sqrt(squares / count), 0.02);
}

TEST_P(RealPhoto, RoughMarksAgreeOnOneCentre) {
    const cv::Mat original = frame();
    const measure::CircleMark careful = GetParam().mark;
    measure::RefineOptions options;
    options.shape = GetParam().shape;
    std::vector<cv::Point2d> centres;
    cv::RNG rng(9);
    for (int k = 0; k < 12; ++k) {
        const double off = rng.uniform(0.0, 0.2) * careful.radius, angle = rng.uniform(0.0, 2 * CV_PI);
        const measure::CircleMark rough{careful.x + off * std::cos(angle), careful.y + off * std::sin(angle),
                               careful.radius * rng.uniform(0.85, 1.15)};
        const measure::CircleMeasurement m = measure::refineCircle(original, rough, options);
        ASSERT_TRUE(m.found) << m.reason;
        centres.push_back({m.x, m.y});
    }
    cv::Point2d mean;
    for (const cv::Point2d& c : centres) {
        mean += c / double(centres.size());
    }
    for (const cv::Point2d& c : centres) {
        EXPECT_LE(std::hypot(c.x - mean.x, c.y - mean.y), 0.02);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Coins, RealPhoto,
    testing::Values(Photo{"top right coin", "coin-top-right.png", {63.0, 43.5, 28.8}, measure::CircleShape::Disk},
                    Photo{"middle coin", "coin-middle.png", {49.5, 51.1, 23.6}}),
    CaseName());

// Frames of the lab's larger run (seed 7) on which the refinement was
// confidently wrong: a run of edges beside clutter dragged the centre; the
// colour channels' mean undid the grey fit's correction for a ring's other
// edge beyond the band. Each answer must now be right or honestly uncertain
// (the lab's definition), its radius within what was measured after the fix
// with room for a third more.
struct StrayEdgeFrame {
    const char* what;
    LabCondition condition;
    int index;
    double radiusError;
};
CALICENTER_PRINT_CASE(StrayEdgeFrame)

class StrayEdges : public testing::TestWithParam<StrayEdgeFrame> {};

constexpr std::uint64_t kLargerRunSeed = 7;

TEST_P(StrayEdges, AnswerIsRightOrHonestlyUncertain) {
    const StrayEdgeFrame& frame = GetParam();
    const LabCase lab = makeLabCases(frame.condition, frame.index + 1, kLargerRunSeed).back();
    LabRun run;
    run.baselines = false;
    run.refine = [](const cv::Mat& image, const measure::CircleMark& mark, const measure::RefineOptions& options) {
        return measure::refineCircle(image, mark, options);
    };
    const ImageOutcome o = measureCase(lab, run);
    ASSERT_TRUE(o.refined) << o.reason;
    SCOPED_TRACE(testing::Message() << "centre off by " << o.error << " px, " << std::sqrt(o.mahalanobis2)
                                    << " sigma; radius off by " << o.radiusError << " px");
    EXPECT_FALSE(confidentlyWrong(o));
    EXPECT_LE(std::abs(o.radiusError), frame.radiusError);
}

// Measured after the fix: clutter 137 0.016 px off (radius 0.006), 277
// 0.062 px at 1.2 sigma (radius 0.042, at a sigma of 0.39), lateral 178's
// radius 0.021 px and 163's 0.035; before, 0.18 px at 16 sigma, 0.40 px at
// 16 sigma, and radii 0.18 and 0.086 px off at 80 and 30 sigma.
INSTANTIATE_TEST_SUITE_P(
    LargerRun, StrayEdges,
    testing::Values(StrayEdgeFrame{"LineAlongTheEdgeDraggedTheCentre", LabCondition::Clutter, 137, 0.01},
                    StrayEdgeFrame{"LineEndingOnTheEdgeBesideTouchingDisksDraggedTheCentre", LabCondition::Clutter,
                                   277, 0.06},
                    StrayEdgeFrame{"ColourChannelsUndidTheCorrectionForARingsOtherEdge", LabCondition::Lateral, 178,
                                   0.03},
                    StrayEdgeFrame{"ColourChannelsUndidTheCorrectionForASmallRingsOtherEdge", LabCondition::Lateral,
                                   163, 0.05}),
    CaseName());

}  // namespace
