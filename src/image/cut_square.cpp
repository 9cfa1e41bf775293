#include "image/image_ops.h"

#include <cmath>

cv::Rect squareRect(const cv::Size& image, const cv::Point2f& center, float radius) {
    // NaN fails every comparison below and a negative radius a negative side:
    // neither may reach the integer rectangle.
    if (!std::isfinite(center.x) || !std::isfinite(center.y) || !std::isfinite(radius) || radius < 0.0f) {
        return cv::Rect();
    }
    const float left = center.x - radius;
    const float top = center.y - radius;
    const float side = radius + radius;
    // Strict: a square reaching exactly to the right or bottom edge fits.
    if (left < 0.0f || top < 0.0f || side + left > static_cast<float>(image.width) ||
        side + top > static_cast<float>(image.height)) {
        return cv::Rect();
    }
    // Truncation toward zero; for the values that passed it is the floor, so
    // the rectangle lies inside the image.
    return cv::Rect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(side), static_cast<int>(side));
}

cv::Mat cutSquare(const cv::Mat& src, const cv::Point2f& center, const float& radius) {
    const cv::Rect square = squareRect(cv::Size(src.cols, src.rows), center, radius);
    if (square.empty()) {
        return cv::Mat();
    }
    // The template views a private copy, so it keeps the copy's row stride and
    // never sees later writes to the caller's image.
    return cv::Mat(src.clone(), square);
}
