/*
 * Builds the region record a module run takes and judges it against a frame. A record starts as
 * X,Y,R text or as JSON, and either parser stops at the first bad value with a one-line error. The
 * resulting RoiInput then goes to recordRefusalReason, which gives a reason not to run, and to
 * circleWarnings, whose remarks leave the values as they are. makeRecord joins regions and frame
 * without checks of its own, so refusals have to be settled before it.
 */
#include "common/input/region_record.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <limits>

namespace calicenter {

namespace {

// Kept as a double so that values are compared before they are narrowed; 3.5e38 fits a double but
// exceeds this limit of about 3.4e38.
constexpr double kLargestFloat = std::numeric_limits<float>::max();

// A value the record can hold as a float: finite and within float's range.
// Values too small for a float become zero, as they would in the record.
// `text` is the value as the user wrote it: "inf" is not finite, while
// "1e400", which parses to infinity too, is a number beyond the range.
bool checkFloat(double value, const QString& name, const QString& text, QString& error) {
    const bool writtenAsNumber = std::any_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
    if (std::isnan(value) || (std::isinf(value) && !writtenAsNumber)) {
        error = QStringLiteral("%1 is not finite (%2)").arg(name, text);
    } else if (std::fabs(value) > kLargestFloat) {
        error = QStringLiteral("%1 %2 is beyond the largest float (%3)").arg(name, text).arg(kLargestFloat);
    } else {
        return true;
    }
    return false;
}

// Returns false so that a bool reader can set the error and leave in one statement.
bool fail(QString& error, const QString& where, const QString& what) {
    error = QStringLiteral("%1 %2").arg(where, what);
    return false;
}

// Refuses a key the record does not have, so that a misspelt one is not
// passed over in silence.
bool onlyKnownKeys(const QJsonObject& object, const QStringList& known, const QString& where, QString& error) {
    // Only extra keys are refused here; a missing one reaches the caller as an undefined value and
    // fails its type check, or is allowed there.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!known.contains(it.key())) {
            error = QStringLiteral("unknown key \"%1\" %2 (known keys: %3)").arg(it.key(), where, known.join(", "));
            return false;
        }
    }
    return true;
}

// Appends to shape.values, so the caller passes an empty shape. The number of values is not
// checked here; usableCircle later asks for at least three.
bool readShape(const QJsonValue& value, const QString& where, ShapeEntry& shape, QString& error) {
    if (!value.isObject()) {
        return fail(error, where, QStringLiteral("is not an object"));
    }
    const QJsonObject object = value.toObject();
    if (!onlyKnownKeys(object, {QStringLiteral("kind"), QStringLiteral("values")}, QStringLiteral("in ") + where,
                       error)) {
        return false;
    }
    const QJsonValue kind = object.value(QStringLiteral("kind"));
    const double kindNumber = kind.toDouble(std::numeric_limits<double>::quiet_NaN());
    // 1.5 fails the truncation test and 3000000000 the range test, so the cast to int32 below
    // loses nothing.
    if (!kind.isDouble() || std::trunc(kindNumber) != kindNumber ||
        std::fabs(kindNumber) > std::numeric_limits<std::int32_t>::max()) {
        return fail(error, where + QStringLiteral(".kind"), QStringLiteral("is not a 32-bit integer"));
    }
    const QJsonValue values = object.value(QStringLiteral("values"));
    if (!values.isArray()) {
        return fail(error, where + QStringLiteral(".values"), QStringLiteral("is not an array"));
    }
    shape.kind = static_cast<std::int32_t>(kindNumber);
    const QJsonArray numbers = values.toArray();
    for (int i = 0; i < numbers.size(); ++i) {
        // Names build up from the outside in, giving for example regions[0][1].values[2] in the
        // message.
        const QString name = where + QStringLiteral(".values[%1]").arg(i);
        if (!numbers.at(i).isDouble()) {
            return fail(error, name, QStringLiteral("is not a number"));
        }
        const double number = numbers.at(i).toDouble();
        // The JSON text of the number is gone by now, so the message shows it formatted anew, with
        // up to six significant digits.
        if (!checkFloat(number, name, QString::number(number), error)) {
            return false;
        }
        shape.values.append(static_cast<float>(number));
    }
    return true;
}

