#pragma once

#include "calicenter/value_types.h"

#include <QImage>
#include <QList>

#include <opencv2/core.hpp>

#include <optional>

// What one run publishes.
struct Calibration {
    cv::Point2f center{0.0f, 0.0f};
    QImage picture;  // null when the frame's depth has no picture
    cv::Mat templ;   // empty when the square leaves the frame
};

using Regions = QList<QList<ShapeEntry>>;

// The size of a region record's roiMat; none for a matrix that is not a
// plane (empty, or of more than two dimensions, whose rows and columns are -1).
std::optional<cv::Size> planeSize(const cv::Mat& roiMat);

// One frame's calculation: the grey frame, the checks and the outputs.
// Nothing when the grey frame is empty ("cali center, gray is empty"), when
// the frame is not a plane or differs in size from roiSize ("img size not
// compare"), or when no region starts with a circle. The frame is only read.
std::optional<Calibration> calibrate(const cv::Mat& frame, const Regions& regions,
                                      const std::optional<cv::Size>& roiSize);

// The two routes from the grey frame to the outputs, with the same outputs
// for an 8-bit grey frame. Both may keep gray's buffer as the template's.
//
// Through the overlay: the grey frame in three channels, CenterFinder::locate
// and matToImage. Any depth; a null picture where matToImage has none.
std::optional<Calibration> calibrateThroughOverlay(const cv::Mat& gray, const Regions& regions);
// Fused, for continuous 8-bit grey frames only: the picture converted once
// from the grey frame (or given: grayToRgb888's picture of gray, made
// already) and drawn on in place, and the template a view of gray itself.
std::optional<Calibration> calibrateFused(const cv::Mat& gray, const Regions& regions, QImage picture = QImage());
