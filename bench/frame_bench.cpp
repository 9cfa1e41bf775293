// The cost of one frame through the algorithm object, and the floor for it:
// the same buffers a run produces, allocated fresh and filled by memcpy.

#include "bench_common.h"
#include "calicenter/metatypes.h"
#include "host_services.h"
#include "module_loader.h"

#include <QtGlobal>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace bench {

namespace {

host::ModuleLoader& loadedModule() {
    static host::ModuleLoader* loader = [] {
        auto* l = new host::ModuleLoader;
        if (!l->load(QStringLiteral(CALICENTER_MODULE_PATH))) {
            qFatal("%s", qPrintable(l->errorString()));
        }
        return l;
    }();
    return *loader;
}

void runFrame(benchmark::State& state, FrameSize size, int channels, ThreadSetting threads) {
    cv::setNumThreads(threads.count);
    host::ModuleLoader& module = loadedModule();
    std::unique_ptr<IAlgo> algo(module.newInstance(nullptr));
    host::FrameSource frames;
    frames.record.frameImage = noiseFrame(size, channels);
    HB_DETECTOR_ROI_DATA record;
    record.regions = {{ShapeEntry{kCircleKind, {size.width / 2.0f + 0.5f, size.height / 2.0f, size.height / 4.0f}}}};
    record.roiMat = frames.record.frameImage;
    const QVariant roi = QVariant::fromValue(record);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    for (auto _ : state) {
        // A host releases the previous frame's outputs before the next frame.
        host::ValueStore store;
        store.values.insert(QStringLiteral("ROI"), roi);
        if (!algo->run(&frames, &store)) {
            state.SkipWithError("run answered false");
            break;
        }
    }
    qInstallMessageHandler(nullptr);
    cv::setNumThreads(-1);
}

// Fills dst with src's bytes, repeated where dst is larger.
void fillFrom(unsigned char* dst, size_t dstBytes, const unsigned char* src, size_t srcBytes) {
    for (size_t done = 0; done < dstBytes; done += srcBytes) {
        std::memcpy(dst + done, src, std::min(srcBytes, dstBytes - done));
    }
}

// The buffers one run leaves behind: the grey frame, the private copy the
// template views, the overlay and the picture.
void floorFrame(benchmark::State& state, FrameSize size, int channels, ThreadSetting threads) {
    cv::setNumThreads(threads.count);
    const cv::Mat frame = noiseFrame(size, channels);
    const size_t pixels = static_cast<size_t>(size.width) * size.height;
    const size_t pictureLine = (static_cast<size_t>(size.width) * 3 + 3) & ~size_t{3};
    const size_t sizes[] = {pixels, pixels, pixels * 3, pictureLine * size.height};
    for (auto _ : state) {
        void* buffers[4];
        for (int i = 0; i < 4; ++i) {
            buffers[i] = std::malloc(sizes[i]);
            fillFrom(static_cast<unsigned char*>(buffers[i]), sizes[i], frame.data, frame.total() * frame.elemSize());
            benchmark::DoNotOptimize(buffers[i]);
        }
        for (void* buffer : buffers) {
            std::free(buffer);
        }
        benchmark::ClobberMemory();
    }
    cv::setNumThreads(-1);
}

}  // namespace

void registerFrameBenchmarks() {
    for (const ThreadSetting& threads : threadSettings()) {
        for (const FrameSize& size : frameSizes()) {
            for (int channels : {1, 3, 4}) {
                const std::string suffix = std::string("/") + size.name + "/c" + std::to_string(channels) + "/" +
                                           threads.name;
                benchmark::RegisterBenchmark(("frame/run" + suffix).c_str(), runFrame, size, channels, threads)
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark(("frame/floor" + suffix).c_str(), floorFrame, size, channels, threads)
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
}

}  // namespace bench
