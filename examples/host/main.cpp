// A minimal host for the centre calibration module: loads it, lets it declare
// its parameters, runs it once on an image with a marked circle and prints
// what it publishes: the centre, and the sizes of the overlay picture and the
// template.
//   calicenter-example-host IMAGE X Y RADIUS

#include <calicenter/calicenter.h>
#include <calicenter/metatypes.h>

#include <QByteArray>
#include <QImage>
#include <QLibrary>
#include <QMap>
#include <QPointF>

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <vector>

namespace {

// The module's descriptors die when declareParams returns: keep copies.
class Registry final : public IParamRegistry {
public:
    void addInput(ParamInfo& info, bool) override { inputs.push_back(info); }
    void addOutput(ParamInfo& info, bool) override { outputs.push_back(info); }
    std::vector<ParamInfo> inputs;
    std::vector<ParamInfo> outputs;
};

// One frame, the same on every call while the run lasts.
class FrameSource final : public IFrameSource {
public:
    FrameRecord* currentFrame() override { return &record; }
    FrameRecord record{};
};

class ValueStore final : public IValueStore {
public:
    QVariant getValue(QString name, ParamType) override { return values.value(name); }
    void setValue(QString name, QVariant value) override { values.insert(name, value); }
    QMap<QString, QVariant> values;
};

int fail(const char* what, const QString& detail = QString()) {
    std::fprintf(stderr, "calicenter-example-host: %s%s%s\n", what, detail.isEmpty() ? "" : ": ",
                 qPrintable(detail));
    return EXIT_FAILURE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        return fail("usage: calicenter-example-host IMAGE X Y RADIUS");
    }
    const cv::Mat image = cv::imread(argv[1], cv::IMREAD_UNCHANGED);
    if (image.empty()) {
        return fail("cannot read the image", QString::fromLocal8Bit(argv[1]));
    }

    QLibrary library(QStringLiteral(CALICENTER_MODULE));
    const auto newInstance = reinterpret_cast<HbAlgoNewInstanceFn>(library.resolve("HbAlgoNewInstance"));
    if (newInstance == nullptr) {
        return fail("cannot load the module", library.errorString());
    }
    // The host owns the object and frees it by deleting it through IAlgo.
    const std::unique_ptr<IAlgo> algo(newInstance(nullptr));
    if (!algo) {
        return fail("the module made no algorithm object");
    }

    Registry registry;
    algo->declareParams(nullptr, &registry);
    for (const ParamInfo& info : registry.inputs) {
        std::printf("input  %s (type %d)\n", qPrintable(info.name), info.typeCode);
    }
    for (const ParamInfo& info : registry.outputs) {
        std::printf("output %s (type %d)\n", qPrintable(info.name), info.typeCode);
    }

    // The marked circle; roiMat only has to have the frame's size, so it
    // shares the frame's pixels.
    QList<float> circle;
    for (int i = 2; i < 5; ++i) {
        bool isNumber = false;
        circle.append(QByteArray(argv[i]).toFloat(&isNumber));
        if (!isNumber) {
            return fail("not a number", QString::fromLocal8Bit(argv[i]));
        }
    }
    HB_DETECTOR_ROI_DATA roi;
    roi.regions = {{ShapeEntry{kCircleKind, circle}}};
    roi.roiMat = image;

    FrameSource frames;
    frames.record.frameImage = image;
    ValueStore store;
    store.values.insert(QStringLiteral("ROI"), QVariant::fromValue(roi));
    bool ok = false;
    try {
        ok = algo->run(&frames, &store);
    } catch (const std::exception& e) {  // Qt's and OpenCV's exceptions pass through the module
        return fail("the run raised an exception", QString::fromLocal8Bit(e.what()));
    }
    if (!ok) {
        return fail("the run answered false (the module's log says why)");
    }
    const QPointF center = store.values.value(QStringLiteral("center")).toPointF();
    std::printf("center: (%.9g, %.9g)\n", center.x(), center.y());
    // The overlay is a QImage, which is Qt Gui's; a null one for frames of
    // more than 8 bits.
    const QImage picture = store.values.value(QStringLiteral("image")).value<QImage>();
    std::printf("image: %d x %d\n", picture.width(), picture.height());
    // The template is empty when the circle's square leaves the frame.
    const cv::Mat templ = store.values.value(QStringLiteral("centerRoi")).value<cv::Mat>();
    std::printf("centerRoi: %d x %d\n", templ.cols, templ.rows);
    return EXIT_SUCCESS;
}
