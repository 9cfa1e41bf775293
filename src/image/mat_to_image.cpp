#include "image/image_ops.h"

#include <QDebug>

#include <opencv2/imgproc.hpp>

#include <cstring>

namespace {

QImage wrapPixels(const cv::Mat& mat, QImage::Format format) {
    return QImage(mat.data, mat.cols, mat.rows, static_cast<int>(mat.step[0]), format);
}

QImage grayToIndexed(const cv::Mat& mat) {
    // An empty matrix gives a null picture; setting a colour table on it
    // would only make Qt warn.
    if (mat.empty()) {
        return QImage();
    }
    QImage image(mat.cols, mat.rows, QImage::Format_Indexed8);
    if (image.isNull()) {
        return image;
    }
    image.setColorCount(256);
    for (int i = 0; i < 256; ++i) {
        image.setColor(i, qRgb(i, i, i));
    }
    for (int r = 0; r < mat.rows; ++r) {
        std::memcpy(image.scanLine(r), mat.ptr(r), static_cast<size_t>(mat.cols));
    }
    return image;
}

// Converts an 8-bit matrix with OpenCV's vectorised code straight into a new
// RGB888 picture's own buffer: the three-channel path gives the picture that
// wrapping the pixels and calling rgbSwapped() gives, whose per-pixel loop
// costs more than the rest of a run.
QImage convertToRgb888(const cv::Mat& mat, cv::ColorConversionCodes code) {
    if (mat.empty()) {
        return QImage();
    }
    QImage image(mat.cols, mat.rows, QImage::Format_RGB888);
    cv::Mat target = pixelsOf(image);
    if (target.empty()) {
        return image;
    }
    const uchar* const buffer = target.data;
    cv::cvtColor(mat, target, code);
    if (target.data != buffer) {
        // OpenCV chose a buffer of its own; the picture was not written.
        target.copyTo(pixelsOf(image));
    }
    return image;
}

}  // namespace

QImage matToImage(const cv::Mat& mat) {
    switch (mat.type()) {
    case CV_8UC1:
        return grayToIndexed(mat);
    case CV_8UC3:
        return convertToRgb888(mat, cv::COLOR_BGR2RGB);
    case CV_8UC4:
        qDebug("CV_8UC4");
        // ARGB32 lies in memory as blue, green, red, alpha on the little-endian
        // target: the bytes are taken over as they are.
        return mat.empty() ? QImage() : wrapPixels(mat, QImage::Format_ARGB32).copy(QRect());
    default:
        qDebug("ERROR: Mat could not be converted to QImage.");
        return QImage();
    }
}

QImage grayToRgb888(const cv::Mat& gray) {
    // GRAY2RGB and GRAY2BGR write the same bytes: the grey value three times.
    return gray.type() == CV_8UC1 ? convertToRgb888(gray, cv::COLOR_GRAY2RGB) : QImage();
}

cv::Mat pixelsOf(QImage& picture) {
    int type = -1;
    switch (picture.format()) {
    case QImage::Format_RGB888: type = CV_8UC3; break;
    case QImage::Format_ARGB32: type = CV_8UC4; break;
    default: return cv::Mat();
    }
    if (picture.isNull()) {
        return cv::Mat();
    }
    return cv::Mat(picture.height(), picture.width(), type, picture.bits(), static_cast<size_t>(picture.bytesPerLine()));
}
