/*
 * Writes a QImage or a cv::Mat to disk, picking the format by the path's extension. Both writers
 * run their checks first, encode the whole image in memory and only then hand the bytes to
 * commitBytes, so a failed check or encoding leaves an existing file at that path untouched. On
 * failure they return false with a message in error. The matrix writer also checks the pixel depth
 * before it encodes.
 */
#include "output_files.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>

#include <opencv2/imgcodecs.hpp>

#include <vector>

namespace {

// QSaveFile writes beside the target and renames on commit.
bool commitBytes(const QByteArray& bytes, const QString& path, QString& error) {
    QSaveFile file(path);
    // The chain stops at the first failure, so commit runs only after the full byte count was
    // accepted; without a commit QSaveFile drops its temporary file and the old target stays.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

// OpenCV's encoders convert depths they cannot hold without a word; these
// are the depths each format keeps as they are.
bool formatHoldsDepth(const QString& suffix, int depth) {
    if (depth == CV_8U) {
        return suffix != QLatin1String("exr") && suffix != QLatin1String("hdr") && suffix != QLatin1String("pic");
    }
    if (depth == CV_16U) {
        return QStringList{"png", "tif", "tiff", "pgm", "ppm", "pnm", "pxm", "jp2"}.contains(suffix);
    }
    if (depth == CV_32F) {
        return QStringList{"tif", "tiff", "exr", "hdr", "pic", "pfm"}.contains(suffix);
    }
    // The depths not handled above, such as 16S and 64F, pass for TIFF alone.
    return QStringList{"tif", "tiff"}.contains(suffix);
}

const char* depthName(int depth) {
    // The order follows OpenCV's depth codes, so CV_32F, which is 5, picks "32F"; the mask keeps
    // the index within the eight names.
    static const char* const names[] = {"8U", "8S", "16U", "16S", "32S", "32F", "64F", "16F"};
    return names[depth & 7];
}

}  // namespace

bool writePicture(const QImage& picture, const QString& path, QString& error) {
    if (picture.isNull()) {
        error = QStringLiteral("overlay not written to %1: the module gave no picture").arg(path);
        return false;
    }
    // Lower case lets "A.PNG" match the "png" in Qt's list.
    const QByteArray suffix = QFileInfo(path).suffix().toLower().toLatin1();
    if (!QImageWriter::supportedImageFormats().contains(suffix)) {
        error = QStringLiteral("overlay not written to %1: no writer for the extension '%2'")
                    .arg(path, QString::fromLatin1(suffix));
        return false;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, suffix);
    if (!writer.write(picture)) {
        error = QStringLiteral("overlay not written to %1: %2").arg(path, writer.errorString());
        return false;
    }
    return commitBytes(bytes, path, error);
}

bool writeMatrix(const cv::Mat& matrix, const QString& path, QString& error) {
    if (matrix.empty()) {
        error = QStringLiteral("template not written to %1: the template is empty").arg(path);
        return false;
    }
    const QString suffix = QFileInfo(path).suffix().toLower();
    const std::string extension = "." + suffix.toStdString();
    if (suffix.isEmpty() || !cv::haveImageWriter(extension)) {
        error = QStringLiteral("template not written to %1: no writer for the extension '%2'").arg(path, suffix);
        return false;
    }
    // A 32F template bound for .png stops here; imencode would store it as 8-bit and still report
    // success.
    if (!formatHoldsDepth(suffix, matrix.depth())) {
        error = QStringLiteral("template not written to %1: .%2 cannot hold %3 pixels")
                    .arg(path, suffix, QLatin1String(depthName(matrix.depth())));
        return false;
    }
    std::vector<uchar> encoded;
    try {
        // Failure comes in two ways, a false return or a cv::Exception, and both have to end as a
        // message in error.
        if (!cv::imencode(extension, matrix, encoded)) {
            error = QStringLiteral("template not written to %1: the encoder refused it").arg(path);
            return false;
        }
    } catch (const cv::Exception& e) {
        error = QStringLiteral("template not written to %1: %2").arg(path, QString::fromStdString(e.err));
        return false;
    }
    return commitBytes(QByteArray(reinterpret_cast<const char*>(encoded.data()), static_cast<int>(encoded.size())),
                       path, error);
}
