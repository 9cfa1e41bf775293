#include "calibration/calibrate.h"

#include "calibration/center_finder.h"
#include "calibration/log_lines.h"
#include "image/image_ops.h"

#include <QtGlobal>

#include <utility>

std::optional<cv::Size> planeSize(const cv::Mat& roiMat) {
    if (roiMat.dims != 2) {
        return std::nullopt;
    }
    return cv::Size(roiMat.cols, roiMat.rows);
}

namespace {

// A frame of more than two dimensions has rows and columns of -1, like such
// a roiMat; three- and four-channel ones convert to a plane of their first
// two sizes. Neither is a frame of the record's size.
bool matchesRoi(const cv::Mat& frame, const cv::Mat& gray, const std::optional<cv::Size>& roiSize) {
    return frame.dims == 2 && gray.dims == 2 && roiSize && gray.cols == roiSize->width &&
           gray.rows == roiSize->height;
}

}  // namespace

std::optional<Calibration> calibrateThroughOverlay(const cv::Mat& gray, const Regions& regions) {
    cv::Mat overlay;
    convertColorMode(gray, overlay, Color, cv::Scalar::all(0));
    CenterResult result;
    if (!CenterFinder().locate(gray, regions, result, overlay)) {
        return std::nullopt;
    }
    return Calibration{result.center, matToImage(overlay), result.templ};
}

std::optional<Calibration> calibrateFused(const cv::Mat& gray, const Regions& regions, QImage picture) {
    Circle circle{};
    if (!findCircle(regions, circle)) {
        return std::nullopt;
    }
    Calibration out;
    out.center = circle.center;
    // No clone: gray is the run's own, nothing writes it after this, and the
    // published template is all that keeps it. Being continuous, it gives the
    // view the row stride a private copy would have.
    const cv::Rect square = templateSquare(cv::Size(gray.cols, gray.rows), circle);
    if (!square.empty()) {
        out.templ = gray(square);
    }
    out.picture = picture.isNull() ? grayToRgb888(gray) : std::move(picture);
    cv::Mat canvas = pixelsOf(out.picture);
    drawMarks(canvas, circle, ChannelOrder::Rgb);
    return out;
}

std::optional<Calibration> calibrate(const cv::Mat& frame, const Regions& regions,
                                      const std::optional<cv::Size>& roiSize) {
    cv::Mat gray;
    QImage picture;
    // The one pass makes the picture too, wasted on a frame that fails the
    // size check; it takes only frames whose grey frame would pass it.
    if (!matchesRoi(frame, frame, roiSize) || !grayAndPictureInOnePass(frame, gray, picture)) {
        convertColorMode(frame, gray, Gray, cv::Scalar::all(0));
    }
    if (gray.empty()) {
        qWarning("%s", calicenter::log_lines::kGrayEmpty);
        return std::nullopt;
    }
    if (!matchesRoi(frame, gray, roiSize)) {
        qWarning("%s", calicenter::log_lines::kSizeMismatch);
        return std::nullopt;
    }
    return gray.depth() == CV_8U ? calibrateFused(gray, regions, std::move(picture))
                                 : calibrateThroughOverlay(gray, regions);
}
