#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace bench {

struct FrameSize {
    int width;
    int height;
    const char* name;
};

const std::vector<FrameSize>& frameSizes();

// OpenCV's threads: its default pool, or one thread.
struct ThreadSetting {
    int count;  // as cv::setNumThreads takes it; -1 restores the default
    const char* name;
};

const std::vector<ThreadSetting>& threadSettings();

// "/<size>/c<channels>/<threads>", the tail of every per-frame benchmark's name.
std::string frameSuffix(const FrameSize& size, int channels, const ThreadSetting& threads);

// A frame of noise with the given channels, 8 bits each.
cv::Mat noiseFrame(const FrameSize& size, int channels);

void registerFrameBenchmarks();
void registerOperationBenchmarks();

}  // namespace bench
