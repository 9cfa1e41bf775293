#pragma once

#include "common/input/region_record.h"
#include "common/measure/frame_measure.h"
#include "common/report/run_report.h"
#include "common/run/log_collector.h"
#include "gui/circle_geometry.h"
#include "gui/display_image.h"

#include "measure/circle_measure.h"
#include "module_loader.h"

#include <QFutureWatcher>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QStringList>

#include <opencv2/core.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace calicenter::gui {

// One run of the module on one frame and mark, and what came of it.
struct RunResult {
    cv::Mat frame;        // the frame it ran on (shared, not copied)
    MarkedCircle mark;
    RunOutputs outputs;
    std::vector<LogEntry> log;
    QString failure;        // why the run answered false or failed, in words; empty when ok
    QStringList warnings;   // doubts about the mark a user should hear of (centre outside the frame...)
    DisplayImage overlay;   // outputs.picture, ready to draw
    QImage templateThumbnail;  // outputs.templ, shrunk to fit the panel
    // The circle measured from the frame's own edges near the mark, as
    // cali-center --refine measures it; beside the module's answer, not part of it.
    Measured measured;

    // What `cali-center --refine` prints for the same frame and mark.
    QByteArray reportJson() const;
};

using RunResultPtr = std::shared_ptr<const RunResult>;

constexpr int kThumbnailSide = 128;

// Runs the module through the host stand-in, as cali-center does, on a worker
// thread: at most one run in flight; marks submitted meanwhile replace each
// other, and the latest is run as soon as the current run ends.
class ModuleRunner : public QObject {
    Q_OBJECT
public:
    explicit ModuleRunner(QObject* parent = nullptr);
    ~ModuleRunner() override;

    bool loadModule(const QString& path, QString& error);
    const QString& modulePath() const { return modulePath_; }

    void submit(const cv::Mat& frame, const MarkedCircle& mark);
    bool isBusy() const { return running_ || pending_ != nullptr; }
    // The most runs ever in flight at once (1 when all is well).
    int peakRunsInFlight() const { return peak_.load(); }

signals:
    void started(quint64 request);
    void finished(const RunResultPtr& result);

private:
    struct Request {
        quint64 id;
        cv::Mat frame;
        MarkedCircle mark;
    };
    void startNext();
    void runFinished();
    std::shared_ptr<RunResult> execute(const Request& request);

    host::ModuleLoader module_;
    QString modulePath_;
    bool moduleLoaded_ = false;
    quint64 lastId_ = 0;
    std::unique_ptr<Request> pending_;
    // Set from start to the delivery of the result: the future itself reads
    // finished a little before its watcher says so.
    bool running_ = false;
    QFutureWatcher<std::shared_ptr<RunResult>> watcher_;
    std::atomic<int> inFlight_{0};
    std::atomic<int> peak_{0};
};

// The module's warnings put in words for the window; empty when none applies.
QString explainFailure(const std::vector<LogEntry>& log, const RoiInput& roi);

}  // namespace calicenter::gui
