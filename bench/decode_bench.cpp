// What bounds a batch before the module runs: decoding one 1920 x 1080 frame
// from a PNG file and from a lossless video, each alone on one thread.

#include "study_frame.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

const cv::Size kSize(1920, 1080);

std::string scratch(const char* name) { return (std::filesystem::temp_directory_path() / name).string(); }

cv::Mat studyFrame(int channels, unsigned seed) {
    cv::RNG rng(seed);
    cv::Mat grey = renderStudyFrame(kSize, {960.3, 539.8}, 270.0, 2.0, rng);
    if (channels == 1) {
        return grey;
    }
    cv::Mat colour;
    cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
    return colour;
}

void pngFile(benchmark::State& state) {
    cv::setNumThreads(1);
    const int channels = static_cast<int>(state.range(0));
    const std::string path = scratch("calicenter-decode-bench.png");
    cv::imwrite(path, studyFrame(channels, 1));
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    for (auto _ : state) {
        cv::Mat frame = cv::imread(path, cv::IMREAD_UNCHANGED);
        benchmark::DoNotOptimize(frame.data);
    }
    std::filesystem::remove(path);
    state.SetItemsProcessed(state.iterations());
}

// Frames read in order, as the batch's reader reads them; the video starts
// over when it ends.
void videoFrames(benchmark::State& state) {
    cv::setNumThreads(1);
    const std::string path = scratch("calicenter-decode-bench.mkv");
    {
        cv::VideoWriter writer(path, cv::VideoWriter::fourcc('F', 'F', 'V', '1'), 25, kSize, false);
        for (unsigned i = 0; i < 30; ++i) {
            writer.write(studyFrame(1, i + 1));
        }
    }
    cv::VideoCapture capture(path);
    cv::Mat frame;
    for (auto _ : state) {
        if (!capture.read(frame)) {
            state.PauseTiming();
            capture.open(path);
            state.ResumeTiming();
            capture.read(frame);
        }
        benchmark::DoNotOptimize(frame.data);
    }
    std::filesystem::remove(path);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(pngFile)->Name("decode/png_1920x1080")->ArgName("channels")->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(videoFrames)->Name("decode/ffv1_1920x1080_grey")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
