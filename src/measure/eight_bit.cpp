#include "measure/eight_bit.h"

#include <cfloat>

namespace calicenter::measure {

cv::Mat stretchToEightBit(const cv::Mat& frame) {
    if (frame.empty() || frame.depth() == CV_8U) {
        return frame;
    }
    // Single precision holds every 8-, 16-bit and float value; doubles keep
    // theirs, which float could make infinite.
    const int work = frame.depth() == CV_64F ? CV_64F : CV_32F;
    cv::Mat values;
    frame.convertTo(values, work);
    cv::Mat flat = values.reshape(1);
    cv::Mat finite;
    cv::compare(cv::abs(flat), work == CV_64F ? DBL_MAX : FLT_MAX, finite, cv::CMP_LE);
    double lo = 0.0, hi = 0.0;
    if (cv::countNonZero(finite) > 0) {
        cv::minMaxLoc(flat, &lo, &hi, nullptr, nullptr, finite);
    }
    cv::Mat notANumber;
    cv::compare(flat, flat, notANumber, cv::CMP_NE);
    flat.setTo(lo, notANumber);
    cv::min(flat, hi, flat);
    cv::max(flat, lo, flat);
    if (!(hi > lo)) {
        return cv::Mat::zeros(frame.size(), CV_8UC(frame.channels()));
    }
    // Scaled in the working depth first: a conversion to 8 bits takes its
    // factor in single precision, where that of a wide double range is 0.
    const double scale = 255.0 / (hi - lo);
    values.convertTo(values, -1, scale, -lo * scale);
    cv::Mat eight;
    values.convertTo(eight, CV_8U);
    return eight;
}

}  // namespace calicenter::measure
