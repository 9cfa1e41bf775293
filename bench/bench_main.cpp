// Per-frame cost of the centre calibration. After Google Benchmark's own
// report, a summary sets each run beside its floor.

#include "bench_common.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <opencv2/core/utils/logger.hpp>

#include <cstdio>
#include <map>

namespace bench {

const std::vector<FrameSize>& frameSizes() {
    static const std::vector<FrameSize> sizes = {
        {640, 480, "640x480"}, {1920, 1080, "1920x1080"}, {2448, 2048, "2448x2048"}, {3840, 2160, "3840x2160"}};
    return sizes;
}

const std::vector<ThreadSetting>& threadSettings() {
    static const std::vector<ThreadSetting> settings = {{-1, "threads:default"}, {1, "threads:1"}};
    return settings;
}

cv::Mat noiseFrame(const FrameSize& size, int channels) {
    cv::Mat frame(size.height, size.width, CV_8UC(channels));
    cv::RNG(7).fill(frame, cv::RNG::UNIFORM, 0, 256);
    return frame;
}

namespace {

double toMilliseconds(double value, benchmark::TimeUnit unit) {
    switch (unit) {
    case benchmark::kNanosecond: return value * 1e-6;
    case benchmark::kMicrosecond: return value * 1e-3;
    case benchmark::kMillisecond: return value;
    case benchmark::kSecond: return value * 1e3;
    }
    return value;
}

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                std::string name = run.benchmark_name();
                const std::string realTime = "/real_time";
                if (name.size() > realTime.size() && name.compare(name.size() - realTime.size(), realTime.size(), realTime) == 0) {
                    name.resize(name.size() - realTime.size());
                }
                milliseconds_[name] = toMilliseconds(run.GetAdjustedRealTime(), run.time_unit);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-10s %-3s %-16s %10s %10s %8s %8s %7s\n", "frame", "ch", "opencv", "run ms", "floor ms",
                    "run ns/px", "floor", "ratio");
        for (const ThreadSetting& threads : threadSettings()) {
            for (const FrameSize& size : frameSizes()) {
                for (int channels : {1, 3, 4}) {
                    const std::string suffix = std::string("/") + size.name + "/c" + std::to_string(channels) +
                                               "/" + threads.name;
                    const auto run = milliseconds_.find("frame/run" + suffix);
                    const auto floor = milliseconds_.find("frame/floor" + suffix);
                    if (run == milliseconds_.end() || floor == milliseconds_.end()) {
                        continue;
                    }
                    const double pixels = static_cast<double>(size.width) * size.height;
                    std::printf("%-10s %-3d %-16s %10.3f %10.3f %8.2f %8.2f %7.2f\n", size.name, channels,
                                threads.name, run->second, floor->second, run->second * 1e6 / pixels,
                                floor->second * 1e6 / pixels, run->second / floor->second);
                }
            }
        }
    }

private:
    std::map<std::string, double> milliseconds_;
};

}  // namespace

}  // namespace bench

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    benchmark::Initialize(&argc, argv);
    bench::registerFrameBenchmarks();
    bench::registerOperationBenchmarks();
    bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
