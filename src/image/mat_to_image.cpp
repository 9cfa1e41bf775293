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

// The same picture as wrapping the pixels and calling rgbSwapped(), whose
// per-pixel loop costs more than the rest of a run: OpenCV's vectorised swap
// writes straight into the new picture's own buffer.
QImage bgrToRgb888(const cv::Mat& mat) {
    if (mat.empty()) {
        return QImage();
    }
    QImage image(mat.cols, mat.rows, QImage::Format_RGB888);
    if (image.isNull()) {
        return image;
    }
    cv::Mat target(mat.rows, mat.cols, CV_8UC3, image.bits(), static_cast<size_t>(image.bytesPerLine()));
    const uchar* const buffer = target.data;
    cv::cvtColor(mat, target, cv::COLOR_BGR2RGB);
    if (target.data != buffer) {
        // OpenCV chose a buffer of its own; the picture was not written.
        return wrapPixels(mat, QImage::Format_RGB888).rgbSwapped();
    }
    return image;
}

}  // namespace

QImage matToImage(const cv::Mat& mat) {
    switch (mat.type()) {
    case CV_8UC1:
        return grayToIndexed(mat);
    case CV_8UC3:
        return bgrToRgb888(mat);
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
