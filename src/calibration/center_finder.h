#pragma once

#include "calicenter/value_types.h"

#include <QList>

#include <opencv2/core.hpp>

struct CenterResult {
    cv::Point2f center{0.0f, 0.0f};
    cv::Mat templ;
};

// A circle as read from a region: the radius is the absolute value of the
// region's third value.
struct Circle {
    cv::Point2f center;
    float radius;
};

// The byte order of the three-channel image the marks are drawn on.
enum class ChannelOrder { Bgr, Rgb };

// Takes the circle of the first region that starts with a readable circle
// (kind 1, at least three finite values). Warns "circle count is more than 1"
// for more than one region and "no circle count" when no region starts with
// such a circle, answering false and leaving circle untouched.
bool findCircle(const QList<QList<ShapeEntry>>& regions, Circle& circle);

// The template's square in a grey frame of the given size: cutSquare's
// rectangle, and empty for a circle too large to draw, which cannot fit any
// frame either.
cv::Rect templateSquare(const cv::Size& gray, const Circle& circle);

// Draws the red ring (thickness 2) and the filled blue dot of radius 5 at the
// circle's centre on an 8-bit three-channel image in the given byte order.
// Nothing is drawn on an empty image or for a circle too large to draw.
void drawMarks(cv::Mat& image, const Circle& circle, ChannelOrder order);

class CenterFinder {
public:
    // Finds the circle as findCircle does, cuts its template out of gray and
    // draws the marks on color (blue-green-red). Answers false, leaving
    // result and color untouched, when no region starts with a circle.
    bool locate(const cv::Mat& gray, const QList<QList<ShapeEntry>>& regions, CenterResult& result,
                cv::Mat& color);
};
