// Drives the algorithm object through the host's interfaces with frames and
// region records made of the fuzzer's bytes, including hosts that break the
// contract. An OpenCV exception is what the contract lets pass to the host.

#include "calibration/alg_eg.h"
#include "calicenter/metatypes.h"
#include "fuzz_input.h"
#include "host_services.h"

#include <QImage>
#include <QPointF>


namespace {

QList<QList<ShapeEntry>> anyRegions(FuzzedDataProvider& in) {
    QList<QList<ShapeEntry>> regions;
    const int count = in.ConsumeIntegralInRange(0, 6);
    for (int r = 0; r < count; ++r) {
        QList<ShapeEntry> region;
        const int entries = in.ConsumeIntegralInRange(0, 3);
        for (int e = 0; e < entries; ++e) {
            ShapeEntry shape{in.ConsumeProbability<float>() < 0.7f ? kCircleKind : in.ConsumeIntegral<int32_t>(), {}};
            const int values = in.ConsumeIntegralInRange(0, 5);
            for (int v = 0; v < values; ++v) {
                shape.values.append(fuzz::anyFloat(in));
            }
            region.append(shape);
        }
        regions.append(region);
    }
    return regions;
}

// Mostly the frame's own plane size, which passes the size check; else
// another plane, the frame's own shape of more dimensions, or any such shape.
cv::Mat anyRoiMat(FuzzedDataProvider& in, const cv::Mat& frame) {
    switch (in.ConsumeIntegralInRange(0, 9)) {
    case 0:
        return cv::Mat(in.ConsumeIntegralInRange(0, fuzz::kMaxSide), in.ConsumeIntegralInRange(0, fuzz::kMaxSide),
                       CV_8UC1);
    case 1:
        return frame.dims > 0 ? cv::Mat(frame.dims, frame.size.p, CV_8UC1) : cv::Mat();
    case 2:
        return fuzz::anyNDimensional(in, CV_8UC1);
    default:
        // A frame of more dimensions offers its first two sizes, the plane
        // OpenCV's colour conversion makes of it.
        return frame.dims >= 2 ? cv::Mat(frame.size[0], frame.size[1], CV_8UC1) : cv::Mat();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int misbehaviour = in.ConsumeIntegralInRange(0, 15);
    HB_DETECTOR_ROI_DATA record;
    record.regions = anyRegions(in);
    host::FrameSource frames;
    frames.record.frameImage = fuzz::anyMatrix(in);
    record.roiMat = anyRoiMat(in, frames.record.frameImage);

    host::CallLog calls;
    host::ValueStore store(&calls);
    if (misbehaviour == 2) {
        store.values.insert(QStringLiteral("ROI"), QVariant(in.ConsumeIntegral<int>()));
    } else if (misbehaviour != 3) {
        store.values.insert(QStringLiteral("ROI"), QVariant::fromValue(record));
    }
    frames.nullFromCall = misbehaviour == 4 ? 2 : misbehaviour == 5 ? 3 : 0;
    IFrameSource* frameSource = misbehaviour == 1 ? nullptr : &frames;
    IValueStore* valueStore = misbehaviour == 0 ? nullptr : &store;

    algEg algo;
    bool ok = false;
    try {
        ok = algo.run(frameSource, valueStore);
    } catch (const cv::Exception&) {
        return 0;
    }
    // All three outputs or none.
    const int published = static_cast<int>(calls.filter(QStringLiteral("setValue")).size());
    fuzz::require(published == (ok ? 3 : 0));
    if (ok) {
        const cv::Mat& frame = frames.record.frameImage;
        // Only planes of one size pass the size check.
        fuzz::require(frame.dims == 2 && record.roiMat.dims == 2);
        fuzz::require(frame.rows == record.roiMat.rows && frame.cols == record.roiMat.cols);
        const QImage image = store.values.value(QStringLiteral("image")).value<QImage>();
        fuzz::require(image.isNull() || image.size() == QSize(frame.cols, frame.rows));
        const cv::Mat templ = store.values.value(QStringLiteral("centerRoi")).value<cv::Mat>();
        fuzz::require(templ.empty() || (templ.cols == templ.rows && templ.cols <= frame.cols && templ.rows <= frame.rows));
        fuzz::require(store.values.value(QStringLiteral("center")).userType() == QMetaType::QPointF);
    }
    return 0;
}
