// Per-frame cost of the centre calibration. After Google Benchmark's own
// report, a summary sets each run beside its floor and the user's pipeline,
// as a Markdown table: the medians over the repetitions, the allocator
// settings the process started with, and what the heap holds at the end.

#include "bench_common.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <opencv2/core/utils/logger.hpp>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace bench {

// Holds the frame sizes, thread settings and name suffix that tie the benchmarks to the summary,
// the reporter that prints it, and the program's entry point. While the benchmarks run, the
// reporter files each repetition's time and page faults under the benchmark's name. Once they have
// finished, it rebuilds those names from the same size and thread lists and looks the samples up.
// The names are the only link between the two, so a change to a suffix must reach both sides or
// the rows vanish silently.
const std::vector<FrameSize>& frameSizes() {
    static const std::vector<FrameSize> sizes = {
        {640, 480, "640x480"},     {1920, 1080, "1920x1080"}, {2448, 2048, "2448x2048"},
        {3840, 2160, "3840x2160"}, {5472, 3648, "5472x3648"}};
    return sizes;
}

const std::vector<ThreadSetting>& threadSettings() {
    static const std::vector<ThreadSetting> settings = {{-1, "threads:default"}, {1, "threads:1"}};
    return settings;
}

std::string frameSuffix(const FrameSize& size, int channels, const ThreadSetting& threads) {
    return std::string("/") + size.name + "/c" + std::to_string(channels) + "/" + threads.name;
}

cv::Mat noiseFrame(const FrameSize& size, int channels) {
    cv::Mat frame(size.height, size.width, CV_8UC(channels));
    // The fixed seed gives the same pixels on every call of a given shape, so runs stay
    // comparable; the upper bound is exclusive, so values span 0 to 255.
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
    // Reached only by a value outside the four units, which passes through unscaled.
    return value;
}

// Takes a copy because it sorts. The input must not be empty: with n = 0 the even branch would
// index n / 2 - 1, which wraps around. {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The glibc settings read at process start, as a reader would set them.
std::string allocatorSettings() {
    std::string settings;
    for (const char* name : {"MALLOC_MMAP_THRESHOLD_", "MALLOC_TRIM_THRESHOLD_", "MALLOC_MMAP_MAX_", "MALLOC_ARENA_MAX"}) {
        // Unset variables are left out; one set to nothing still shows as "NAME=".
        if (const char* value = std::getenv(name)) {
            settings += (settings.empty() ? "" : " ") + std::string(name) + "=" + value;
        }
    }
    return settings.empty() ? "glibc defaults" : settings;
}

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Aggregate rows (mean, median, deviation) arrive here as well and would be counted as
            // extra samples; failed runs have no usable time.
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                continue;
            }
            std::string name = run.benchmark_name();
            // Google Benchmark appends this to names timed by the wall clock. Without it,
            // "frame/run/640x480/c1/threads:1/real_time" becomes the key that printRow looks up.
            const std::string realTime = "/real_time";
            if (name.size() > realTime.size() && name.compare(name.size() - realTime.size(), realTime.size(), realTime) == 0) {
                name.resize(name.size() - realTime.size());
            }
            Samples& samples = samples_[name];
            // The adjusted time is per iteration in the run's own unit, so it is brought to
            // milliseconds before being pooled with other repetitions.
            samples.milliseconds.push_back(toMilliseconds(run.GetAdjustedRealTime(), run.time_unit));
            const auto faults = run.counters.find("faults");
            if (faults != run.counters.end()) {
                samples.faults.push_back(faults->second.value);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nAllocator: %s. Medians of each route's repetitions; faults: page faults per frame.\n\n",
                    allocatorSettings().c_str());
        std::printf("| frame | ch | threads | run ms | floor ms | pipeline ms | run / floor | run / pipeline "
                    "| faults: run | floor | pipeline |\n");
        std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
        for (const ThreadSetting& threads : threadSettings()) {
            for (const FrameSize& size : frameSizes()) {
                for (int channels : {1, 3, 4}) {
                    printRow(size, channels, threads);
                }
            }
        }
        printHeap();
    }

private:
    struct Samples {
        std::vector<double> milliseconds;
        std::vector<double> faults;
    };

    // Null for a name that was never run. The pointer stays valid because map nodes do not move.
    const Samples* find(const std::string& name) const {
        const auto it = samples_.find(name);
        return it == samples_.end() || it->second.milliseconds.empty() ? nullptr : &it->second;
    }

    // A route without the counter shows 0, the same as one that measured no faults.
    static double faultsOf(const Samples& s) { return s.faults.empty() ? 0.0 : median(s.faults); }

    void printRow(const FrameSize& size, int channels, const ThreadSetting& threads) const {
        const std::string suffix = frameSuffix(size, channels, threads);
        const Samples* run = find("frame/run" + suffix);
        const Samples* floor = find("frame/floor" + suffix);
        const Samples* pipeline = find("frame/pipeline" + suffix);
        // All three routes are needed for the ratios, so a filtered run prints only the complete
        // rows.
        if (run == nullptr || floor == nullptr || pipeline == nullptr) {
            return;
        }
        const double r = median(run->milliseconds);
        const double f = median(floor->milliseconds);
        const double p = median(pipeline->milliseconds);
        std::printf("| %d × %d | %d | %s | %.3f | %.3f | %.3f | %.2f | %.2f | %.0f | %.0f | %.0f |\n", size.width,
                    size.height, channels, threads.count == 1 ? "1" : "default", r, f, p, r / f, r / p, faultsOf(*run),
                    faultsOf(*floor), faultsOf(*pipeline));
    }

    // What the process keeps once every frame's buffers are released.
    static void printHeap() {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        // Linux gives ru_maxrss in KiB, hence 1024 below, while mallinfo2 counts bytes. Memory
        // mapped directly (hblkhd) is not part of arena, so the two are added.
        const struct mallinfo2 heap = mallinfo2();
        std::printf("\nPeak resident %.0f MB; at the end the heap holds %.0f MB, %.0f MB of it free.\n",
                    usage.ru_maxrss / 1024.0, (heap.arena + heap.hblkhd) / 1048576.0, heap.fordblks / 1048576.0);
    }

    std::map<std::string, Samples> samples_;
};

}  // namespace

}  // namespace bench

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    // Takes the benchmark flags out of argv; the filter among them applies when the registered
    // benchmarks are run, so registration has to come before that call.
    benchmark::Initialize(&argc, argv);
    bench::registerFrameBenchmarks();
    bench::registerOperationBenchmarks();
    bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
