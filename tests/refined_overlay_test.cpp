#include "common/measure/refined_overlay.h"
#include "support/pixels_near.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

using namespace calicenter;

namespace {

const cv::Scalar kMarkColour(0, 255, 255);

// Fixed-point coordinates once overflowed for such marks and drew them,
// circle, cross and inset, at the picture's edge as if they were there.
TEST(RefinedOverlay, MarkFarBeyondTheFrameIsNotDrawnInIt) {
    const cv::Mat frame(480, 640, CV_8UC1, cv::Scalar(90));
    const double huge = 1e30;
    const measure::CircleMark marks[] = {{huge, 240.0, 100.0}, {-huge, 240.0, 100.0}, {320.0, huge, 100.0},
                                {3e9, -3e9, 50.0}};
    for (const measure::CircleMark& mark : marks) {
        SCOPED_TRACE(testing::Message() << "mark " << mark.x << ", " << mark.y << ", " << mark.radius);
        measure::CircleMeasurement nothing;
        nothing.reason = "the mark lies too far from the frame";
        const cv::Mat picture = drawRefinedOverlay(frame, mark, nothing);
        ASSERT_EQ(picture.size(), frame.size());
        // Clear of the corners, where the legend names the mark's colour.
        EXPECT_EQ(pixelsNear(picture(cv::Rect(60, 60, 520, 360)), kMarkColour), 0);
    }
}

// The inset's labels were white on white where the centre region is bright.
TEST(RefinedOverlay, InsetLabelsStandOutOnABrightFrame) {
    const cv::Mat frame(480, 640, CV_8UC1, cv::Scalar(255));
    measure::CircleMeasurement m;
    m.found = true;
    m.x = 320.3;
    m.y = 240.2;
    m.radius = 100.0;
    m.sigmaX = m.sigmaY = 0.01;
    m.shift = 0.36;
    const cv::Mat picture = drawRefinedOverlay(frame, {320.0, 240.0, 100.0}, m);
    // Nothing else drawn is dark in every channel: the grid is grey, the
    // legend's shade a third of white, every mark has a bright channel.
    std::vector<cv::Mat> channels;
    cv::split(picture, channels);
    cv::Mat brightest = cv::max(cv::max(channels[0], channels[1]), channels[2]);
    EXPECT_GT(cv::countNonZero(brightest < 40), 100);
}

}  // namespace
