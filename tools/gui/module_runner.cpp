#include "module_runner.h"

#include "host_services.h"
#include "off_thread.h"
#include "roi_input.h"

#include <QtConcurrent/QtConcurrentRun>

#include <mutex>

namespace {

// Messages of the thread running the module go to its run; every other
// thread's go on to the handler that was there before.
thread_local std::vector<LogEntry>* runLog = nullptr;
QtMessageHandler previousHandler = nullptr;

void routeMessage(QtMsgType level, const QMessageLogContext& context, const QString& text) {
    if (runLog != nullptr) {
        runLog->push_back({level, text});
    } else if (previousHandler != nullptr) {
        previousHandler(level, context, text);
    } else {
        qt_message_output(level, context, text);
    }
}

void installRouting() {
    static std::once_flag once;
    std::call_once(once, [] { previousHandler = qInstallMessageHandler(routeMessage); });
}

struct RunLogScope {
    explicit RunLogScope(std::vector<LogEntry>& log) { runLog = &log; }
    ~RunLogScope() { runLog = nullptr; }
};

QImage thumbnailOf(const cv::Mat& templ) {
    if (templ.empty()) {
        return QImage();
    }
    const double scale = double(kThumbnailSide) / std::max(templ.cols, templ.rows);
    const DisplayImage display = DisplayImage::fromFrame(templ);
    return display.levelFor(scale).scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio,
                                          scale < 1.0 ? Qt::SmoothTransformation : Qt::FastTransformation);
}

QString oneLine(const char* what) { return QString::fromLocal8Bit(what).simplified(); }

}  // namespace

QString explainFailure(const std::vector<LogEntry>& log) {
    for (const LogEntry& entry : log) {
        if (entry.text == QLatin1String("cali center, gray is empty")) {
            return QObject::tr("The module found no grey frame: it takes frames of 1, 3 or 4 channels.");
        }
        if (entry.text == QLatin1String("img size not compare")) {
            return QObject::tr("The region record's size differs from the frame's.");
        }
        if (entry.text == QLatin1String("no circle count")) {
            return QObject::tr("The module found no usable circle: the mark needs a finite centre and radius.");
        }
    }
    return QString();
}

ModuleRunner::ModuleRunner(QObject* parent) : QObject(parent) {
    installRouting();
    connect(&watcher_, &QFutureWatcher<std::shared_ptr<RunResult>>::finished, this, &ModuleRunner::runFinished);
}

ModuleRunner::~ModuleRunner() {
    pending_.reset();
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
    result.request = request.id;
    result.frame = request.frame;
    result.mark = request.mark;
    if (!moduleLoaded_) {
        result.failure = module_.errorString();
    } else {
        result.failure = QString();
        std::unique_ptr<IAlgo> algo(module_.newInstance(nullptr));
        if (!algo) {
            result.failure = tr("The module could not create its algorithm object.");
        } else {
            RoiInput roi;
            roi.regions = {{ShapeEntry{kCircleKind, {request.mark.x, request.mark.y, request.mark.radius}}}};
            host::ParamRegistry registry;
            host::FrameSource frames;
            host::ValueStore store;
            // As a host does, catch what the module lets through.
            try {
                frames.record.frameImage = request.frame;
                store.values.insert(QStringLiteral("ROI"), QVariant::fromValue(makeRecord(roi, request.frame)));
                RunLogScope scope(result.log);
                algo->declareParams(nullptr, &registry);
                result.outputs.ok = algo->run(&frames, &store);
            } catch (const cv::Exception& e) {
                result.failure = tr("The module raised an OpenCV exception: %1").arg(oneLine(e.err.c_str()));
            } catch (const std::exception& e) {
                result.failure = tr("The module raised an exception: %1").arg(oneLine(e.what()));
            }
            if (result.outputs.ok) {
                result.outputs.center = store.values.value(QStringLiteral("center")).toPointF();
                result.outputs.picture = store.values.value(QStringLiteral("image")).value<QImage>();
                result.outputs.templ = store.values.value(QStringLiteral("centerRoi")).value<cv::Mat>();
                result.overlay = DisplayImage::fromPicture(result.outputs.picture);
                result.templateThumbnail = thumbnailOf(result.outputs.templ);
            } else if (result.failure.isEmpty()) {
                result.failure = explainFailure(result.log);
                if (result.failure.isEmpty()) {
                    result.failure = tr("The module answered false.");
                }
            }
        }
    }
    result.refined = refineCircle(request.frame, CircleMark{request.mark.x, request.mark.y, request.mark.radius});
    --inFlight_;
    return std::make_shared<RunResult>(std::move(result));
}
