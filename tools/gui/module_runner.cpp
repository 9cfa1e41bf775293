/*
 * Runs a module on a frame and a mark away from the interface thread and hands back one shared,
 * constant result. submit() fills a single waiting slot, startNext() moves it to the thread pool,
 * execute() works there, and the watcher calls runFinished(), which delivers the result and starts
 * what is waiting. The slot and running_ have no lock and belong to the runner's own thread. The
 * worker reads the module and its loaded flag, so loadModule() waits for the run to end before it
 * changes them.
 */
#include "gui/module_runner.h"

#include "calibration/log_lines.h"
#include "common/run/module_run.h"
#include "gui/off_thread.h"

#include <QtConcurrent/QtConcurrentRun>

namespace calicenter::gui {

namespace {

// Fits the longer side to the thumbnail: 512 by 256 gives a scale of 0.25 and a result of 128 by
// 64. A 32-pixel template is enlarged by 4 without smoothing, so its pixels stay distinct.
QImage thumbnailOf(const cv::Mat& templ) {
    if (templ.empty()) {
        return QImage();
    }
    const double scale = double(kThumbnailSide) / std::max(templ.cols, templ.rows);
    const DisplayImage display = DisplayImage::fromFrame(templ);
    return display.levelFor(scale).scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio,
                                          scale < 1.0 ? Qt::SmoothTransformation : Qt::FastTransformation);
}

}  // namespace

QByteArray RunResult::reportJson() const {
    // The qualified name is needed: inside the class, the member hides the free function.
    return calicenter::reportJson(outputs, log, measuredJson(measured));
}

// The first log entry that matches decides the wording. An empty answer means no known line was
// found, and execute() then puts its own sentence.
QString explainFailure(const std::vector<LogEntry>& log, const RoiInput& roi) {
    for (const LogEntry& entry : log) {
        if (entry.text == QLatin1String(log_lines::kGrayEmpty)) {
            return QObject::tr("The module found no grey frame: it takes frames of 1, 3 or 4 channels.");
        }
        if (entry.text == QLatin1String(log_lines::kSizeMismatch)) {
            return QObject::tr("The region record's size differs from the frame's.");
        }
        if (entry.text == QLatin1String(log_lines::kNoCircle)) {
            const QString reason = noUsableCircleReason(roi);
            return reason.isEmpty() ? QObject::tr("The module found no usable circle.")
                                    : QObject::tr("The module found no usable circle: %1.").arg(reason);
        }
    }
    return QString();
}

ModuleRunner::ModuleRunner(QObject* parent) : QObject(parent) {
    connect(&watcher_, &QFutureWatcher<std::shared_ptr<RunResult>>::finished, this, &ModuleRunner::runFinished);
}

ModuleRunner::~ModuleRunner() {
    pending_.reset();
    // The worker uses this object and its module, so they must stay alive until it has ended.
    watcher_.waitForFinished();
}

bool ModuleRunner::loadModule(const QString& path, QString& error) {
    watcher_.waitForFinished();
    moduleLoaded_ = module_.load(path);
    modulePath_ = path;
    if (!moduleLoaded_) {
        error = module_.errorString();
    }
    return moduleLoaded_;
}

void ModuleRunner::submit(const cv::Mat& frame, const MarkedCircle& mark) {
    pending_ = std::make_unique<Request>(Request{++lastId_, frame, mark});
    // Submit three marks during a run and just the third follows: each overwrites the slot, and
    // the first two never emit started().
    if (!running_) {
        startNext();
    }
}

void ModuleRunner::startNext() {
    if (!pending_) {
        return;
    }
    const Request request = *pending_;
    pending_.reset();
    running_ = true;
    emit started(request.id);
    watcher_.setFuture(QtConcurrent::run([this, request] { return execute(request); }));
}

void ModuleRunner::runFinished() {
    RunResultPtr result = std::make_shared<const RunResult>(takeResult(watcher_));
    // Cleared before the signal, so a slot that submits from finished() starts its run at once;
    // the startNext() below then finds nothing waiting.
    running_ = false;
    emit finished(result);
    releaseOffThread(std::move(result));  // when nobody kept it
    startNext();
}

std::shared_ptr<RunResult> ModuleRunner::execute(const Request& request) {
    const int running = ++inFlight_;
    for (int peak = peak_.load(); running > peak && !peak_.compare_exchange_weak(peak, running);) {
    }
    RunResult result;
    result.frame = request.frame;
    result.mark = request.mark;
    const RoiInput roi = circleRecord(request.mark.x, request.mark.y, request.mark.radius);
    if (!moduleLoaded_) {
        result.failure = module_.errorString();
    } else {
        std::unique_ptr<IAlgo> algo(module_.newInstance(nullptr));
        if (!algo) {
            result.failure = tr("The module could not create its algorithm object.");
        } else {
            result.warnings = circleWarnings(roi, request.frame.size());
            QString error;
            if (!runModule(*algo, request.frame, roi, false, result.outputs, result.log, error)) {
                result.failure = error;
            } else if (result.outputs.ok) {
                result.overlay = DisplayImage::fromPicture(result.outputs.picture);
                result.templateThumbnail = thumbnailOf(result.outputs.templ);
            } else {
                result.failure = explainFailure(result.log, roi);
                if (result.failure.isEmpty()) {
                    result.failure = tr("The module answered false.");
                }
            }
        }
    }
    // The edge measurement is made even when no module is loaded or the run failed.
    result.measured.requested = true;
    refineMark(request.frame, roi, result.measured);
    --inFlight_;
    return std::make_shared<RunResult>(std::move(result));
}

}  // namespace calicenter::gui
