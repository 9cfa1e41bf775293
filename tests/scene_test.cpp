/*
 * Checks the scene renderer from single pixels up to whole frames. The coverage tests call
 * diskPixelCoverage directly; the others fill a SceneRecipe, render it and compare sums, centroids
 * or single pixels with figures worked out by hand. Where a sum has to equal an area, the
 * background is 0 and the shape's level 1, so a pixel holds just its covered share. Pixel centres
 * lie on whole coordinates, which puts the frame's outer corner at (-0.5, -0.5).
 */
#include "scene.h"
#include "support/case_name.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>

// The renderer is the truth every accuracy figure rests on, so it is checked
// against what is known without it: areas, centroids, symmetry and brute
// force sampling.

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Moments {
    double mass = 0.0, x = 0.0, y = 0.0;
};

// Intensity-weighted centroid in OpenCV's pixel-centre convention.
Moments weightedCentroid(const cv::Mat& grey) {
    Moments m;
    double sx = 0.0, sy = 0.0;
    for (int j = 0; j < grey.rows; ++j) {
        for (int i = 0; i < grey.cols; ++i) {
            // Any depth other than CV_8U is read as float, so only single-channel CV_8U and CV_32F
            // frames may come in here.
            double v = grey.depth() == CV_8U ? grey.at<uchar>(j, i) : grey.at<float>(j, i);
            m.mass += v;
            sx += v * i;
            sy += v * j;
        }
    }
    // An all-black frame gives 0 / 0, and the NaN fails the EXPECT_NEAR checks. A background above
    // 0 would pull the centroid towards the middle of the frame.
    m.x = sx / m.mass;
    m.y = sy / m.mass;
    return m;
}

TEST(DiskPixelCoverage, MatchesBruteForceSamplingAcrossTheEdge) {
    cv::RNG rng(7);
    constexpr int kSub = 400;
    for (int n = 0; n < 60; ++n) {
        const double r = rng.uniform(0.3, 300.0);
        const double angle = rng.uniform(0.0, 2 * kPi);
        // Keeps the pixel's centre within one pixel of the edge. For a small r, d may turn
        // negative (0.3 - 1.0 = -0.7), which merely moves the pixel to the opposite side.
        const double d = r + rng.uniform(-1.0, 1.0);
        const double px = d * std::cos(angle), py = d * std::sin(angle);
        int hits = 0;
        for (int sy = 0; sy < kSub; ++sy) {
            for (int sx = 0; sx < kSub; ++sx) {
                const double x = px - 0.5 + (sx + 0.5) / kSub, y = py - 0.5 + (sy + 0.5) / kSub;
                hits += x * x + y * y <= r * r;
            }
        }
        SCOPED_TRACE(testing::Message() << "r " << r << " at " << px << ", " << py);
        // Sampling errs only in the grid cells the edge runs through, and their number grows with
        // kSub, not with its square; hence a tolerance in units of 1 / kSub, here 0.0075.
        EXPECT_NEAR(diskPixelCoverage(0.0, 0.0, r, px, py), hits / double(kSub * kSub), 3.0 / kSub);
    }
}

TEST(DiskPixelCoverage, IsWholeInsideEmptyOutsideAndTheAreaOfASmallCircle) {
    EXPECT_DOUBLE_EQ(diskPixelCoverage(10.0, 10.0, 5.0, 10.0, 10.0), 1.0);
    EXPECT_DOUBLE_EQ(diskPixelCoverage(10.0, 10.0, 5.0, 20.0, 10.0), 0.0);
    // The circle lies within the pixel's square, 2.5 to 3.5 by 3.5 to 4.5, just touching the side
    // at y = 4.5, so the coverage is its whole area, about 0.283.
    EXPECT_NEAR(diskPixelCoverage(3.1, 4.2, 0.3, 3.0, 4.0), kPi * 0.09, 1e-12);
    EXPECT_DOUBLE_EQ(diskPixelCoverage(0.0, 0.0, -1.0, 0.0, 0.0), 0.0);
}

struct TruthCase {
    const char* what;
    SceneCircle circle;
    double blur;
    double area;
    // A pixel's centre stands for the covered part of it, so a weighted
    // centroid is off by the edge pixels' imbalance: a few thousandths of a
    // pixel for a radius of 5, nothing measurable for 40.
    double centroidTolerance = 1e-4;
};
CALICENTER_PRINT_CASE(TruthCase)

class RenderedTruth : public testing::TestWithParam<TruthCase> {};

