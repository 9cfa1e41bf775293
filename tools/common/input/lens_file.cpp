/*
 * Turns a calibration file into a measure::Lens. The bytes are read whole, parsed in memory by
 * cv::FileStorage and checked field by field, and the first problem ends the work. A reading
 * failure keeps readInputFile's message, while parsing and content problems get the option's name
 * and the path added at the end.
 */
#include "common/input/lens_file.h"

#include "common/input/frame_reader.h"

#include <opencv2/core/persistence.hpp>

namespace calicenter {

namespace {

// The calibration's own words for what is wrong, without the file's name.
QString calibrationProblem(const cv::FileStorage& storage, measure::Lens& lens) {
    const cv::FileNode camera = storage["camera_matrix"];
    const cv::FileNode distortion = storage["distortion_coefficients"];
    if (camera.empty() || distortion.empty()) {
        return QStringLiteral("not a lens calibration: it needs camera_matrix and distortion_coefficients");
    }
    cv::Mat k, d;
    camera >> k;
    distortion >> d;
    if (k.rows != 3 || k.cols != 3 || k.channels() != 1) {
        return QStringLiteral("camera_matrix is not a 3 x 3 matrix");
    }
    if (d.empty() || d.channels() != 1 || (d.rows != 1 && d.cols != 1)) {
        return QStringLiteral("distortion_coefficients is not a row or column of numbers");
    }
    // Matrices may be stored as float or integers; ptr<double>() below is valid only after this
    // conversion.
    k.convertTo(k, CV_64F);
    d.convertTo(d, CV_64F);
    lens.cameraMatrix = cv::Matx33d(k.ptr<double>());
    // Both 1 x 5 and 5 x 1 lie in one continuous block, so either gives five consecutive doubles.
    lens.distortion.assign(d.ptr<double>(), d.ptr<double>() + d.total());
    const cv::FileNode width = storage["image_width"], height = storage["image_height"];
    // Having neither size is accepted and leaves imageSize untouched.
    if (width.empty() != height.empty()) {
        return QStringLiteral("it gives one of image_width and image_height without the other");
    }
    if (!width.empty()) {
        if (!width.isInt() || !height.isInt() || int(width) <= 0 || int(height) <= 0) {
            return QStringLiteral("image_width and image_height are not positive whole numbers");
        }
        lens.imageSize = cv::Size(int(width), int(height));
    }
    return QString::fromStdString(measure::lensProblem(lens));
}

}  // namespace

std::optional<measure::Lens> readLensFile(const QString& path, QString& error) {
    QByteArray bytes;
    if (!readInputFile(path, bytes, error)) {
        return std::nullopt;
    }
    measure::Lens lens;
    QString problem;
    try {
        // With MEMORY the first argument is the text itself, not a file name.
        cv::FileStorage storage(bytes.toStdString(), cv::FileStorage::READ | cv::FileStorage::MEMORY);
        problem = storage.isOpened() && storage.root().isMap()
                      ? calibrationProblem(storage, lens)
                      : QStringLiteral("not an OpenCV calibration file (YAML or XML)");
    } catch (const cv::Exception&) {
        // FileStorage's parsers throw on malformed text; its message is many lines of OpenCV's own.
        problem = QStringLiteral("not an OpenCV calibration file (YAML or XML): it does not parse");
    }
    // The lens may be partly filled when a problem is found, so it is dropped here.
    if (!problem.isEmpty()) {
        error = QStringLiteral("--lens %1: %2").arg(path, problem);
        return std::nullopt;
    }
    return lens;
}

}  // namespace calicenter
