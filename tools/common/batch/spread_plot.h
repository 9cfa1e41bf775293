#pragma once

#include <QString>

#include <opencv2/core.hpp>

#include <utility>
#include <vector>

namespace calicenter {

// The picture of a repeatability study: the centres around their mean as a
// scatter with the 1 and 2 sigma ellipses, the x and y deviations against the
// frame index below it, and the figures beside it. Text is drawn with
// OpenCV's built-in Hershey fonts, so no font needs to be installed.

struct SpreadPlotInput {
    QString title;                       // what the centres are, e.g. "refined centre"
    std::vector<cv::Point2d> centres;    // in frame order
    std::vector<int> frameIndices;       // each centre's index in the batch
    int frames = 0;                      // frames in the batch, centres or not
    std::vector<std::pair<QString, QString>> notes;  // further figures: label, value
};

const cv::Size kSpreadPlotSize{1000, 1000};

// An 8-bit BGR picture of kSpreadPlotSize. Text is ASCII only.
cv::Mat drawSpreadPlot(const SpreadPlotInput& input);

// Tick positions for an axis over [low, high]: multiples of 1, 2 or 5 times a
// power of ten, about `wanted` of them; `decimals` is what their labels need.
struct AxisTicks {
    std::vector<double> values;
    int decimals = 0;
};

AxisTicks axisTicks(double low, double high, int wanted);

}  // namespace calicenter
