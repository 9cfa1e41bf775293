#pragma once

#include <QImage>
#include <QSize>

#include <opencv2/core.hpp>

#include <vector>

namespace calicenter::gui {

// A picture made ready for the screen once, off the interface thread: 32-bit
// at full size and at successive halves, so that a repaint draws only the
// visible part of one level and never scales it down more than twofold.
class DisplayImage {
public:
    DisplayImage() = default;

    // Any frame OpenCV reads: grey, colour, colour with alpha (kept, drawn over
    // a checkerboard), and depths other than 8 bits stretched from their own
    // finite minimum and maximum (measure::stretchToEightBit), for display only.
    static DisplayImage fromFrame(const cv::Mat& frame);
    static DisplayImage fromPicture(const QImage& picture);

    bool isNull() const { return levels_.empty(); }
    QSize size() const { return isNull() ? QSize() : levels_.front().size(); }
    bool hasAlpha() const { return !isNull() && levels_.front().hasAlphaChannel(); }

    // The smallest level with at least `scale` of its pixels per frame pixel
    // (the full size when none is that large).
    const QImage& levelFor(double scale) const;

private:
    // full: 32-bit; the levels below are made from it.
    static DisplayImage fromFullLevel(QImage full);

    std::vector<QImage> levels_;
};

}  // namespace calicenter::gui
