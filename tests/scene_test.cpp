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
            double v = grey.depth() == CV_8U ? grey.at<uchar>(j, i) : grey.at<float>(j, i);
            m.mass += v;
            sx += v * i;
            sy += v * j;
        }
    }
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
        EXPECT_NEAR(diskPixelCoverage(0.0, 0.0, r, px, py), hits / double(kSub * kSub), 3.0 / kSub);
    }
}

TEST(DiskPixelCoverage, IsWholeInsideEmptyOutsideAndTheAreaOfASmallCircle) {
    EXPECT_DOUBLE_EQ(diskPixelCoverage(10.0, 10.0, 5.0, 10.0, 10.0), 1.0);
    EXPECT_DOUBLE_EQ(diskPixelCoverage(10.0, 10.0, 5.0, 20.0, 10.0), 0.0);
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
    SceneSpec spec;
    spec.size = {700, 620};
    spec.background = 0.0;
    spec.circle = c.circle;
    spec.blurSigma = c.blur;
    spec.depth = CV_32F;
    const Moments m = weightedCentroid(renderScene(spec));
    EXPECT_NEAR(m.mass, c.area, 1e-6 * c.area + 1e-3);
    EXPECT_NEAR(m.x, c.circle.x, c.centroidTolerance);
    EXPECT_NEAR(m.y, c.circle.y, c.centroidTolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, RenderedTruth,
    testing::Values(TruthCase{"small disk", {100.37, 200.81, 5.3, 0.0, 1.0}, 0.0, kPi * 5.3 * 5.3, 5e-3},
                    TruthCase{"disk", {300.123, 250.456, 40.7, 0.0, 1.0}, 0.0, kPi * 40.7 * 40.7},
                    TruthCase{"blurred disk", {300.123, 250.456, 40.7, 0.0, 1.0}, 1.5, kPi * 40.7 * 40.7},
                    TruthCase{"large ring", {350.77, 310.31, 280.0, 6.0, 1.0}, 1.2, 2 * kPi * 280.0 * 6.0}),
    CaseName());

TEST(RenderScene, EightBitCentroidOfACleanDiskIsTheCentre) {
    SceneSpec spec;
    spec.background = 0.0;
    spec.circle = {320.31, 240.77, 30.0, 0.0, 200.0};
    const cv::Mat frame = renderScene(spec);
    ASSERT_EQ(frame.type(), CV_8UC1);
    const Moments m = weightedCentroid(frame);
    EXPECT_NEAR(m.x, spec.circle.x, 1e-3);
    EXPECT_NEAR(m.y, spec.circle.y, 1e-3);
}

TEST(RenderScene, ACircleCentredOnTheFrameCornerShowsAQuarter) {
    SceneSpec spec;
    spec.size = {100, 100};
    spec.background = 0.0;
    spec.circle = {-0.5, -0.5, 60.0, 0.0, 1.0};
    spec.blurSigma = 1.3;  // blurred as if the scene went on beyond the frame
    spec.depth = CV_32F;
    const cv::Mat frame = renderScene(spec);
    EXPECT_NEAR(cv::sum(frame)[0], kPi * 3600.0 / 4.0, 1e-3);
}

TEST(RenderScene, ColourIsTheGreyTintedAndOpaque) {
    SceneSpec spec;
    spec.circle = {200.4, 150.6, 50.0, 0.0, 220.0};
    spec.noiseSigma = 5.0;
    spec.blurSigma = 1.0;
    spec.gradient = {0.05, -0.03};
    const cv::Mat grey = renderScene(spec);
    for (int channels : {3, 4}) {
        SCOPED_TRACE(channels);
        spec.channels = channels;
        const cv::Mat colour = renderScene(spec);
        ASSERT_EQ(colour.channels(), channels);
        cv::Mat back;
        cv::cvtColor(colour, back, channels == 3 ? cv::COLOR_BGR2GRAY : cv::COLOR_BGRA2GRAY);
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
    SceneSpec spec;
    spec.circle = {200.4, 150.6, 50.0, 0.0, 200.0};
    spec.noiseSigma = 6.0;
    spec.seed = 11;
    const cv::Mat a = renderScene(spec);
    EXPECT_EQ(cv::norm(a, renderScene(spec), cv::NORM_INF), 0.0) << "same seed, same frame";
    spec.seed = 12;
    EXPECT_GT(cv::norm(a, renderScene(spec), cv::NORM_INF), 0.0) << "another seed, other noise";

    spec.noiseSigma = 0.0;
    spec.depth = CV_16U;
    const cv::Mat deep = renderScene(spec);
    ASSERT_EQ(deep.type(), CV_16UC1);
    spec.depth = CV_32F;
    cv::Mat expected;
    renderScene(spec).convertTo(expected, CV_32F, 257.0);
    cv::Mat deepF;
    deep.convertTo(deepF, CV_32F);
    EXPECT_LE(cv::norm(deepF, expected, cv::NORM_INF), 0.5 + 1e-3);

    // Noise of the requested spread on the flat background.
    spec = SceneSpec{};
    spec.circle.radius = 0.0;
    spec.noiseSigma = 6.0;
    spec.depth = CV_32F;
    cv::Scalar mean, stddev;
    cv::meanStdDev(renderScene(spec), mean, stddev);
    EXPECT_NEAR(mean[0], spec.background, 0.1);
    EXPECT_NEAR(stddev[0], 6.0, 0.1);
}

TEST(RenderScene, GradientIsZeroAtTheFrameCentreAndLinesOccludeTheEdge) {
    SceneSpec spec;
    spec.size = {101, 81};
    spec.circle.radius = 0.0;
    spec.gradient = {0.5, -0.25};
    spec.depth = CV_32F;
    cv::Mat flat = renderScene(spec);
    EXPECT_FLOAT_EQ(flat.at<float>(40, 50), 50.0f);
    EXPECT_FLOAT_EQ(flat.at<float>(40, 60), 55.0f);
    EXPECT_FLOAT_EQ(flat.at<float>(50, 50), 47.5f);

    spec.gradient = {0.0, 0.0};
    spec.circle = {50.0, 40.0, 30.0, 0.0, 200.0};
    spec.lines.push_back({{0.0, 40.0}, {100.0, 40.0}, 4.0, 10.0});
    cv::Mat occluded = renderScene(spec);
    EXPECT_FLOAT_EQ(occluded.at<float>(40, 50), 10.0f) << "over the disk";
    EXPECT_FLOAT_EQ(occluded.at<float>(40, 95), 10.0f) << "over the background";
    EXPECT_FLOAT_EQ(occluded.at<float>(30, 50), 200.0f);
    EXPECT_NEAR(occluded.at<float>(42, 50), 105.0f, 1e-3) << "half a pixel covered by the line";
}

TEST(CropScene, RendersTheWindowOfTheWholeFrame) {
    SceneSpec spec;
    spec.circle = {200.4, 150.6, 50.0, 8.0, 220.0};
    spec.clutter.push_back({250.0, 150.0, 12.0, 0.0, 30.0});
    spec.lines.push_back({{120.0, 100.0}, {300.0, 220.0}, 3.0, 90.0});
    spec.gradient = {0.07, -0.04};
    spec.blurSigma = 1.4;
    const cv::Rect box(137, 91, 131, 117);
    const cv::Mat whole = renderSceneExpected(spec);
    EXPECT_LE(cv::norm(renderSceneExpected(cropScene(spec, box)), whole(box), cv::NORM_INF), 1e-3);
}

}  // namespace