TEST_P(RenderedTruth, CentroidIsTheCentreAndMassIsTheArea) {
    const TruthCase& c = GetParam();
    SceneRecipe recipe;
    recipe.size = {700, 620};
    recipe.background = 0.0;
    recipe.circle = c.circle;
    recipe.blurSigma = c.blur;
    // At 8 bits a shape of level 1 would keep only the values 0 and 1 and lose the partial
    // coverage of its edge pixels.
    recipe.depth = CV_32F;
    const Moments m = weightedCentroid(renderScene(recipe));
    EXPECT_NEAR(m.mass, c.area, 1e-6 * c.area + 1e-3);
    EXPECT_NEAR(m.x, c.circle.x, c.centroidTolerance);
    EXPECT_NEAR(m.y, c.circle.y, c.centroidTolerance);
}

// The ring's band is 6 wide around radius 280, so its area is pi (283^2 - 277^2) = 2 pi * 280 * 6.
// Its outer edge stays more than 20 pixels inside the frame, so the blur carries nothing
// measurable out of it.
INSTANTIATE_TEST_SUITE_P(
    Scenes, RenderedTruth,
    testing::Values(TruthCase{"small disk", {100.37, 200.81, 5.3, 0.0, 1.0}, 0.0, kPi * 5.3 * 5.3, 5e-3},
                    TruthCase{"disk", {300.123, 250.456, 40.7, 0.0, 1.0}, 0.0, kPi * 40.7 * 40.7},
                    TruthCase{"blurred disk", {300.123, 250.456, 40.7, 0.0, 1.0}, 1.5, kPi * 40.7 * 40.7},
                    TruthCase{"large ring", {350.77, 310.31, 280.0, 6.0, 1.0}, 1.2, 2 * kPi * 280.0 * 6.0}),
    CaseName());

TEST(RenderScene, EightBitCentroidOfACleanDiskIsTheCentre) {
    SceneRecipe recipe;
    recipe.background = 0.0;
    recipe.circle = {320.31, 240.77, 30.0, 0.0, 200.0};
    const cv::Mat frame = renderScene(recipe);
    ASSERT_EQ(frame.type(), CV_8UC1);
    const Moments m = weightedCentroid(frame);
    EXPECT_NEAR(m.x, recipe.circle.x, 1e-3);
    EXPECT_NEAR(m.y, recipe.circle.y, 1e-3);
}

TEST(RenderScene, ACircleCentredOnTheFrameCornerShowsAQuarter) {
    SceneRecipe recipe;
    recipe.size = {100, 100};
    recipe.background = 0.0;
    // The centre is the frame's corner. The circle is symmetric about both borders meeting there,
    // so the blur brings in as much as it carries out and the sum stays near 2827. Taking the
    // outside as black would lose intensity.
    recipe.circle = {-0.5, -0.5, 60.0, 0.0, 1.0};
    recipe.blurSigma = 1.3;  // blurred as if the scene went on beyond the frame
    recipe.depth = CV_32F;
    const cv::Mat frame = renderScene(recipe);
    EXPECT_NEAR(cv::sum(frame)[0], kPi * 3600.0 / 4.0, 1e-3);
}

TEST(RenderScene, ColourIsTheGreyTintedAndOpaque) {
    SceneRecipe recipe;
    recipe.circle = {200.4, 150.6, 50.0, 0.0, 220.0};
    recipe.noiseSigma = 5.0;
    recipe.blurSigma = 1.0;
    recipe.gradient = {0.05, -0.03};
    const cv::Mat grey = renderScene(recipe);
    for (int channels : {3, 4}) {
        SCOPED_TRACE(channels);
        recipe.channels = channels;
        const cv::Mat colour = renderScene(recipe);
        ASSERT_EQ(colour.channels(), channels);
        cv::Mat back;
        cv::cvtColor(colour, back, channels == 3 ? cv::COLOR_BGR2GRAY : cv::COLOR_BGRA2GRAY);
        // Both frames come from the same seed, so their noise agrees and only the rounding of the
        // tint and of the conversion back is left.
        EXPECT_LE(cv::norm(back, grey, cv::NORM_INF), 1.0);
        cv::Scalar mean = cv::mean(colour);
        EXPECT_GT(mean[2], mean[0]) << "warm tint";
        if (channels == 4) {
            double lo = 0;
            cv::Mat alpha;
            cv::extractChannel(colour, alpha, 3);
            cv::minMaxLoc(alpha, &lo);
            EXPECT_EQ(lo, 255.0);
        }
    }
}

