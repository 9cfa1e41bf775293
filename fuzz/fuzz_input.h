#pragma once

// Turns fuzzer bytes into the matrices and shapes the module meets.

#include <QList>
#include <QtGlobal>

#include <fuzzer/FuzzedDataProvider.h>
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace fuzz {

constexpr int kMaxSide = 48;

// A broken invariant is a finding: abort, so that libFuzzer keeps the input.
inline void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

inline void quiet() {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
}

// Any float: raw bits (NaN and infinities among them), one near the frame,
// or one of the values at the edges of what the module accepts.
inline float anyFloat(FuzzedDataProvider& in) {
    static const float edges[] = {
        0.0f, -0.0f, 0.4f, 0.5f, -0.5f, 1048576.0f, 1048577.0f, -1048577.0f, 2147483648.0f, 1e30f, -1e30f,
        std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min(),
        std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest()};
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: {
        const uint32_t bits = in.ConsumeIntegral<uint32_t>();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    case 1:
        return in.ConsumeFloatingPointInRange(-8.0f, static_cast<float>(kMaxSide) + 8.0f);
    default:
        return edges[in.ConsumeIntegralInRange<size_t>(0, sizeof(edges) / sizeof(edges[0]) - 1)];
    }
}

// The pixels of a continuous matrix from the fuzzer's bytes, zero where they run out.
inline void fillContinuous(FuzzedDataProvider& in, cv::Mat& m) {
    const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(m.total() * m.elemSize());
    if (!bytes.empty()) {
        std::memcpy(m.data, bytes.data(), bytes.size());
    }
}

// Three or four dimensions of up to 6 each (0 among them), so rows and
// columns of -1 for a matrix that is not a plane.
inline cv::Mat anyNDimensional(FuzzedDataProvider& in, int type) {
    int sizes[4];
    const int dims = in.ConsumeIntegralInRange(3, 4);
    for (int d = 0; d < dims; ++d) {
        sizes[d] = in.ConsumeIntegralInRange(0, 6);
    }
    cv::Mat m = cv::Mat::zeros(dims, sizes, type);
    fillContinuous(in, m);
    return m;
}

// Up to kMaxSide on a side, 1 to 5 channels, any depth, continuous or a view
// into a larger matrix, and now and then of more than two dimensions; the
// pixels come from the fuzzer's bytes.
inline cv::Mat anyMatrix(FuzzedDataProvider& in) {
    static const int depths[] = {CV_8U, CV_8S, CV_16U, CV_16S, CV_32S, CV_32F, CV_64F};
    const bool plane = in.ConsumeProbability<float>() < 0.9f;
    const int channels = in.ConsumeIntegralInRange(1, 5);
    const int depth = depths[in.ConsumeIntegralInRange<size_t>(0, 6)];
    const int type = CV_MAKETYPE(depth, channels);
    if (!plane) {
        return anyNDimensional(in, type);
    }
    const int rows = in.ConsumeIntegralInRange(0, kMaxSide);
    const int cols = in.ConsumeIntegralInRange(0, kMaxSide);
    const bool view = in.ConsumeBool();
    const int padX = view ? in.ConsumeIntegralInRange(0, 5) : 0;
    const int padY = view ? in.ConsumeIntegralInRange(0, 5) : 0;
    cv::Mat whole = cv::Mat::zeros(rows + padY, cols + padX, type);
    cv::Mat m = whole(cv::Rect(padX, padY, cols, rows));
    for (int r = 0; r < m.rows && in.remaining_bytes() > 0; ++r) {
        const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(m.cols * m.elemSize());
        std::memcpy(m.ptr(r), bytes.data(), bytes.size());
    }
    return m;
}

}  // namespace fuzz
