/*
 * Checks the axis ticks by their exact values and the drawn plot by counting pixels near each
 * expected colour. The counts are lower bounds, so the layout may shift a little without failing a
 * test, while a missing curve, ellipse or text does fail. The plot is drawn for many centres, for
 * none and for one.
 */
#include "common/batch/spread_plot.h"
#include "support/case_name.h"
#include "support/pixels_near.h"

#include <gmock/gmock.h>
#include <opencv2/imgproc.hpp>

#include <cmath>

using namespace calicenter;

namespace {

using testing::ElementsAreArray;

struct TickCase {
    const char* what;
    double low, high;
    int wanted;
    std::vector<double> values;
    int decimals;
};
CALICENTER_PRINT_CASE(TickCase)

class AxisTickCases : public testing::TestWithParam<TickCase> {};

// The wanted count is an aim, not a limit: 0.68 / 6 is about 0.113, which gives steps of 0.1 and
// seven ticks. An empty range still yields one tick, at its only value.
TEST_P(AxisTickCases, AreRoundNumbersInsideTheRange) {
    const TickCase& c = GetParam();
    const AxisTicks ticks = axisTicks(c.low, c.high, c.wanted);
    // Has to stop the test on a mismatch, since the loop indexes both lists by the expected size.
    ASSERT_EQ(ticks.values.size(), c.values.size());
    for (size_t i = 0; i < c.values.size(); ++i) {
        EXPECT_NEAR(ticks.values[i], c.values[i], 1e-12);
    }
    EXPECT_EQ(ticks.decimals, c.decimals);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AxisTickCases,
    testing::Values(TickCase{"symmetric tenths", -0.34, 0.34, 6, {-0.3, -0.2, -0.1, 0, 0.1, 0.2, 0.3}, 1},
                    TickCase{"frame indices", 0, 99, 10, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90}, 0},
                    TickCase{"steps of two", 0, 11, 6, {0, 2, 4, 6, 8, 10}, 0},
                    TickCase{"steps of five thousandths", -0.012, 0.012, 6,
                             {-0.01, -0.005, 0, 0.005, 0.01}, 3},
                    TickCase{"empty range", 3, 3, 6, {3}, 0}),
    CaseName());

// The plot's colours lie closer together than the overlays'.
constexpr double kPlotColourReach = 20;

TEST(SpreadPlot, HasItsSizeAndShowsPointsEllipsesAndText) {
    SpreadPlotInput input;
    input.title = "refined centre";
    input.frames = 60;
    cv::RNG random(3);
    for (int i = 0; i < 60; ++i) {
        input.centres.emplace_back(320.0 + random.gaussian(0.05), 240.0 + random.gaussian(0.02) + 0.001 * i);
        // Runs parallel to centres: entry i names the frame that centre i came from.
        input.frameIndices.push_back(i);
    }
    input.notes.emplace_back("radius", "50.01 px");
    const cv::Mat plot = drawSpreadPlot(input);
    ASSERT_EQ(plot.size(), kSpreadPlotSize);
    ASSERT_EQ(plot.type(), CV_8UC3);
    // Colours are in OpenCV's blue, green, red order, so this one is a blue, the next an orange
    // and the third a red.
    EXPECT_GT(pixelsNear(plot, {180, 119, 31}, kPlotColourReach), 2000) << "centres and the x deviation";
    EXPECT_GT(pixelsNear(plot, {14, 127, 255}, kPlotColourReach), 300) << "1 sigma ellipse";
    EXPECT_GT(pixelsNear(plot, {40, 39, 214}, kPlotColourReach), 300) << "2 sigma ellipse";
    EXPECT_GT(pixelsNear(plot, {40, 40, 40}, kPlotColourReach), 5000) << "text and ticks";
    EXPECT_GT(pixelsNear(plot, {255, 255, 255}, kPlotColourReach), plot.total() / 2) << "mostly white";
}

TEST(SpreadPlot, WithoutCentresSaysSoAndWithOneStillDraws) {
    SpreadPlotInput none;
    none.title = "refined centre";
    none.frames = 4;
    const cv::Mat empty = drawSpreadPlot(none);
    EXPECT_EQ(empty.size(), kSpreadPlotSize);
    EXPECT_GT(pixelsNear(empty, {40, 40, 40}, kPlotColourReach), 1000);

    SpreadPlotInput one = none;
    // One centre has no sample deviation, yet its point must still show. It belongs to the last of
    // the four frames, as indices count from 0.
    one.centres = {{10.0, 20.0}};
    one.frameIndices = {3};
    const cv::Mat single = drawSpreadPlot(one);
    EXPECT_GT(pixelsNear(single, {180, 119, 31}, kPlotColourReach), 20);
}

}  // namespace
