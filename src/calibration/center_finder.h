#pragma once

#include "calicenter/value_types.h"

#include <QList>

#include <opencv2/core.hpp>

struct CenterResult {
    cv::Point2f center{0.0f, 0.0f};
    cv::Mat templ;
};

class CenterFinder {
public:
    // Takes the circle of the first region that starts with a readable circle
    // (kind 1, at least three finite values), cuts its template out of gray
    // and draws the ring and the centre dot on color. Answers false, leaving
    // result and color untouched, when no region starts with such a circle.
    bool locate(const cv::Mat& gray, const QList<QList<ShapeEntry>>& regions, CenterResult& result,
                cv::Mat& color);
};
