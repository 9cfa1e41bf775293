#include "calibration/center_finder.h"

#include "image/image_ops.h"

#include <QtGlobal>

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace {

struct Circle {
    cv::Point2f center;
    float radius;
};

// Beyond this no coordinate or radius is handed to OpenCV's drawing or turned
// into an integer.
constexpr float kDrawableLimit = 1048576.0f;  // 2^20

bool startsWithCircle(const QList<ShapeEntry>& region, Circle& circle) {
    if (region.isEmpty()) {
        return false;
    }
    const ShapeEntry& first = region.first();
    if (first.kind != kCircleKind || first.values.size() < 3) {
        return false;
    }
    const float x = first.values.at(0);
    const float y = first.values.at(1);
    const float r = first.values.at(2);
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(r)) {
        return false;
    }
    circle = Circle{cv::Point2f(x, y), std::fabs(r)};
    return true;
}

bool drawable(const Circle& c) {
    return std::fabs(c.center.x) <= kDrawableLimit && std::fabs(c.center.y) <= kDrawableLimit &&
           c.radius <= kDrawableLimit;
}

void drawOverlay(const Circle& c, cv::Mat& color) {
    // cvRound sends an exact half to the even neighbour.
    const cv::Point at(cvRound(c.center.x), cvRound(c.center.y));
    cv::circle(color, at, static_cast<int>(c.radius), cv::Scalar(0, 0, 255), 2, cv::LINE_8, 0);
    cv::circle(color, at, 5, cv::Scalar(255, 0, 0), cv::FILLED, cv::LINE_8, 0);
}

}  // namespace

bool CenterFinder::locate(const cv::Mat& gray, const QList<QList<ShapeEntry>>& regions,
                          CenterResult& result, cv::Mat& color) {
    if (regions.size() > 1) {
        qWarning("circle count is more than 1");
    }
    Circle circle{};
    bool found = false;
    for (const QList<ShapeEntry>& region : regions) {
        if (startsWithCircle(region, circle)) {
            found = true;
            break;
        }
    }
    if (!found) {
        qWarning("no circle count");
        return false;
    }
    const bool inRange = drawable(circle);
    // A circle too large to draw cannot fit any frame either.
    result.templ = inRange ? cutSquare(gray, circle.center, circle.radius) : cv::Mat();
    result.center = circle.center;
    if (inRange && !color.empty()) {
        drawOverlay(circle, color);
    }
    return true;
}
