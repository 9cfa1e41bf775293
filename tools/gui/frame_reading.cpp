/*
 * Decodes an image file with its own depth and channels, and reports a missing file, a decoding
 * exception or an empty result as a message in error.
 */
#include "frame_reading.h"

#include <QFile>
#include <QFileInfo>

#include <opencv2/imgcodecs.hpp>

cv::Mat readFrame(const QString& path, QString& error) {
    if (!QFileInfo(path).isFile()) {
        error = QStringLiteral("cannot read image %1: no such file").arg(path);
        return {};
    }
    cv::Mat image;
    try {
        image = cv::imread(QFile::encodeName(path).toStdString(), cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception&) {
        // Leads to the same message below as a file that decodes to nothing.
        image.release();
    }
    if (image.empty()) {
        error = QStringLiteral("cannot read image %1: not an image OpenCV can read").arg(path);
    }
    return image;
}
