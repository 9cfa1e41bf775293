#include "common/measure/frame_measure.h"

#include "common/measure/measure_report.h"
#include "common/measure/refined_overlay.h"
#include "common/output/output_files.h"

#include <QImage>

#include <cmath>

namespace calicenter {

bool proposeMark(const cv::Mat& frame, RoiInput& roi, Measured& measured) {
    measured.found = true;
    measured.proposals = measure::findCircles(frame);
    if (measured.proposals.empty()) {
        measured.refined.reason = "no circle found in the frame";
        return false;
    }
    const measure::CircleProposal& best = measured.proposals.front();
    measured.mark = best.circle;
    measured.refined = best.refined;
    const measure::CircleMeasurement& m = best.refined;
    roi = circleRecord(static_cast<float>(m.x), static_cast<float>(m.y), static_cast<float>(m.radius));
    return true;
}

void refineMark(const cv::Mat& frame, const RoiInput& roi, Measured& measured, const measure::RefineOptions& options) {
    const ShapeEntry* circle = usableCircle(roi);
    if (circle == nullptr) {
        measured.refined.reason = noUsableCircleReason(roi).toStdString();
        return;
    }
    // The module takes the radius's magnitude (a circle of radius -80 is
    // its circle of radius 80): measure that circle, and speak of it.
    measured.mark = {circle->values[0], circle->values[1], std::fabs(circle->values[2])};
    measure::RefineOptions refineOptions = options;
    refineOptions.outline = measured.options.outline;
    measured.refined = measure::refineCircle(frame, measured.mark, refineOptions);
    measured.lens = options.lens;
}

JsonMembers measuredJson(const Measured& measured) {
    JsonMembers members;
    if (measured.found) {
        members.push_back({QStringLiteral("found"), jsonValue(foundJson(measured.proposals))});
    }
    if (measured.requested) {
        if (measured.refined.found) {
            members.push_back({QStringLiteral("refined"), jsonValue(refinedJson(measured.refined))});
        } else {
            members.push_back({QStringLiteral("refineError"),
                               jsonValue(QString::fromStdString(measured.refined.reason))});
            members.push_back({QStringLiteral("refined"), QByteArrayLiteral("null")});
        }
    }
    return members;
}

QString writeRefinedOverlay(const cv::Mat& frame, const Measured& measured, const QString& path) {
    const cv::Mat drawn = drawRefinedOverlay(frame, measured.mark, measured.refined,
                                            measured.lens ? &*measured.lens : nullptr);
    const QImage picture(drawn.data, drawn.cols, drawn.rows, static_cast<int>(drawn.step), QImage::Format_BGR888);
    QString reason;
    writePicture(picture, path, reason);
    return reason;
}

}  // namespace calicenter
