#include "display_image.h"

#include <opencv2/imgproc.hpp>

namespace {

constexpr int kSmallestLevelSide = 256;

cv::Mat toEightBit(const cv::Mat& frame) {
    if (frame.depth() == CV_8U) {
        return frame;
    }
    cv::Mat eight;
    cv::normalize(frame, eight, 0, 255, cv::NORM_MINMAX, CV_8U);
    return eight;
}

QImage::Format formatOf(bool alpha) {
    return alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
}

// A view of the picture's own buffer as blue, green, red, alpha: the byte order
// of QImage's 32-bit formats on little-endian machines.
cv::Mat bgraView(QImage& picture) {
    return cv::Mat(picture.height(), picture.width(), CV_8UC4, picture.bits(),
                   static_cast<size_t>(picture.bytesPerLine()));
}

}  // namespace

DisplayImage DisplayImage::fromFrame(const cv::Mat& frame) {
    if (frame.empty() || frame.dims != 2) {
        return {};
    }
    const cv::Mat eight = toEightBit(frame);
    cv::Mat bgra;
    switch (eight.channels()) {
    case 1: cv::cvtColor(eight, bgra, cv::COLOR_GRAY2BGRA); break;
    case 3: cv::cvtColor(eight, bgra, cv::COLOR_BGR2BGRA); break;
    case 4: cv::cvtColor(eight, bgra, cv::COLOR_RGBA2mRGBA); break;  // premultiply; channel order is kept
    default: return {};
    }
    return fromBgra(bgra, eight.channels() == 4);
}

DisplayImage DisplayImage::fromPicture(const QImage& picture) {
    if (picture.isNull()) {
        return {};
    }
    QImage converted = picture.convertToFormat(formatOf(picture.hasAlphaChannel()));
    return fromBgra(bgraView(converted).clone(), picture.hasAlphaChannel());
}

DisplayImage DisplayImage::fromBgra(const cv::Mat& bgra, bool alpha) {
    DisplayImage display;
    cv::Mat level = bgra;
    while (true) {
        QImage picture(level.cols, level.rows, formatOf(alpha));
        if (picture.isNull()) {
            return {};
        }
        cv::Mat target = bgraView(picture);
        level.copyTo(target);
        display.levels_.push_back(picture);
        if (std::max(level.cols, level.rows) <= kSmallestLevelSide) {
            break;
        }
        cv::Mat half;
        cv::resize(level, half, cv::Size((level.cols + 1) / 2, (level.rows + 1) / 2), 0, 0, cv::INTER_AREA);
        level = half;
    }
    return display;
}

const QImage& DisplayImage::levelFor(double scale) const {
    const double fullWidth = levels_.front().width();
    size_t chosen = 0;
    for (size_t i = 1; i < levels_.size(); ++i) {
        if (levels_[i].width() / fullWidth < scale) {
            break;
        }
        chosen = i;
    }
    return levels_[chosen];
}
