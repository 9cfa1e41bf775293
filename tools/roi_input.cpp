/*
 * Turns a region of interest, given as "X,Y,R" text or as JSON, into a RoiInput, and joins that
 * with a frame into the record for the module. Both parsers stop at the first bad value, return
 * nullopt and leave a message in error saying what was wrong. A size can come from the JSON form
 * alone; without one makeRecord falls back to the frame's size.
 */
#include "roi_input.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cmath>
#include <limits>

std::optional<RoiInput> parseCircle(const QString& text, QString& error) {
    // Splitting keeps empty parts, so "10,20," also yields three parts and is refused below, when
    // the empty one fails as a number.
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 3) {
        error = QStringLiteral("--circle needs three numbers X,Y,R, got '%1'").arg(text);
        return std::nullopt;
    }
    QList<float> values;
    for (const QString& part : parts) {
        bool ok = false;
        const float value = part.trimmed().toFloat(&ok);
        if (!ok) {
            error = QStringLiteral("--circle: '%1' is not a number").arg(part);
            return std::nullopt;
        }
        values.append(value);
    }
    RoiInput input;
    input.regions = {{ShapeEntry{kCircleKind, values}}};
    return input;
}

namespace {

// Names the place of a wrongly shaped value, as regions[1][0].values[2].
bool shapeError(QString& error, const QString& where, const char* what) {
    error = QStringLiteral("%1 %2").arg(where, QLatin1String(what));
    return false;
}

// Numbers are appended to shape.values, so the caller must pass a fresh entry. On failure the
// entry may hold some of the numbers and has to be dropped, as parseRoiJson does. An empty values
// array is accepted.
bool readShape(const QJsonValue& value, const QString& where, ShapeEntry& shape, QString& error) {
    if (!value.isObject()) {
        return shapeError(error, where, "is not an object");
    }
    const QJsonObject object = value.toObject();
    const QJsonValue kind = object.value(QStringLiteral("kind"));
    const double kindNumber = kind.toDouble(std::numeric_limits<double>::quiet_NaN());
    // This has to precede the cast, since converting an out-of-range double to an integer is
    // undefined. 1.0 passes and 1.5 does not; the bound is symmetric, so 2147483647 passes while
    // -2147483648 is refused.
    if (!kind.isDouble() || std::trunc(kindNumber) != kindNumber ||
        std::fabs(kindNumber) > std::numeric_limits<std::int32_t>::max()) {
        return shapeError(error, where + QStringLiteral(".kind"), "is not a 32-bit integer");
    }
    const QJsonValue values = object.value(QStringLiteral("values"));
    if (!values.isArray()) {
        return shapeError(error, where + QStringLiteral(".values"), "is not an array");
    }
    shape.kind = static_cast<std::int32_t>(kindNumber);
    const QJsonArray numbers = values.toArray();
    for (int i = 0; i < numbers.size(); ++i) {
        if (!numbers.at(i).isDouble()) {
            return shapeError(error, where + QStringLiteral(".values[%1]").arg(i), "is not a number");
        }
        shape.values.append(static_cast<float>(numbers.at(i).toDouble()));
    }
    return true;
}

// The size is assigned only once both sides have passed: [640, 480] gives 640 by 480, while [640,
// 480.5] fails at roiSize[1]. Zero is allowed.
bool readSize(const QJsonValue& value, cv::Size& size, QString& error) {
    const QJsonArray sides = value.toArray();
    if (!value.isArray() || sides.size() != 2) {
        return shapeError(error, QStringLiteral("roiSize"), "is not [width, height]");
    }
    int side[2];
    for (int i = 0; i < 2; ++i) {
        const double number = sides.at(i).toDouble(-1.0);
        if (!sides.at(i).isDouble() || std::trunc(number) != number || number < 0 || number > kMaxRoiSide) {
            return shapeError(error, QStringLiteral("roiSize[%1]").arg(i), "is not a whole number from 0 to 65535");
        }
        side[i] = static_cast<int>(number);
    }
    size = cv::Size(side[0], side[1]);
    return true;
}

}  // namespace

std::optional<RoiInput> parseRoiJson(const QByteArray& json, QString& error) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (document.isNull()) {
        error = QStringLiteral("malformed JSON at offset %1: %2").arg(parseError.offset).arg(parseError.errorString());
        return std::nullopt;
    }
    if (!document.isObject()) {
        error = QStringLiteral("the top level is not an object");
        return std::nullopt;
    }
    const QJsonObject root = document.object();
    const QJsonValue regions = root.value(QStringLiteral("regions"));
    // A missing key gives an undefined value, which fails this same test; an empty array passes
    // and leaves the input without regions.
    if (!regions.isArray()) {
        error = QStringLiteral("regions is missing or not an array");
        return std::nullopt;
    }
    RoiInput input;
    const QJsonArray regionArray = regions.toArray();
    for (int r = 0; r < regionArray.size(); ++r) {
        const QString where = QStringLiteral("regions[%1]").arg(r);
        if (!regionArray.at(r).isArray()) {
            shapeError(error, where, "is not an array");
            return std::nullopt;
        }
        QList<ShapeEntry> region;
        const QJsonArray shapes = regionArray.at(r).toArray();
        for (int s = 0; s < shapes.size(); ++s) {
            ShapeEntry shape{0, {}};
            if (!readShape(shapes.at(s), where + QStringLiteral("[%1]").arg(s), shape, error)) {
                return std::nullopt;
            }
            region.append(shape);
        }
        input.regions.append(region);
    }
    // Testing for the key keeps an absent roiSize, which is fine, apart from an explicit null,
    // which readSize refuses.
    if (root.contains(QStringLiteral("roiSize"))) {
        cv::Size size;
        if (!readSize(root.value(QStringLiteral("roiSize")), size, error)) {
            return std::nullopt;
        }
        input.roiSize = size;
    }
    return input;
}

HB_DETECTOR_ROI_DATA makeRecord(const RoiInput& input, const cv::Mat& frame) {
    HB_DETECTOR_ROI_DATA record;
    record.regions = input.regions;
    // The module reads only roiMat's size; the frame itself serves when the
    // sizes agree, and other sizes are left uninitialised.
    const cv::Size size = input.roiSize.value_or(frame.size());
    // Copying a cv::Mat copies only its header, so when the sizes agree roiMat shares the frame's
    // pixels and type, and writing to one changes the other. With a 640x480 frame and a roiSize of
    // 320x240, a separate one-channel 8-bit matrix is made instead.
    record.roiMat = size == frame.size() ? frame : cv::Mat(size, CV_8UC1);
    return record;
}
