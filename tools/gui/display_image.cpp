#include "gui/display_image.h"

#include "measure/eight_bit.h"

#include <opencv2/imgproc.hpp>

namespace calicenter::gui {

namespace {

constexpr int kSmallestLevelSide = 256;

QImage::Format formatOf(bool alpha) {
    return alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
}

// Views of a picture's own buffer as blue, green, red, alpha: the byte order
// of QImage's 32-bit formats on little-endian machines. Reading goes through
// constBits, which never detaches (bits() would copy a shared picture whole);
// writing is for pictures just made, which nothing shares yet.
cv::Mat readView(const QImage& picture) {
    return cv::Mat(picture.height(), picture.width(), CV_8UC4, const_cast<uchar*>(picture.constBits()),
                   static_cast<size_t>(picture.bytesPerLine()));
}

cv::Mat writeView(QImage& picture) {
    return cv::Mat(picture.height(), picture.width(), CV_8UC4, picture.bits(),
                   static_cast<size_t>(picture.bytesPerLine()));
}

}  // namespace

DisplayImage DisplayImage::fromFrame(const cv::Mat& frame) {
    if (frame.empty() || frame.dims != 2) {
        return {};
    }
    int code = 0;
    switch (frame.channels()) {
    case 1: code = cv::COLOR_GRAY2BGRA; break;
    case 3: code = cv::COLOR_BGR2BGRA; break;
    case 4: code = cv::COLOR_RGBA2mRGBA; break;  // premultiplies; the channel order stays
    default: return {};
    }
    const bool alpha = frame.channels() == 4;
    QImage full(frame.cols, frame.rows, formatOf(alpha));
    if (full.isNull()) {
        return {};
    }
    // Straight into the picture's own buffer.
    cv::Mat target = writeView(full);
    const uchar* const buffer = target.data;
    cv::cvtColor(measure::stretchToEightBit(frame), target, code);
    if (target.data != buffer) {
        return {};
    }
    return fromFullLevel(full);
}

DisplayImage DisplayImage::fromPicture(const QImage& picture) {
    if (picture.isNull()) {
        return {};
    }
    return fromFullLevel(picture.convertToFormat(formatOf(picture.hasAlphaChannel())));
}

DisplayImage DisplayImage::fromFullLevel(QImage full) {
    DisplayImage display;
    display.levels_.push_back(full);
    cv::Mat level = readView(full);
    while (std::max(level.cols, level.rows) > kSmallestLevelSide) {
        QImage half((level.cols + 1) / 2, (level.rows + 1) / 2, full.format());
        if (half.isNull()) {
            break;
        }
        cv::Mat target = writeView(half);
        cv::resize(level, target, target.size(), 0, 0, cv::INTER_AREA);
        display.levels_.push_back(half);
        level = target;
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

}  // namespace calicenter::gui