bool readSize(const QJsonValue& value, cv::Size& size, QString& error) {
    const QJsonArray sides = value.toArray();
    if (!value.isArray() || sides.size() != 2) {
        return fail(error, QStringLiteral("roiSize"), QStringLiteral("is not [width, height]"));
    }
    int side[2];
    for (int i = 0; i < 2; ++i) {
        const double number = sides.at(i).toDouble(-1.0);
        // Zero is allowed as a side. The range test must precede the cast, since converting an
        // out-of-range double to int is undefined.
        if (!sides.at(i).isDouble() || std::trunc(number) != number || number < 0 || number > kMaxRoiSide) {
            return fail(error, QStringLiteral("roiSize[%1]").arg(i),
                        QStringLiteral("is not a whole number from 0 to %1").arg(kMaxRoiSide));
        }
        side[i] = static_cast<int>(number);
    }
    // Written only once both sides have passed, so a failure leaves the caller's size alone.
    size = cv::Size(side[0], side[1]);
    return true;
}

}  // namespace

// One region holding one circle, the same nesting parseRoiJson produces. roiSize stays unset, so
// makeRecord falls back to the frame's own size.
RoiInput circleRecord(float x, float y, float radius) {
    RoiInput input;
    input.regions = {{ShapeEntry{kCircleKind, {x, y, radius}}}};
    return input;
}

// "100, 80.5,40" splits into three parts and the space is trimmed; "1,2,3," has an empty fourth
// part and is refused for its count. A zero or negative radius passes, and circleWarnings remarks
// on it later.
std::optional<RoiInput> parseCircle(const QString& text, QString& error) {
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 3) {
        error = QStringLiteral("--circle needs three numbers X,Y,R, got '%1'").arg(text);
        return std::nullopt;
    }
    static const char* const names[] = {"x", "y", "radius"};
    QList<float> values;
    for (int i = 0; i < 3; ++i) {
        const QString part = parts.at(i).trimmed();
        bool ok = false;
        double value = part.toDouble(&ok);
        // toDouble answers infinity for a number beyond double's range and
        // zero for one too small for it; only the latter is refused as text.
        if (!ok && !std::isinf(value)) {
            error = QStringLiteral("--circle: %1 '%2' is not a number").arg(QLatin1String(names[i]), part);
            return std::nullopt;
        }
        if (!checkFloat(value, QStringLiteral("--circle: ") + QLatin1String(names[i]), part, error)) {
            return std::nullopt;
        }
        values.append(static_cast<float>(value));
    }
    return circleRecord(values[0], values[1], values[2]);
}

std::optional<RoiInput> parseRoiJson(const QByteArray& json, QString& error) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (document.isNull()) {
        error = QStringLiteral("malformed JSON at offset %1: %2").arg(parseError.offset).arg(parseError.errorString());
        return std::nullopt;
    }
    // Valid JSON such as [1, 2] parses but has an array at the top, so it needs its own message.
    if (!document.isObject()) {
        error = QStringLiteral("the top level is not an object");
        return std::nullopt;
    }
    const QJsonObject root = document.object();
    if (!onlyKnownKeys(root, {QStringLiteral("regions"), QStringLiteral("roiSize")}, QStringLiteral("at the top level"),
                       error)) {
        return std::nullopt;
    }
    const QJsonValue regions = root.value(QStringLiteral("regions"));
    // An empty array passes; noUsableCircleReason is what reports a record without regions.
    if (!regions.isArray()) {
        error = QStringLiteral("regions is missing or not an array");
        return std::nullopt;
    }
    RoiInput input;
    const QJsonArray regionArray = regions.toArray();
    for (int r = 0; r < regionArray.size(); ++r) {
        const QString where = QStringLiteral("regions[%1]").arg(r);
        if (!regionArray.at(r).isArray()) {
            fail(error, where, QStringLiteral("is not an array"));
            return std::nullopt;
        }
        QList<ShapeEntry> region;
        const QJsonArray shapes = regionArray.at(r).toArray();
        for (int s = 0; s < shapes.size(); ++s) {
            // A new entry for each shape, because readShape appends to the values it is given.
            ShapeEntry shape{0, {}};
            if (!readShape(shapes.at(s), where + QStringLiteral("[%1]").arg(s), shape, error)) {
                return std::nullopt;
            }
            region.append(shape);
        }
        input.regions.append(region);
    }
    // Testing for the key rather than its value separates an absent roiSize, which is fine, from
    // "roiSize": null, which readSize refuses.
    if (root.contains(QStringLiteral("roiSize"))) {
        cv::Size size;
        if (!readSize(root.value(QStringLiteral("roiSize")), size, error)) {
            return std::nullopt;
        }
        input.roiSize = size;
    }
    return input;
}

