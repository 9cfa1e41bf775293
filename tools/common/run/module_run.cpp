/*
 * Runs an algorithm object once with a registry, a frame source and a store that live only for the
 * call. The region record goes into the store before the run, and the results are read from the
 * same store afterwards.
 */
#include "common/run/module_run.h"

#include "host_services.h"

namespace calicenter {

namespace {

// Line breaks and runs of spaces become single spaces, so a multi-line exception text fits one
// line.
QString oneLine(const char* what) { return QString::fromLocal8Bit(what).simplified(); }

// What the store holds after a run that answered true.
RunOutputs collectOutputs(bool ok, const host::ValueStore& store) {
    RunOutputs outputs;
    outputs.ok = ok;
    if (ok) {
        outputs.center = store.values.value(QStringLiteral("center")).toPointF();
        outputs.picture = store.values.value(QStringLiteral("image")).value<QImage>();
        outputs.templ = store.values.value(QStringLiteral("centerRoi")).value<cv::Mat>();
    }
    return outputs;
}

}  // namespace

bool runModule(IAlgo& algo, const cv::Mat& frame, const RoiInput& roi, bool echoLog, RunOutputs& outputs,
               std::vector<LogEntry>& log, QString& error) {
    host::ParamRegistry registry;
    host::FrameSource frames;
    host::ValueStore store;
    frames.record.frameImage = frame;
    try {
        store.values.insert(QStringLiteral("ROI"), QVariant::fromValue(makeRecord(roi, frame)));
    } catch (const cv::Exception& e) {
        error = QStringLiteral("cannot build the region record: ") + oneLine(e.err.c_str());
        return false;
    }
    // As a host does, catch whatever the module lets through.
    try {
        algo.declareParams(nullptr, &registry);
        // Made after declareParams, so this collector holds only what is logged from here on.
        LogCollector collector(echoLog);
        const bool ok = algo.run(&frames, &store);
        log = collector.entries();
        outputs = collectOutputs(ok, store);
        // True means the run came to its end; the module's own answer is outputs.ok.
        return true;
    } catch (const cv::Exception& e) {
        // cv::Exception derives from std::exception, so it must be caught first to get its own
        // wording.
        error = QStringLiteral("the module raised an OpenCV exception: ") + oneLine(e.err.c_str());
    } catch (const std::exception& e) {
        error = QStringLiteral("the module raised an exception: ") + oneLine(e.what());
    } catch (...) {
        error = QStringLiteral("the module raised an exception that is not a std::exception");
    }
    return false;
}

}  // namespace calicenter