TEST(RenderScene, SixteenBitIsTheEightBitScaleAndNoiseFollowsTheSeed) {
    SceneRecipe recipe;
    recipe.circle = {200.4, 150.6, 50.0, 0.0, 200.0};
    recipe.noiseSigma = 6.0;
    recipe.seed = 11;
    const cv::Mat a = renderScene(recipe);
    EXPECT_EQ(cv::norm(a, renderScene(recipe), cv::NORM_INF), 0.0) << "same seed, same frame";
    recipe.seed = 12;
    EXPECT_GT(cv::norm(a, renderScene(recipe), cv::NORM_INF), 0.0) << "another seed, other noise";

    recipe.noiseSigma = 0.0;
    recipe.depth = CV_16U;
    const cv::Mat deep = renderScene(recipe);
    ASSERT_EQ(deep.type(), CV_16UC1);
    recipe.depth = CV_32F;
    cv::Mat expected;
    // 257 maps 8-bit white onto 16-bit white: 255 * 257 = 65535. The reference is rendered in
    // float so that it is not rounded before the scaling; half a 16-bit step then remains as
    // rounding error.
    renderScene(recipe).convertTo(expected, CV_32F, 257.0);
    cv::Mat deepF;
    deep.convertTo(deepF, CV_32F);
    EXPECT_LE(cv::norm(deepF, expected, cv::NORM_INF), 0.5 + 1e-3);

    // Noise of the requested spread on the flat background.
    recipe = SceneRecipe{};
    recipe.circle.radius = 0.0;
    recipe.noiseSigma = 6.0;
    recipe.depth = CV_32F;
    cv::Scalar mean, stddev;
    cv::meanStdDev(renderScene(recipe), mean, stddev);
    EXPECT_NEAR(mean[0], recipe.background, 0.1);
    EXPECT_NEAR(stddev[0], 6.0, 0.1);
}

TEST(RenderScene, GradientIsZeroAtTheFrameCentreAndLinesOccludeTheEdge) {
    SceneRecipe recipe;
    recipe.size = {101, 81};
    recipe.circle.radius = 0.0;
    recipe.gradient = {0.5, -0.25};
    recipe.depth = CV_32F;
    cv::Mat flat = renderScene(recipe);
    // at() takes the row first: the centre of 101 by 81 is row 40, column 50. Ten columns right
    // add 10 * 0.5 = 5, ten rows down add 10 * -0.25 = -2.5.
    EXPECT_FLOAT_EQ(flat.at<float>(40, 50), 50.0f);
    EXPECT_FLOAT_EQ(flat.at<float>(40, 60), 55.0f);
    EXPECT_FLOAT_EQ(flat.at<float>(50, 50), 47.5f);

    recipe.gradient = {0.0, 0.0};
    recipe.circle = {50.0, 40.0, 30.0, 0.0, 200.0};
    recipe.lines.push_back({{0.0, 40.0}, {100.0, 40.0}, 4.0, 10.0});
    cv::Mat occluded = renderScene(recipe);
    EXPECT_FLOAT_EQ(occluded.at<float>(40, 50), 10.0f) << "over the disk";
    EXPECT_FLOAT_EQ(occluded.at<float>(40, 95), 10.0f) << "over the background";
    EXPECT_FLOAT_EQ(occluded.at<float>(30, 50), 200.0f);
    // The line is 4 wide around y = 40 and so ends at y = 42, the middle of this pixel: (10 + 200)
    // / 2 = 105.
    EXPECT_NEAR(occluded.at<float>(42, 50), 105.0f, 1e-3) << "half a pixel covered by the line";
}

TEST(CropScene, RendersTheWindowOfTheWholeFrame) {
    SceneRecipe recipe;
    recipe.circle = {200.4, 150.6, 50.0, 8.0, 220.0};
    recipe.clutter.push_back({250.0, 150.0, 12.0, 0.0, 30.0});
    // Both ends lie outside the box below, so the crop has to keep a line that merely passes
    // through it.
    recipe.lines.push_back({{120.0, 100.0}, {300.0, 220.0}, 3.0, 90.0});
    recipe.gradient = {0.07, -0.04};
    recipe.blurSigma = 1.4;
    const cv::Rect box(137, 91, 131, 117);
    const cv::Mat whole = renderSceneExpected(recipe);
    EXPECT_LE(cv::norm(renderSceneExpected(cropScene(recipe, box)), whole(box), cv::NORM_INF), 1e-3);
}

}  // namespace

// The ellipse's exact coverage sums to its area, pi a b, however it lies.
TEST(EllipseScene, CoverageSumsToTheArea) {
    for (const double angle : {0.0, 0.4, 1.3}) {
        SCOPED_TRACE(testing::Message() << "angle " << angle);
        SceneRecipe s;
        s.size = {120, 100};
        s.background = 0.0;
        // The half axes are 30.2 and 30.2 * 0.75 = 22.65. A disk of the longer one still fits the
        // frame, so no angle cuts anything off.
        s.circle = {60.3, 49.7, 30.2, 0.0, 1.0, 0.75, angle};
        const cv::Mat grey = renderSceneExpected(s);
        EXPECT_NEAR(cv::sum(grey)[0], 3.14159265358979 * 30.2 * 30.2 * 0.75, 1e-3);
    }
}
