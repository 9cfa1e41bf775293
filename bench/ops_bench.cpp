// Each image operation on its own, and the circle lookup over many regions.

#include "bench_common.h"
#include "calibration/center_finder.h"
#include "image/image_ops.h"

#include <QtGlobal>

#include <benchmark/benchmark.h>

namespace bench {

namespace {

// Times the image operations and the circle lookup one at a time. The bodies build their input
// before the timed loop and create their outputs inside it, so allocating a result counts as part
// of the cost; DoNotOptimize keeps the compiler from dropping the work.
// registerOperationBenchmarks pairs them with frame sizes, channel counts and thread settings, and
// has to be called before the library runs its benchmarks. OpenCV's thread count and Qt's message
// handler belong to the whole process, so a body that changes one resets it after its loop.
void convert(benchmark::State& state, FrameSize size, int channels, ColorMode mode, ThreadSetting threads) {
    cv::setNumThreads(threads.count);
    const cv::Mat src = noiseFrame(size, channels);
    for (auto _ : state) {
        cv::Mat dst;
        convertColorMode(src, dst, mode, cv::Scalar::all(0));
        benchmark::DoNotOptimize(dst.data);
    }
    // A negative count brings back OpenCV's default, so that benchmarks which set no count, such
    // as cut, don't inherit this one.
    cv::setNumThreads(-1);
}

void toImage(benchmark::State& state, FrameSize size, int channels) {
    const cv::Mat src = noiseFrame(size, channels);
    // Discards Qt's messages, so that printing them can't enter the timing.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    for (auto _ : state) {
        QImage image = matToImage(src);
        benchmark::DoNotOptimize(image.constBits());
    }
    qInstallMessageHandler(nullptr);
}

// The grey frame and its picture: two conversions, or one pass where the
// build has it.
void grayAndPicture(benchmark::State& state, FrameSize size, int channels, bool onePass, ThreadSetting threads) {
    cv::setNumThreads(threads.count);
    const cv::Mat src = noiseFrame(size, channels);
    for (auto _ : state) {
        cv::Mat gray;
        QImage picture;
        // With onePass false the short circuit skips the one-pass call; when that call answers
        // false, the two conversions still make the picture.
        if (!onePass || !grayAndPictureInOnePass(src, gray, picture)) {
            convertColorMode(src, gray, Gray, cv::Scalar::all(0));
            picture = grayToRgb888(gray);
        }
        benchmark::DoNotOptimize(picture.constBits());
    }
    cv::setNumThreads(-1);
}

void cut(benchmark::State& state, FrameSize size) {
    const cv::Mat gray = noiseFrame(size, 1);
    const cv::Point2f center(size.width / 2.0f, size.height / 2.0f);
    // A quarter of the height keeps the circle inside the frame vertically: at height 480 the
    // radius is 120 around row 240, reaching from 120 to 360.
    const float radius = size.height / 4.0f;
    for (auto _ : state) {
        cv::Mat templ = cutSquare(gray, center, radius);
        benchmark::DoNotOptimize(templ.data);
    }
}

// The only circle is in the last region, so the scan visits every region.
void locate(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    QList<QList<ShapeEntry>> regions;
    regions.reserve(count);
    // Stops one short to leave room for the circle's region: a count of 10 gives nine others, a
    // count of 1 none.
    for (int i = 0; i + 1 < count; ++i) {
        regions.append(QList<ShapeEntry>{ShapeEntry{2, {1.0f, 2.0f, 3.0f}}});
    }
    regions.append(QList<ShapeEntry>{ShapeEntry{kCircleKind, {32.0f, 32.0f, 8.0f}}});
    const cv::Mat gray(64, 64, CV_8UC1, cv::Scalar(7));
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    for (auto _ : state) {
        CenterResult result;
        cv::Mat color;
        // The finder is built anew in each pass, so its construction is timed too.
        benchmark::DoNotOptimize(CenterFinder().locate(gray, regions, result, color));
    }
    qInstallMessageHandler(nullptr);
    // Hands over the region count as the N of the linear fit that registration asks for with oN.
    state.SetComplexityN(count);
}

}  // namespace

void registerOperationBenchmarks() {
    for (const FrameSize& size : frameSizes()) {
        const std::string at = std::string("/") + size.name;
        for (const ThreadSetting& threads : threadSettings()) {
            for (int channels : {3, 4}) {
                // Wall-clock time, because the main thread's CPU time would miss work done on
                // OpenCV's worker threads.
                benchmark::RegisterBenchmark(("op/gray" + at + "/c" + std::to_string(channels) + "/" + threads.name).c_str(),
                                             convert, size, channels, Gray, threads)
                    ->UseRealTime()
                    ->Unit(benchmark::kMicrosecond);
            }
            for (int channels : {3, 4}) {
                const std::string tail = at + "/c" + std::to_string(channels) + "/" + threads.name;
                benchmark::RegisterBenchmark(("op/grayThenPicture" + tail).c_str(), grayAndPicture, size, channels,
                                             false, threads)
                    ->UseRealTime()
                    ->Unit(benchmark::kMicrosecond);
                // Without this check the fallback's time would appear under the one-pass name.
                if (onePassAvailable()) {
                    benchmark::RegisterBenchmark(("op/grayAndPictureInOnePass" + tail).c_str(), grayAndPicture, size,
                                                 channels, true, threads)
                        ->UseRealTime()
                        ->Unit(benchmark::kMicrosecond);
                }
            }
            benchmark::RegisterBenchmark(("op/color" + at + "/c1/" + threads.name).c_str(), convert, size, 1, Color,
                                         threads)
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond);
        }
        // Outside the thread loop, so registered once per size.
        benchmark::RegisterBenchmark(("op/cutSquare" + at).c_str(), cut, size)->Unit(benchmark::kMicrosecond);
        for (int channels : {1, 3, 4}) {
            benchmark::RegisterBenchmark(("op/matToImage" + at + "/c" + std::to_string(channels)).c_str(), toImage,
                                         size, channels)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    // Runs with 1, 10, 100, 1000, 10000 and 100000 regions.
    benchmark::RegisterBenchmark("op/locate", locate)
        ->RangeMultiplier(10)
        ->Range(1, 100000)
        ->Complexity(benchmark::oN)
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace bench