// Looks only at the first shape of each region, so a region whose circle comes second is passed
// over; values beyond the third are ignored. The pointer refers into input and is good only while
// input lives unchanged.
const ShapeEntry* usableCircle(const RoiInput& input) {
    for (const QList<ShapeEntry>& region : input.regions) {
        if (!region.isEmpty() && region.first().kind == kCircleKind && region.first().values.size() >= 3) {
            return &region.first();
        }
    }
    return nullptr;
}

QString noUsableCircleReason(const RoiInput& input) {
    if (input.regions.isEmpty()) {
        return QStringLiteral("the region record holds no regions, so there is no circle to calibrate on");
    }
    if (usableCircle(input) == nullptr) {
        return QStringLiteral("no region of the record starts with a circle (kind 1) of three values "
                              "(x, y, radius), so there is no circle to calibrate on");
    }
    return QString();
}

// An empty answer means no objection. Size is compared first, so a 640 × 480 record with a 1280 ×
// 720 frame gets the size message even if it also lacks a circle.
QString recordRefusalReason(const RoiInput& input, const cv::Size& frame) {
    if (input.roiSize && *input.roiSize != frame) {
        return QStringLiteral("the record's roiSize is %1 × %2 and the frame is %3 × %4; the module takes only "
                              "frames of roiMat's size")
            .arg(input.roiSize->width)
            .arg(input.roiSize->height)
            .arg(frame.width)
            .arg(frame.height);
    }
    return noUsableCircleReason(input);
}

QStringList circleWarnings(const RoiInput& input, const cv::Size& frame) {
    const ShapeEntry* circle = usableCircle(input);
    if (circle == nullptr) {
        return {};
    }
    const float x = circle->values.at(0);
    const float y = circle->values.at(1);
    const float radius = circle->values.at(2);
    QStringList warnings;
    // Written as a negation so that NaN, for which every comparison is false, is reported as well.
    if (!(radius > 0)) {
        warnings << QStringLiteral("warning: the circle's radius %1 is not positive; the module gets it as given")
                        .arg(radius);
    }
    // The far edges count as inside: in a frame 640 wide, x = 640 gives no warning and 640.5 does.
    if (x < 0 || y < 0 || x > frame.width || y > frame.height) {
        warnings << QStringLiteral("warning: the circle's centre lies outside the %1 × %2 frame")
                        .arg(frame.width)
                        .arg(frame.height);
    }
    return warnings;
}

HB_DETECTOR_ROI_DATA makeRecord(const RoiInput& input, const cv::Mat& frame) {
    HB_DETECTOR_ROI_DATA record;
    record.regions = input.regions;
    // The module reads only roiMat's size; the frame itself serves when the
    // sizes agree, and other sizes are left uninitialised.
    const cv::Size size = input.roiSize.value_or(frame.size());
    // Choosing frame copies a cv::Mat header, not the pixels, so both share one buffer. A record
    // that recordRefusalReason accepted for this frame takes this branch.
    record.roiMat = size == frame.size() ? frame : cv::Mat(size, CV_8UC1);
    return record;
}

}  // namespace calicenter
