// cali-center: a host of our own on the command line. It loads the module as
// a host does, runs it once on one frame and prints what came out as JSON.

#include "cli_options.h"
#include "host_services.h"
#include "module_loader.h"
#include "output_files.h"
#include "roi_input.h"
#include "run_report.h"
#include "sample_scene.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <memory>

namespace {

// Exit status when the module ran and answered false; the JSON report is still printed.
constexpr int kRunFailed = 1;
// Exit status for whatever stops the program before a report: bad options, unreadable input, a
// module that does not load or one that throws.
constexpr int kUsageOrInputError = 2;

// The text is passed as an argument and not as the format, so a percent sign in a path prints as
// it is.
void note(const QString& message) { std::fprintf(stderr, "cali-center: %s\n", qPrintable(message)); }

// Every error is one line on standard error and nothing on standard output.
int fail(const QString& message) {
    // simplified() folds line breaks and runs of blanks into single spaces, which keeps a longer
    // message on its one line.
    note(message.simplified());
    return kUsageOrInputError;
}

struct Frame {
    cv::Mat image;
    RoiInput roi;
};

// The result always holds a frame; it is optional so that main() can choose between this and
// fileFrame() in one expression.
std::optional<Frame> sampleFrame() {
    const SampleScene scene = makeSampleScene();
    Frame frame{scene.frame, {}};
    frame.roi.regions = {{ShapeEntry{kCircleKind, {scene.center.x, scene.center.y, scene.radius}}}};
    return frame;
}

// Checks the image before the region, so when both are bad just the image is reported.
std::optional<Frame> fileFrame(const CliOptions& options, QString& error) {
    if (!QFileInfo(options.imagePath).isFile()) {
        error = QStringLiteral("cannot read image %1: no such file").arg(options.imagePath);
        return std::nullopt;
    }
    Frame frame;
    try {
        // IMREAD_UNCHANGED keeps the file's depth and channels, so a 16-bit image or one with
        // alpha is not reduced to 8-bit colour on loading.
        frame.image = cv::imread(QFile::encodeName(options.imagePath).toStdString(), cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception&) {
        // An exception ends as an empty image, the same sign imread gives for a file it cannot
        // decode, so one check below covers both.
        frame.image.release();
    }
    if (frame.image.empty()) {
        error = QStringLiteral("cannot read image %1: not an image OpenCV can read").arg(options.imagePath);
        return std::nullopt;
    }
    std::optional<RoiInput> roi;
    if (!options.roiFromFile) {
        roi = parseCircle(options.circleText, error);
    } else {
        QFile file(options.roiPath);
        if (!file.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("cannot read %1: %2").arg(options.roiPath, file.errorString());
            return std::nullopt;
        }
        roi = parseRoiJson(file.readAll(), error);
        if (!roi) {
            // The parser sees bytes without a name, so the path is put in front of its message
            // here.
            error = options.roiPath + QStringLiteral(": ") + error;
        }
    }
    if (!roi) {
        return std::nullopt;
    }
    frame.roi = *roi;
    return frame;
}

QString oneLine(const char* what) { return QString::fromLocal8Bit(what).simplified(); }

// What the store holds after a run that answered true.
RunOutputs collectOutputs(bool ok, const host::ValueStore& store) {
    RunOutputs outputs;
    outputs.ok = ok;
    // After a false answer the outputs keep their defaults, whatever the module may have stored
    // before it gave up. After a true one, a missing picture or template comes out null or empty,
    // not as an error.
    if (ok) {
        outputs.center = store.values.value(QStringLiteral("center")).toPointF();
        outputs.picture = store.values.value(QStringLiteral("image")).value<QImage>();
        outputs.templ = store.values.value(QStringLiteral("centerRoi")).value<cv::Mat>();
    }
    return outputs;
}

// Answers whether the overlay was written.
bool writeRequested(const RunOutputs& outputs, const QString& overlayPath, const QString& templatePath) {
    QString error;
    bool overlayWritten = false;
    // The two files are handled independently: a failed overlay does not stop the template, and
    // either failure is noted without changing the exit status.
    if (!overlayPath.isEmpty()) {
        if (!outputs.ok) {
            note(QStringLiteral("overlay not written to %1: the run answered false").arg(overlayPath));
        } else if (!(overlayWritten = writePicture(outputs.picture, overlayPath, error))) {
            note(error);
        }
    }
    if (!templatePath.isEmpty()) {
        if (!outputs.ok) {
            note(QStringLiteral("template not written to %1: the run answered false").arg(templatePath));
        } else if (!writeMatrix(outputs.templ, templatePath, error)) {
            note(error);
        }
    }
    return overlayWritten;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("cali-center"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CALICENTER_VERSION));
    // Keeps OpenCV's own log lines from mixing with the messages on standard error.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);

    QString error;
    std::optional<CliOptions> options = parseCommandLine(QCoreApplication::arguments(), error);
    if (!options) {
        return fail(error + QStringLiteral(" (see --help)"));
    }
    const std::optional<Frame> frame = options->sample ? sampleFrame() : fileFrame(*options, error);
    if (!frame) {
        return fail(error);
    }
    // A sample run gets an overlay in the current directory even when none was asked for; a run on
    // a file writes one just on request.
    if (options->sample && options->overlayPath.isEmpty()) {
        options->overlayPath = QStringLiteral("sample-overlay.png");
    }

    // Locals are destroyed in reverse order, so the loader outlives the algorithm object made from
    // it, on the early returns too.
    host::ModuleLoader module;
    if (!module.load(options->modulePath)) {
        return fail(module.errorString());
    }
    std::unique_ptr<IAlgo> algo(module.newInstance(nullptr));
    if (!algo) {
        return fail(QStringLiteral("the module could not create its algorithm object"));
    }

    host::ParamRegistry registry;
    host::FrameSource frames;
    host::ValueStore store;
    // Building the region record can raise an OpenCV exception before the module has run, so it
    // has its own message and is not blamed on the module.
    try {
        frames.record.frameImage = frame->image;
        store.values.insert(QStringLiteral("ROI"), QVariant::fromValue(makeRecord(frame->roi, frame->image)));
    } catch (const cv::Exception& e) {
        return fail(QStringLiteral("cannot build the region record: ") + oneLine(e.err.c_str()));
    }
    // As a host does, catch what the module lets through.
    bool ok = false;
    std::vector<LogEntry> log;
    try {
        algo->declareParams(nullptr, &registry);
        LogCollector collector(options->verbose);
        ok = algo->run(&frames, &store);
        // The entries are taken before the collector goes out of scope. A run that throws skips
        // this line, and its log is not reported.
        log = collector.entries();
    } catch (const cv::Exception& e) {
        return fail(QStringLiteral("the module raised an OpenCV exception: ") + oneLine(e.err.c_str()));
    } catch (const std::exception& e) {
        return fail(QStringLiteral("the module raised an exception: ") + oneLine(e.what()));
    }
    // The object is gone before the outputs are read, so they come from what the store holds.
    algo.reset();

    const RunOutputs outputs = collectOutputs(ok, store);
    const bool overlayWritten = writeRequested(outputs, options->overlayPath, options->templatePath);
    // Printed after a false answer as well, so a caller finds the module's log in the report when
    // the status is 1.
    std::printf("%s\n", reportJson(outputs, log).constData());
    if (options->sample && overlayWritten) {
        note(QStringLiteral("sample overlay written to %1").arg(QFileInfo(options->overlayPath).absoluteFilePath()));
    }
    return ok ? 0 : kRunFailed;
}
