#include "common/input/frame_reader.h"

#include "common/console/standard_error.h"

#include <QFile>
#include <QFileInfo>

#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <system_error>

namespace calicenter {

namespace {

// The system's words for what it met, in the lower case of the lines they end.
QString systemCause(const std::error_code& error) {
    QString cause = QString::fromLocal8Bit(error.message().c_str());
    if (!cause.isEmpty()) {
        cause[0] = cause[0].toLower();
    }
    return cause;
}

// The cause, or nothing when the whole file was read.
QString readWholeFile(const QString& path, QByteArray& bytes) {
    const QString problem = unreadableFileReason(path);
    if (!problem.isEmpty()) {
        return problem;
    }
    const QFileInfo info(path);
    // A QByteArray holds less than 2 GiB.
    if (info.size() >= std::numeric_limits<int>::max()) {
        return QStringLiteral("it is larger than the 2 GiB a file may have here");
    }
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        bytes = file.readAll();
        if (file.error() == QFileDevice::NoError) {
            return QString();
        }
    }
    return file.errorString();
}

// The format a file's first bytes announce, among those OpenCV decodes, so
// that a damaged file of a known format is not called "not an image".
QString announcedFormat(const QByteArray& bytes) {
    struct Signature {
        const char* name;
        QByteArray start;
    };
    static const Signature signatures[] = {
        {"PNG", QByteArray("\x89PNG\r\n\x1a\n", 8)},
        {"JPEG", QByteArray("\xff\xd8\xff", 3)},
        {"TIFF", QByteArray("II*\0", 4)},
        {"TIFF", QByteArray("MM\0*", 4)},
        {"BMP", QByteArray("BM")},
        {"OpenEXR", QByteArray("\x76\x2f\x31\x01", 4)},
        {"Radiance HDR", QByteArray("#?RADIANCE")},
        {"Radiance HDR", QByteArray("#?RGBE")},
        {"JPEG 2000", QByteArray("\0\0\0\x0cjP  ", 8)},
        {"Sun raster", QByteArray("\x59\xa6\x6a\x95", 4)},
    };
    for (const Signature& s : signatures) {
        if (bytes.startsWith(s.start)) {
            return QLatin1String(s.name);
        }
    }
    if (bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP") {
        return QStringLiteral("WebP");
    }
    if (bytes.size() >= 2 && bytes.at(0) == 'P' && QByteArray("1234567Ff").contains(bytes.at(1))) {
        return QStringLiteral("PNM");
    }
    return QString();
}

// OpenCV decodes a JPEG that stops short without a word, filling the missing
// rows with grey. Scan data cannot hold an end-of-image marker (an 0xff byte
// in it is followed by 0x00 or a restart marker), so a whole image has one
// after the start of its last scan; pictures appended after the end (as
// multi-picture files do) end with their own.
bool jpegEndsBeforeItsImage(const QByteArray& bytes) {
    const int lastScan = bytes.lastIndexOf(QByteArray("\xff\xda", 2));
    return lastScan < 0 || bytes.indexOf(QByteArray("\xff\xd9", 2), lastScan) < 0;
}

// OpenCV refuses images above its limits with a failed assertion that names
// the limit's constant; each constant has an environment variable.
QString limitProblem(const cv::Exception& e) {
    struct Limit {
        const char* constant;
        const char* variable;
        const char* what;
        unsigned long long fallback;
    };
    static const Limit limits[] = {
        {"CV_IO_MAX_IMAGE_PIXELS", "OPENCV_IO_MAX_IMAGE_PIXELS", "pixels", 1ull << 30},
        {"CV_IO_MAX_IMAGE_WIDTH", "OPENCV_IO_MAX_IMAGE_WIDTH", "columns", 1ull << 20},
        {"CV_IO_MAX_IMAGE_HEIGHT", "OPENCV_IO_MAX_IMAGE_HEIGHT", "rows", 1ull << 20},
    };
    for (const Limit& limit : limits) {
        if (e.err.find(limit.constant) == std::string::npos) {
            continue;
        }
        const char* set = std::getenv(limit.variable);
        const QString value = set != nullptr ? QString::fromLocal8Bit(set) : QString::number(limit.fallback);
        return QStringLiteral("it has more %1 than OpenCV reads (%2, from %3); set %3 to raise the limit")
            .arg(QLatin1String(limit.what), value, QLatin1String(limit.variable));
    }
    return QString();
}

// The cause, or nothing when `frame` holds the decoded image.
QString decodeFrame(const QByteArray& bytes, cv::Mat& frame) {
    if (bytes.isEmpty()) {
        return QStringLiteral("the file is empty");
    }
    // A header over the file's bytes: imdecode reads them in place.
    const cv::Mat encoded(1, bytes.size(), CV_8UC1, const_cast<char*>(bytes.constData()));
    try {
        const CodecOutputMuted muted;
        frame = cv::imdecode(encoded, cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception& e) {
        const QString problem = limitProblem(e);
        return problem.isEmpty()
                   ? QStringLiteral("OpenCV could not decode it: %1").arg(QString::fromStdString(e.err).simplified())
                   : problem;
    }
    if (!frame.empty() && announcedFormat(bytes) == QLatin1String("JPEG") && jpegEndsBeforeItsImage(bytes)) {
        frame.release();
        return QStringLiteral("its JPEG data is truncated (it ends before the image's end marker)");
    }
    if (frame.empty()) {
        const QString format = announcedFormat(bytes);
        return format.isEmpty() ? QStringLiteral("not an image OpenCV can read")
                                : QStringLiteral("its %1 data is truncated or damaged").arg(format);
    }
    return QString();
}

}  // namespace

QString unreadableFileReason(const QString& path) {
    std::error_code error;
    const std::filesystem::file_status status =
        std::filesystem::status(std::filesystem::u8path(path.toStdString()), error);
    if (status.type() == std::filesystem::file_type::not_found) {
        return QStringLiteral("no such file");
    }
    // A folder on the way that the user cannot enter, a loop of links.
    if (error) {
        return systemCause(error);
    }
    if (status.type() == std::filesystem::file_type::directory) {
        return QStringLiteral("it is a folder, not a file");
    }
    return QString();
}

bool readInputFile(const QString& path, QByteArray& bytes, QString& error) {
    const QString problem = readWholeFile(path, bytes);
    if (!problem.isEmpty()) {
        error = QStringLiteral("cannot read %1: %2").arg(path, problem);
    }
    return problem.isEmpty();
}

bool readFrame(const QString& path, cv::Mat& frame, QString& error) {
    QByteArray bytes;
    QString problem = readWholeFile(path, bytes);
    if (problem.isEmpty()) {
        problem = decodeFrame(bytes, frame);
    }
    if (!problem.isEmpty()) {
        frame.release();
        error = QStringLiteral("cannot read image %1: %2").arg(path, problem);
        return false;
    }
    return true;
}

}  // namespace calicenter
