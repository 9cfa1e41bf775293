#include "calibration/alg_eg.h"

#include "calibration/center_finder.h"
#include "image/image_ops.h"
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
// tested for emptiness, the third converted. Its contract is a record on
// every call; a missing source or record is taken for an empty frame.
cv::Mat grayFrame(IFrameSource* frameSource) {
    cv::Mat gray;
    if (frameSource == nullptr) {
        return gray;
    }
    frameSource->currentFrame();
    const cv::Mat* probe = frameImage(*frameSource);
    if (probe == nullptr || probe->empty()) {
        return gray;
    }
    if (const cv::Mat* image = frameImage(*frameSource)) {
        convertColorMode(*image, gray, Gray, cv::Scalar::all(0));
    }
    return gray;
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
    qDebug("start cali center");
    // A host whose record or matrix type differs from ours cannot hand us a
    // record we could read; reading it would register our type and abort.
    if (!valueTypesMatchHost()) {
        qWarning("img size not compare");
        return false;
    }
    CenterFinder finder;
    const HB_DETECTOR_ROI_DATA roi = readRoi(valueStore);
    CenterResult result;
    const cv::Mat gray = grayFrame(frameSource);
    if (gray.empty()) {
        qWarning("cali center, gray is empty");
        return false;
    }
    if (gray.cols != roi.roiMat.cols || gray.rows != roi.roiMat.rows) {
        qWarning("img size not compare");
        return false;
    }
    cv::Mat overlay;
    convertColorMode(gray, overlay, Color, cv::Scalar::all(0));
    if (!finder.locate(gray, roi.regions, result, overlay)) {
        return false;
    }
    // A store without "ROI" never gets here: its empty roiMat fails the size check.
    valueStore->setValue(QStringLiteral("center"),
                         QVariant::fromValue(QPointF(result.center.x, result.center.y)));
    valueStore->setValue(QStringLiteral("image"), QVariant(matToImage(overlay)));
    valueStore->setValue(QStringLiteral("centerRoi"), QVariant::fromValue(result.templ));
    qDebug("finish cali center");
    return true;
}
