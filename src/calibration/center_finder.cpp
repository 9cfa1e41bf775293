/*
 * Reduces the regions to one circle, then derives from it the template square and the marks on a
 * three-channel image. CenterFinder::locate runs these steps on the caller's grey and colour
 * matrices, while calibrateFused calls the same three helpers directly. No state is kept between
 * calls. A circle past the drawable limit still yields a centre, but neither template nor marks.
 */
#include "calibration/center_finder.h"

#include "calibration/log_lines.h"
#include "image/image_ops.h"

#include <QtGlobal>

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace {

// Beyond this no coordinate or radius is handed to OpenCV's drawing or turned
// into an integer.
constexpr float kDrawableLimit = 1048576.0f;  // 2^20

bool startsWithCircle(const QList<ShapeEntry>& region, Circle& circle) {
    if (region.isEmpty()) {
        return false;
    }
    const ShapeEntry& first = region.first();
    // Only the region's first shape counts: a circle in second place does not qualify. The size is
    // tested before values 0 to 2 are read.
    if (first.kind != kCircleKind || first.values.size() < 3) {
        return false;
    }
    const float x = first.values.at(0);
    const float y = first.values.at(1);
    const float r = first.values.at(2);
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(r)) {
        return false;
    }
    // Values 50, 40, -10 give radius 10 and so a square of side 20 at (40, 30); squareRect would
    // refuse the negative radius.
    circle = Circle{cv::Point2f(x, y), std::fabs(r)};
    return true;
}

bool drawable(const Circle& c) {
    return std::fabs(c.center.x) <= kDrawableLimit && std::fabs(c.center.y) <= kDrawableLimit &&
           c.radius <= kDrawableLimit;
}

cv::Scalar inOrder(double blue, double green, double red, ChannelOrder order) {
    return order == ChannelOrder::Bgr ? cv::Scalar(blue, green, red) : cv::Scalar(red, green, blue);
}

}  // namespace

bool findCircle(const QList<QList<ShapeEntry>>& regions, Circle& circle) {
    if (regions.size() > 1) {
        qWarning("%s", calicenter::log_lines::kManyRegions);
    }
    for (const QList<ShapeEntry>& region : regions) {
        if (startsWithCircle(region, circle)) {
            return true;
        }
    }
    qWarning("%s", calicenter::log_lines::kNoCircle);
    return false;
}

cv::Rect templateSquare(const cv::Size& gray, const Circle& circle) {
    return drawable(circle) ? squareRect(gray, circle.center, circle.radius) : cv::Rect();
}

void drawMarks(cv::Mat& image, const Circle& circle, ChannelOrder order) {
    if (image.empty() || !drawable(circle)) {
        return;
    }
    // cvRound sends an exact half to the even neighbour.
    const cv::Point at(cvRound(circle.center.x), cvRound(circle.center.y));
    // The radius is truncated, so 7.9 draws a ring of radius 7, while a centre of 10.5 goes to 10.
    // The dot comes second and covers the ring where a small circle makes them overlap.
    cv::circle(image, at, static_cast<int>(circle.radius), inOrder(0, 0, 255, order), 2, cv::LINE_8, 0);
    cv::circle(image, at, 5, inOrder(255, 0, 0, order), cv::FILLED, cv::LINE_8, 0);
}

bool CenterFinder::locate(const cv::Mat& gray, const QList<QList<ShapeEntry>>& regions,
                          CenterResult& result, cv::Mat& color) {
    Circle circle{};
    if (!findCircle(regions, circle)) {
        return false;
    }
    // cutSquare takes the same rectangle, and answers empty where it is empty.
    const bool fits = !templateSquare(cv::Size(gray.cols, gray.rows), circle).empty();
    // An empty template is not a failure: the centre and the marks still follow, and the answer is
    // true.
    result.templ = fits ? cutSquare(gray, circle.center, circle.radius) : cv::Mat();
    result.center = circle.center;
    drawMarks(color, circle, ChannelOrder::Bgr);
    return true;
}
