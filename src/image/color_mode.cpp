/*
 * Writes a source matrix to dst in the chosen mode, picking the OpenCV conversion by channel
 * count, and leaves dst alone when it cannot handle the source.
 */
#include "image/image_ops.h"

#include <opencv2/imgproc.hpp>

#include <utility>

namespace {

bool hasPixels(const cv::Mat& m) { return m.data != nullptr && m.dims > 0 && m.total() > 0; }

// Fill and Alloc always hand dst a new buffer, never one it shares.
void allocateLike(const cv::Mat& src, cv::Mat& dst, const cv::Scalar* fillValue) {
    cv::Mat fresh(src.dims, src.size.p, src.type());
    if (fillValue != nullptr) {
        fresh = *fillValue;
    }
    // Replacing dst only once the new matrix is complete lets src and dst be the same object.
    dst = std::move(fresh);
}

}  // namespace

void convertColorMode(const cv::Mat& src, cv::Mat& dst, ColorMode mode, const cv::Scalar& fillValue) {
    if (!hasPixels(src)) {
        return;
    }
    const int channels = src.channels();
    // A two-channel frame stops here, so calibrate's grey matrix stays empty and that run ends
    // with kGrayEmpty.
    if (channels != 1 && channels != 3 && channels != 4) {
        return;
    }
    switch (mode) {
    case Fill:
        allocateLike(src, dst, &fillValue);
        break;
    case Alloc:
        allocateLike(src, dst, nullptr);
        break;
    case Copy:
        src.copyTo(dst);
        break;
    case Gray:
        if (channels == 1) {
            src.copyTo(dst);
        } else {
            cv::cvtColor(src, dst, channels == 3 ? cv::COLOR_BGR2GRAY : cv::COLOR_BGRA2GRAY, 0);
        }
        break;
    case Color:
        if (channels == 3) {
            src.copyTo(dst);
        } else {
            cv::cvtColor(src, dst, channels == 1 ? cv::COLOR_GRAY2BGR : cv::COLOR_BGRA2BGR, 0);
        }
        break;
    }
}
