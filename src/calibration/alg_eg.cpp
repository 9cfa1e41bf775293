#include "calibration/alg_eg.h"

#include "calibration/calibrate.h"
#include "calibration/log_lines.h"
#include "vocabulary/param_info.h"
#include "vocabulary/value_type_ids.h"

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QtGlobal>

namespace {

ModuleParamInfo describe(const char* name, ParamType type, QVariant defaultValue, QString label) {
    return ModuleParamInfo(QString::fromLatin1(name), static_cast<int>(type), std::move(defaultValue),
                           std::move(label), -1, -1, -1, false, false, true, QMap<QString, QVariant>());
}

// A missing store behaves as one that holds no "ROI".
HB_DETECTOR_ROI_DATA readRoi(IValueStore* valueStore) {
    if (valueStore == nullptr) {
        return HB_DETECTOR_ROI_DATA();
    }
    return valueStore->getValue(QStringLiteral("ROI"), ParamType::ROI).value<HB_DETECTOR_ROI_DATA>();
}

const cv::Mat* frameImage(IFrameSource& frameSource) {
    const FrameRecord* record = frameSource.currentFrame();
    return record != nullptr ? &record->frameImage : nullptr;
}

// The host sees the calls it expects: the first answer unused, the second
// tested for emptiness, the third the frame the run reads. Its contract is a
// record on every call; a missing source or record is taken for an empty frame.
const cv::Mat* currentFrameImage(IFrameSource* frameSource) {
    if (frameSource == nullptr) {
        return nullptr;
    }
    frameSource->currentFrame();
    const cv::Mat* probe = frameImage(*frameSource);
    if (probe == nullptr || probe->empty()) {
        return nullptr;
    }
    return frameImage(*frameSource);
}

}  // namespace

bool algEg::declareParams(void* /*ignored*/, IParamRegistry* registry) {
    if (registry == nullptr) {
        return false;
    }
    ModuleParamInfo roi = describe("ROI", ParamType::ROI, QVariant(), QObject::tr("圆心模板", nullptr, -1));
    registry->addInput(roi, true);
    // The outputs offer integer zeros, not values of their own types, and an
    // empty but non-null label.
    ModuleParamInfo center = describe("center", ParamType::POINTF, QVariant(0), QStringLiteral(""));
    registry->addOutput(center, true);
    ModuleParamInfo image = describe("image", ParamType::IMAGE, QVariant(0), QStringLiteral(""));
    registry->addOutput(image, true);
    ModuleParamInfo centerRoi = describe("centerRoi", ParamType::MAT, QVariant(0), QStringLiteral(""));
    registry->addOutput(centerRoi, true);
    return true;
}

bool algEg::run(IFrameSource* frameSource, IValueStore* valueStore) {
    qDebug("%s", calicenter::log_lines::kStart);
    // A host whose record or matrix type differs from ours cannot hand us a
    // record we could read; reading it would register our type and abort.
    if (!valueTypesMatchHost()) {
        qWarning("%s", calicenter::log_lines::kSizeMismatch);
        return false;
    }
    const HB_DETECTOR_ROI_DATA roi = readRoi(valueStore);
    const cv::Mat* image = currentFrameImage(frameSource);
    const cv::Mat noFrame;
    const std::optional<Calibration> outcome =
        calibrate(image != nullptr ? *image : noFrame, roi.regions, planeSize(roi.roiMat));
    if (!outcome) {
        return false;
    }
    // Every value exists before the first is published, so a failure while
    // making one leaves the store as it was.
    const QVariant center = QVariant::fromValue(QPointF(outcome->center.x, outcome->center.y));
    const QVariant picture(outcome->picture);
    const QVariant centerRoi = QVariant::fromValue(outcome->templ);
    // A store without "ROI" never gets here: its empty roiMat fails the size check.
    valueStore->setValue(QStringLiteral("center"), center);
    valueStore->setValue(QStringLiteral("image"), picture);
    valueStore->setValue(QStringLiteral("centerRoi"), centerRoi);
    qDebug("%s", calicenter::log_lines::kFinish);
    return true;
}
