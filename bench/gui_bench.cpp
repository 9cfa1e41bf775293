// What the marking window's interface thread does per repaint and per run, on
// a 20-megapixel frame: painting at fit, 1:1 and 16x, and the longest single
// event while a burst of marks runs through the module.

#include "gui/display_image.h"
#include "gui/main_window.h"
#include "gui/mark_model.h"
#include "gui/marking_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QThread>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <ctime>

using namespace calicenter;
using namespace calicenter::gui;

namespace {

// Times every event the interface thread handles; nested sends count as part
// of the event that made them.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_++ == 0) {
            timer_.start();
            cpuStart_ = threadCpuNs();
        }
        const bool handled = QApplication::notify(receiver, event);
        if (--depth_ == 0) {
            longest_ = std::max(longest_, timer_.nsecsElapsed());
            longestCpu_ = std::max(longestCpu_, threadCpuNs() - cpuStart_);
        }
        return handled;
    }

    void resetLongest() { longest_ = longestCpu_ = 0; }
    double longestMs() const { return longest_ * 1e-6; }
    // The same on the thread's own CPU clock: the work itself, without the
    // time other threads held the core.
    double longestCpuMs() const { return longestCpu_ * 1e-6; }

private:
    static qint64 threadCpuNs() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    }

    int depth_ = 0;
    QElapsedTimer timer_;
    qint64 cpuStart_ = 0;
    qint64 longest_ = 0;
    qint64 longestCpu_ = 0;
};

const cv::Size kTwentyMegapixels(5472, 3648);

cv::Mat bigFrame() {
    static const cv::Mat frame = [] {
        cv::Mat f(kTwentyMegapixels, CV_8UC3);
        cv::randu(f, 0, 120);
        cv::circle(f, {2736, 1824}, 900, cv::Scalar(230, 230, 230), 12, cv::LINE_AA);
        return f;
    }();
    return frame;
}

void paintAt(benchmark::State& state, double scale) {
    MarkModel mark;
    mark.setCircle({2736.0f, 1824.0f, 900.0f});
    MarkingView view(&mark);
    view.resize(1200, 800);
    view.setDisplay(DisplayImage::fromFrame(bigFrame()));
    // What a run on this ring leaves to draw: the measured circle and its
    // edge samples, as many as refineCircle gives there (8192).
    RunMarks marks;
    marks.reportedCenter = QPointF(2736, 1824);
    marks.refined = MarkedCircle{2736.2f, 1823.9f, 900.1f};
    for (int i = 0; i < 4096; ++i) {
        const double a = i * M_PI / 2048;
        for (double r : {894.0, 906.0}) {
            marks.samples.push_back({QPointF(2736 + r * std::cos(a), 1824 + r * std::sin(a)), i % 50 != 0});
        }
    }
    view.setRunMarks(marks);
    if (scale > 0) {
        view.setScale(scale, QPointF(600, 400));
        view.centerOn({2736.0 + 900.0, 1824.0});
    }
    QImage target(view.size(), QImage::Format_RGB32);
    for (auto _ : state) {
        view.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}

void BM_PaintFit(benchmark::State& state) { paintAt(state, 0); }
void BM_PaintOneToOne(benchmark::State& state) { paintAt(state, 1.0); }
void BM_PaintWithGrid(benchmark::State& state) { paintAt(state, 16.0); }
BENCHMARK(BM_PaintFit)->Name("gui/paint/fit/20MP")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintOneToOne)->Name("gui/paint/1:1/20MP")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintWithGrid)->Name("gui/paint/16x/20MP")->Unit(benchmark::kMillisecond);

// The whole window repainted with a run's result on screen.
void BM_PaintWindow(benchmark::State& state) {
    MainWindow window{QStringLiteral(CALICENTER_MODULE_PATH)};
    window.show();
    window.document().setFrame(bigFrame());
    QSignalSpy done(&window.runner(), &ModuleRunner::finished);
    window.mark().setCircle({2736.0f, 1824.0f, 900.0f});
    done.wait(60000);
    QImage target(window.size(), QImage::Format_RGB32);
    for (auto _ : state) {
        window.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_PaintWindow)->Name("gui/paint-window/20MP")->Unit(benchmark::kMillisecond);

void BM_DisplayImage(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(DisplayImage::fromFrame(bigFrame()));
    }
}
BENCHMARK(BM_DisplayImage)->Name("gui/display-image/20MP (worker)")->Unit(benchmark::kMillisecond);

// One run as the window makes it, on the worker: the module, the display form
// of its overlay, the template's thumbnail and the refinement.
void BM_RunnerJob(benchmark::State& state) {
    ModuleRunner runner;
    QString error;
    runner.loadModule(QStringLiteral(CALICENTER_MODULE_PATH), error);
    const cv::Mat frame = bigFrame();
    float radius = 900.0f;
    for (auto _ : state) {
        QSignalSpy done(&runner, &ModuleRunner::finished);
        runner.submit(frame, {2736.0f, 1824.0f, radius});
        done.wait(60000);
        radius += 0.5f;
    }
}
BENCHMARK(BM_RunnerJob)->Name("gui/one-run/20MP (worker)")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Refine(benchmark::State& state) {
    const cv::Mat frame = bigFrame();
    size_t samples = 0;
    for (auto _ : state) {
        samples = measure::refineCircle(frame, measure::CircleMark{2736.0, 1824.0, 900.0}).samples.size();
    }
    state.counters["samples"] = double(samples);
}
BENCHMARK(BM_Refine)->Name("gui/refine/20MP (worker)")->Unit(benchmark::kMillisecond);

// The window as a user drives it: open a 20-megapixel file, then 50 mark
// changes, each followed by the events that come, until the last is shown.
void BM_Burst(benchmark::State& state) {
    auto* app = static_cast<TimedApplication*>(QCoreApplication::instance());
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("big.png"));
    cv::imwrite(file.toStdString(), bigFrame(), {cv::IMWRITE_PNG_COMPRESSION, 1});
    double longest = 0, longestCpu = 0, runs = 0;
    for (auto _ : state) {
        MainWindow window{QStringLiteral(CALICENTER_MODULE_PATH)};
        window.show();
        int started = 0;
        QObject::connect(&window.runner(), &ModuleRunner::started, [&] { ++started; });
        app->resetLongest();
        QSignalSpy opened(&window.document(), &FrameDocument::frameChanged);
        window.openFrame(file);
        opened.wait(60000);
        for (int i = 0; i < 50; ++i) {
            window.mark().setCircle({2736.0f + i, 1824.0f, 900.0f + i});
            QCoreApplication::processEvents();
            QThread::msleep(5);
            QCoreApplication::processEvents();
        }
        while (window.runner().isBusy()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        QCoreApplication::processEvents();
        longest = std::max(longest, app->longestMs());
        longestCpu = std::max(longestCpu, app->longestCpuMs());
        runs += started;
    }
    state.counters["longest_ui_event_ms"] = longest;
    state.counters["longest_ui_event_cpu_ms"] = longestCpu;
    state.counters["runs_per_50_marks"] = runs / double(state.iterations());
}
BENCHMARK(BM_Burst)->Name("gui/burst-of-50-marks/20MP")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    TimedApplication app(argc, argv);
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    cv::setNumThreads(std::max(1, QThread::idealThreadCount() - 1));  // as cali-center-gui does
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
