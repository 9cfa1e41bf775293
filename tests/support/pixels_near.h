#pragma once

#include <opencv2/core.hpp>

// Pixels of the picture whose B, G and R each lie within `reach` of the
// colour's: what a drawing in that colour left, antialiased edges included.
inline int pixelsNear(const cv::Mat& picture, const cv::Scalar& bgr, double reach = 60) {
    cv::Mat mask;
    cv::inRange(picture, bgr - cv::Scalar::all(reach), bgr + cv::Scalar::all(reach), mask);
    return cv::countNonZero(mask);
}
