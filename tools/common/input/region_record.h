#pragma once

#include "calicenter/metatypes.h"

#include <QString>
#include <QStringList>

#include <opencv2/core.hpp>

#include <optional>

namespace calicenter {

// The marked circle(s) and, when given, the size of the record's roiMat.
struct RoiInput {
    QList<QList<ShapeEntry>> regions;
    std::optional<cv::Size> roiSize;
};

constexpr int kMaxRoiSide = 65535;

// Both parsers refuse, with `error` naming the value and the cause, what the
// region record cannot hold as given: text for a number, a value that is not
// finite or lies beyond float's range, a key the record does not have.

// One region holding one circle: what a single mark makes.
RoiInput circleRecord(float x, float y, float radius);

// "X,Y,R": one region holding one circle.
std::optional<RoiInput> parseCircle(const QString& text, QString& error);

// {"regions": [[{"kind": 1, "values": [x, y, r]}, ...], ...], "roiSize": [w, h]}
std::optional<RoiInput> parseRoiJson(const QByteArray& json, QString& error);

// The circle the module takes: the first entry of the first region that
// starts with a circle of at least three values. Null when there is none.
const ShapeEntry* usableCircle(const RoiInput& input);

// Why the record holds no circle the module can take, in plain words; empty
// when it holds one.
QString noUsableCircleReason(const RoiInput& input);

// Why the module answers false with this record on a frame of size `frame`,
// when the record is the cause, in plain words: a roiSize other than the
// frame's (the module checks that first), or no circle it can take. Empty
// when the record is not the cause.
QString recordRefusalReason(const RoiInput& input, const cv::Size& frame);

// Doubts about the usable circle that the module's contract settles but a
// user should hear of: a radius that is not positive, a centre outside the
// frame. One line each.
QStringList circleWarnings(const RoiInput& input, const cv::Size& frame);

// The record handed to the module: roiMat has roiSize, or else the frame's size.
HB_DETECTOR_ROI_DATA makeRecord(const RoiInput& input, const cv::Mat& frame);

}  // namespace calicenter
