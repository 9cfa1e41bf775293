#pragma once

#include "calicenter/metatypes.h"

#include <QString>

#include <opencv2/core.hpp>

#include <optional>

// The marked circle(s) and, when given, the size of the record's roiMat.
struct RoiInput {
    QList<QList<ShapeEntry>> regions;
    std::optional<cv::Size> roiSize;
};

constexpr int kMaxRoiSide = 65535;

// "X,Y,R": one region holding one circle.
std::optional<RoiInput> parseCircle(const QString& text, QString& error);

// {"regions": [[{"kind": 1, "values": [x, y, r]}, ...], ...], "roiSize": [w, h]}
std::optional<RoiInput> parseRoiJson(const QByteArray& json, QString& error);

// The record handed to the module: roiMat has roiSize, or else the frame's size.
HB_DETECTOR_ROI_DATA makeRecord(const RoiInput& input, const cv::Mat& frame);
