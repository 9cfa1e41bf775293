// The cost of one frame three ways, registered side by side so that they run
// interleaved: the module's run through the algorithm object; the floor, the
// least any route can do; and the pipeline a user would write with the same
// libraries. Each counts the page faults it takes per frame.

#include "bench_common.h"
#include "calicenter/metatypes.h"
#include "host_services.h"
#include "module_loader.h"

#include <QImage>
#include <QtGlobal>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace bench {

namespace {

// The module built with the benchmark, or the one CALICENTER_BENCH_MODULE
// names, to compare builds under the same benchmark.
host::ModuleLoader& loadedModule() {
    static host::ModuleLoader* loader = [] {
        auto* l = new host::ModuleLoader;
        const QString other = qEnvironmentVariable("CALICENTER_BENCH_MODULE");
        if (!l->load(other.isEmpty() ? QStringLiteral(CALICENTER_MODULE_PATH) : other)) {
            qFatal("%s", qPrintable(l->errorString()));
        }
        return l;
    }();
    return *loader;
}

long pageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// Sets OpenCV's threads, silences Qt and counts the page faults of the
// timed loop, per frame.
class FrameScope {
public:
    FrameScope(benchmark::State& state, ThreadSetting threads) : state_(state) {
        cv::setNumThreads(threads.count);
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    }
    ~FrameScope() {
        state_.counters["faults"] =
            benchmark::Counter(static_cast<double>(pageFaults() - faultsAtStart_), benchmark::Counter::kAvgIterations);
        qInstallMessageHandler(nullptr);
        cv::setNumThreads(-1);
    }
    // Called just before the timed loop.
    void start() { faultsAtStart_ = pageFaults(); }

private:
    benchmark::State& state_;
    long faultsAtStart_ = 0;
};

struct Scene {
    cv::Mat frame;
    cv::Point2f center;
    float radius;
};

Scene sceneFor(FrameSize size, int channels) {
    return Scene{noiseFrame(size, channels), {size.width / 2.0f + 0.5f, size.height / 2.0f}, size.height / 4.0f};
}

void runFrame(benchmark::State& state, FrameSize size, int channels, ThreadSetting threads) {
    FrameScope scope(state, threads);
    std::unique_ptr<IAlgo> algo(loadedModule().newInstance(nullptr));
    const Scene scene = sceneFor(size, channels);
    host::FrameSource frames;
    frames.record.frameImage = scene.frame;
    HB_DETECTOR_ROI_DATA record;
    record.regions = {{ShapeEntry{kCircleKind, {scene.center.x, scene.center.y, scene.radius}}}};
    record.roiMat = scene.frame;
    const QVariant roi = QVariant::fromValue(record);
    scope.start();
    for (auto _ : state) {
        // A host releases the previous frame's outputs before the next frame.
        host::ValueStore store;
        store.values.insert(QStringLiteral("ROI"), roi);
        if (!algo->run(&frames, &store)) {
            state.SkipWithError("run answered false");
            break;
        }
    }
}

using Words = unsigned long long __attribute__((vector_size(16)));
constexpr size_t kBlock = 4 * sizeof(Words);

// Reads a row 64 bytes at a time into accumulators that stay in registers,
// so that reading is all it waits for.
Words readRow(const uchar* row, size_t bytes) {
    Words a = {}, b = {}, c = {}, d = {};
    size_t i = 0;
    for (; i + kBlock <= bytes; i += kBlock) {
        Words w[4];
        std::memcpy(w, row + i, sizeof w);
        a ^= w[0];
        b ^= w[1];
        c ^= w[2];
        d ^= w[3];
    }
    for (; i < bytes; ++i) {
        a[0] ^= row[i];
    }
    return a ^ b ^ c ^ d;
}

// Writes a row 64 bytes at a time.
void writeRow(uchar* row, size_t bytes) {
    const Words fill = {0x5a5a5a5a5a5a5a5aull, 0x5a5a5a5a5a5a5a5aull};
    const Words block[4] = {fill, fill, fill, fill};
    size_t i = 0;
    for (; i + kBlock <= bytes; i += kBlock) {
        std::memcpy(row + i, block, kBlock);
    }
    std::memset(row + i, 0x5a, bytes - i);
}

// The floor's work on a stripe of rows.
class FloorRows : public cv::ParallelLoopBody {
public:
    FloorRows(const cv::Mat& frame, uchar* gray, uchar* picture, size_t pictureLine)
        : frame_(frame), gray_(gray), picture_(picture), pictureLine_(pictureLine) {}
    void operator()(const cv::Range& rows) const override {
        const size_t width = static_cast<size_t>(frame_.cols);
        for (int r = rows.start; r < rows.end; ++r) {
            // Row by row, as a fused pass goes.
            const Words sum = readRow(frame_.ptr(r), width * frame_.elemSize());
            benchmark::DoNotOptimize(sum[0] + sum[1]);
            writeRow(gray_ + r * width, width);
            writeRow(picture_ + r * pictureLine_, pictureLine_);
        }
    }

private:
    const cv::Mat& frame_;
    uchar* gray_;
    uchar* picture_;
    size_t pictureLine_;
};

// The physical minimum: one read of the frame, and the two buffers the
// outputs keep (the grey frame, w x h bytes, which the template views; the
// picture, bytesPerLine x h) allocated fresh and written once each, at
// memory speed on as many threads as OpenCV has.
void floorFrame(benchmark::State& state, FrameSize size, int channels, ThreadSetting threads) {
    FrameScope scope(state, threads);
    const cv::Mat frame = sceneFor(size, channels).frame;
    const size_t grayBytes = static_cast<size_t>(size.width) * size.height;
    const size_t pictureLine = static_cast<size_t>(QImage(size.width, 1, QImage::Format_RGB888).bytesPerLine());
    const double stripes = static_cast<double>(frame.total()) / (1 << 16);
    scope.start();
    for (auto _ : state) {
        auto* gray = static_cast<uchar*>(std::malloc(grayBytes));
        auto* picture = static_cast<uchar*>(std::malloc(pictureLine * size.height));
        cv::parallel_for_(cv::Range(0, size.height), FloorRows(frame, gray, picture, pictureLine), stripes);
        benchmark::DoNotOptimize(gray);
        benchmark::DoNotOptimize(picture);
        benchmark::ClobberMemory();
        std::free(picture);
        std::free(gray);
    }
}

// What a user would write with the same libraries: grey, a copy of it for
// the template, grey back to three channels, the two circles, Qt's swap.
void pipelineFrame(benchmark::State& state, FrameSize size, int channels, ThreadSetting threads) {
    FrameScope scope(state, threads);
    const Scene scene = sceneFor(size, channels);
    const int side = static_cast<int>(2 * scene.radius);
    const cv::Rect square(static_cast<int>(scene.center.x - scene.radius), static_cast<int>(scene.center.y - scene.radius),
                          side, side);
    const cv::Point at(cvRound(scene.center.x), cvRound(scene.center.y));
    scope.start();
    for (auto _ : state) {
        cv::Mat gray;
        if (channels == 1) {
            scene.frame.copyTo(gray);
        } else {
            cv::cvtColor(scene.frame, gray, channels == 3 ? cv::COLOR_BGR2GRAY : cv::COLOR_BGRA2GRAY);
        }
        const cv::Mat templ = gray.clone()(square);
        cv::Mat color;
        cv::cvtColor(gray, color, cv::COLOR_GRAY2BGR);
        cv::circle(color, at, static_cast<int>(scene.radius), cv::Scalar(0, 0, 255), 2, cv::LINE_8);
        cv::circle(color, at, 5, cv::Scalar(255, 0, 0), cv::FILLED, cv::LINE_8);
        const QImage picture =
            QImage(color.data, color.cols, color.rows, static_cast<int>(color.step[0]), QImage::Format_RGB888)
                .rgbSwapped();
        benchmark::DoNotOptimize(templ.data);
        benchmark::DoNotOptimize(picture.constBits());
    }
}

}  // namespace

void registerFrameBenchmarks() {
    for (const ThreadSetting& threads : threadSettings()) {
        for (const FrameSize& size : frameSizes()) {
            for (int channels : {1, 3, 4}) {
                const std::string suffix = frameSuffix(size, channels, threads);
                const struct {
                    const char* route;
                    void (*function)(benchmark::State&, FrameSize, int, ThreadSetting);
                } routes[] = {{"run", runFrame}, {"floor", floorFrame}, {"pipeline", pipelineFrame}};
                for (const auto& route : routes) {
                    benchmark::RegisterBenchmark((std::string("frame/") + route.route + suffix).c_str(), route.function,
                                                 size, channels, threads)
                        ->UseRealTime()
                        ->Unit(benchmark::kMillisecond);
                }
            }
        }
    }
}

}  // namespace bench
