#include "measure/measure_detail.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

namespace calicenter::measure::detail {

namespace {

// Whole values below this are counted for their median rather than
// selected: an 8-bit frame's mask responses (at most 8 x 255) fit.
constexpr int kCountedLevels = 4096;

// The level at which counts[0..levels) holding total values reach past the
// middle (total / 2): the value nth_element would put there.
int countedMiddle(const int* counts, int levels, size_t total) {
    size_t below = 0;
    for (int level = 0; level < levels; ++level) {
        below += counts[level];
        if (below > total / 2) {
            return level;
        }
    }
    return levels - 1;
}

// The value nth_element would put at the middle (values.size() / 2) of
// values, which are not negative. Where they are whole numbers below
// kCountedLevels, as an 8-bit frame's are, by counting them: the same value,
// without the partitioning that many equal values make slow.
double middleValue(std::vector<double>& values) {
    std::array<int, kCountedLevels> counts{};
    bool counted = true;
    for (double v : values) {
        // Whole below kCountedLevels (NaN is not below it); the values are
        // not negative, so the cast truncates to the floor.
        if (!(v < kCountedLevels) || static_cast<double>(static_cast<int>(v)) != v) {
            counted = false;
            break;
        }
        ++counts[static_cast<size_t>(v)];
    }
    if (counted && !values.empty()) {
        return countedMiddle(counts.data(), kCountedLevels, values.size());
    }
    // A colour frame's grey is not whole: its noisy values are selected
    // without nth_element's mispredicted partition (median.cpp), the same value.
    const size_t middle = values.size() / 2;
    return orderStatistic(std::move(values), middle);
}

// At most about this many pixels are probed for the noise: its median is
// then known to a few percent, and a large region costs no more.
constexpr int kMaxProbes = 4000;

// The step between probed pixels, along rows and columns, of a rows x cols
// image (at least 3 x 3).
int probeStride(int rows, int cols) {
    const double area = double(rows - 2) * (cols - 2);
    return std::max(1, static_cast<int>(std::sqrt(area / kMaxProbes)));
}

// The noise's standard deviation from the median of the mask's absolute
// responses: 1.4826 makes a median absolute value a Gaussian's sigma, and
// the mask's weights (1, -2, 4) have a response of sigma * 6 on white noise.
double noiseOfMiddle(double middle) { return 1.4826 * middle / 6.0; }

// Fewer probes off the clipping levels than this leave their median
// uncertain by more than an eighth (1.2 / sqrt(n) of it): the region's
// noise is then the median of all its probes, as if nothing clipped.
constexpr size_t kFewestUnclippedProbes = 100;

// Whether a pixel's 3 x 3 neighbourhood (the rows above, at and below it,
// neighbours step values apart) reaches low or high; without branches, as
// most probes of a clipping region are near neither.
template <typename Pixel>
bool touchesLevel(const Pixel* a, const Pixel* b, const Pixel* c, int step, Pixel low, Pixel high) {
    const auto inRow = [&](const Pixel* row) {
        return (row[-step] <= low) | (row[-step] >= high) | (row[0] <= low) | (row[0] >= high) | (row[step] <= low) |
               (row[step] >= high);
    };
    return inRow(a) | inRow(b) | inRow(c);
}

// The noise of the pixels, from a mask that cancels flat areas and ramps
// (Immerkaer's); the median keeps the few pixels on edges out of it. Of the
// float grey, or of an 8-bit frame's own pixels, whose sums are the same
// whole numbers. Where the pixels clip (screened), a probe whose 3 x 3
// pixels reach clipLow or clipHigh is left out: where a clipped plateau (a
// saturated disk, a black border) fills much of the region, its noiseless
// zeros would pull the median down, to a third of the noise and less on
// saturated disks, and every threshold and error drawn from the noise with
// it. A probe beside the plateau sees noise cut by the clipping: it goes too.
template <typename Pixel>
double pixelNoise(const cv::Mat& grey, bool screened, double clipLow, double clipHigh) {
    if (grey.rows < 3 || grey.cols < 3) {
        return 0.0;
    }
    const int stride = probeStride(grey.rows, grey.cols);
    std::vector<double> values, clipped;
    values.reserve(static_cast<size_t>(((grey.rows - 3) / stride + 1) * ((grey.cols - 3) / stride + 1)));
    // The levels are the pixels' own (0 and 255, 65535, or a colour grey's
    // cut), so compared in the pixels' type.
    const Pixel low = screened ? static_cast<Pixel>(clipLow) : Pixel(0);
    const Pixel high = screened ? static_cast<Pixel>(clipHigh) : Pixel(0);
    for (int y = 1; y + 1 < grey.rows; y += stride) {
        const Pixel* a = grey.ptr<Pixel>(y - 1);
        const Pixel* b = grey.ptr<Pixel>(y);
        const Pixel* c = grey.ptr<Pixel>(y + 1);
        for (int x = 1; x + 1 < grey.cols; x += stride) {
            const double l = (a[x - 1] + a[x + 1] + c[x - 1] + c[x + 1]) - 2.0 * (a[x] + c[x] + b[x - 1] + b[x + 1]) +
                             4.0 * b[x];
            (screened && touchesLevel(a + x, b + x, c + x, 1, low, high) ? clipped : values).push_back(std::abs(l));
        }
    }
    if (values.size() < kFewestUnclippedProbes) {
        values.insert(values.end(), clipped.begin(), clipped.end());
    }
    return noiseOfMiddle(middleValue(values));
}

// The noise of each of an 8-bit colour region's first three channels, as
// pixelNoise gives it of each channel's float plane, in one pass over the
// interleaved pixels. The mask's responses to whole values below 256 are
// whole and at most kEightBitResponse, so they are counted straight into
// each channel's table in integers: no values stored, none tested for being
// whole, the same medians. A channel that clips counts the probes reaching
// 0 or 255 in a table of their own, which joins the median only where
// pixelNoise's would take them too.
void eightBitChannelNoise(const cv::Mat& part, const bool clips[3], double noise[3]) {
    constexpr int kEightBitResponse = 8 * 255;  // the mask's positive weights' sum times the top level
    constexpr int kTable = kEightBitResponse + 1;
    std::fill(noise, noise + 3, 0.0);
    if (part.rows < 3 || part.cols < 3) {
        return;
    }
    const int stride = probeStride(part.rows, part.cols);
    const int channels = part.channels();
    // Per channel, the table of the probes off the levels, then of those at them.
    std::vector<int> counts(3 * 2 * kTable, 0);
    const size_t probes = size_t((part.rows - 3) / stride + 1) * size_t((part.cols - 3) / stride + 1);
    size_t clippedProbes[3] = {0, 0, 0};
    const int step = stride * channels;
    for (int y = 1; y + 1 < part.rows; y += stride) {
        const uchar* a = part.ptr<uchar>(y - 1);
        const uchar* b = part.ptr<uchar>(y);
        const uchar* c = part.ptr<uchar>(y + 1);
        for (int k = 0; k < 3; ++k) {
            int* table = counts.data() + 2 * k * kTable;
            int* clippedTable = table + kTable;
            for (int x = 1, i = channels + k; x + 1 < part.cols; x += stride, i += step) {
                const int l = (a[i - channels] + a[i + channels] + c[i - channels] + c[i + channels]) -
                              2 * (a[i] + c[i] + b[i - channels] + b[i + channels]) + 4 * b[i];
                if (clips[k] && touchesLevel<uchar>(a + i, b + i, c + i, channels, 0, 255)) {
                    ++clippedTable[std::abs(l)];
                    ++clippedProbes[k];
                    continue;
                }
                ++table[std::abs(l)];
            }
        }
    }
    for (int k = 0; k < 3; ++k) {
        int* table = counts.data() + 2 * k * kTable;
        size_t counted = probes - clippedProbes[k];
        if (counted < kFewestUnclippedProbes) {
            for (int level = 0; level < kTable; ++level) {
                table[level] += table[kTable + level];
            }
            counted = probes;
        }
        noise[k] = noiseOfMiddle(countedMiddle(table, kTable, counted));
    }
}

// A colour frame's channels clip one by one: the grey above the level where
// its first channel clips is no longer the scene's grey (of a warm light the
// red clips first, and the grey goes on rising more slowly). The grey is
// cut there, and that level is its clipping level, so that a clipped edge is
// modelled as the frame clipped it. A channel clipping far below the frame's
// top is a coloured object's, not the light's: the frame's levels stand.
constexpr double kChannelClipShare = 0.8;  // of the range from the low level to the high one

// Over the grey pixels: their extremes, and those of the pixels where some
// channel lies at the frame's top (bottom) level, in one pass.
struct ChannelExtremes {
    float lowest = std::numeric_limits<float>::infinity(), highest = -std::numeric_limits<float>::infinity();
    float lowestAtTop = std::numeric_limits<float>::infinity();
    float highestAtBottom = -std::numeric_limits<float>::infinity();
    bool anyAtTop = false, anyAtBottom = false;
};

template <typename T>
ChannelExtremes channelExtremes(const cv::Mat& values, const cv::Mat& grey, double top, double bottom) {
    ChannelExtremes out;
    const int channels = values.channels();
#if CV_SIMD128
    // An 8-bit frame's, sixteen pixels at a time: the masks of a channel at
    // 255 or 0 widened to the grey's four-pixel vectors.
    const bool eightBit = std::is_same_v<T, uchar> && top == 255.0 && bottom == 0.0;
    const cv::v_float32x4 above = cv::v_setall_f32(std::numeric_limits<float>::infinity());
    const cv::v_float32x4 below = cv::v_setall_f32(-std::numeric_limits<float>::infinity());
    cv::v_float32x4 lowest = above, highest = below, lowestAtTop = above, highestAtBottom = below;
    cv::v_uint8x16 anyAtTop = cv::v_setzero_u8(), anyAtBottom = cv::v_setzero_u8();
#endif
    for (int y = 0; y < values.rows; ++y) {
        const T* in = values.ptr<T>(y);
        const float* g = grey.ptr<float>(y);
        int x = 0;
#if CV_SIMD128
        if constexpr (std::is_same_v<T, uchar>) {
            for (; eightBit && x + 16 <= values.cols; x += 16) {
                cv::v_uint8x16 v[4];
                if (channels == 3) {
                    cv::v_load_deinterleave(in + 3 * x, v[0], v[1], v[2]);
                } else {
                    cv::v_load_deinterleave(in + 4 * x, v[0], v[1], v[2], v[3]);
                }
                const cv::v_uint8x16 atTop = cv::v_max(cv::v_max(v[0], v[1]), v[2]) == cv::v_setall_u8(255);
                const cv::v_uint8x16 atBottom = cv::v_min(cv::v_min(v[0], v[1]), v[2]) == cv::v_setzero_u8();
                anyAtTop = anyAtTop | atTop;
                anyAtBottom = anyAtBottom | atBottom;
                cv::v_int32x4 topMasks[4], bottomMasks[4];
                for (const auto& [mask, wide] : {std::pair{atTop, topMasks}, std::pair{atBottom, bottomMasks}}) {
                    cv::v_int16x8 half[2];
                    cv::v_expand(cv::v_reinterpret_as_s8(mask), half[0], half[1]);
                    cv::v_expand(half[0], wide[0], wide[1]);
                    cv::v_expand(half[1], wide[2], wide[3]);
                }
                for (int q = 0; q < 4; ++q) {
                    const cv::v_float32x4 level = cv::v_load(g + x + 4 * q);
                    lowest = cv::v_min(lowest, level);
                    highest = cv::v_max(highest, level);
                    lowestAtTop =
                        cv::v_min(lowestAtTop, cv::v_select(cv::v_reinterpret_as_f32(topMasks[q]), level, above));
                    highestAtBottom = cv::v_max(
                        highestAtBottom, cv::v_select(cv::v_reinterpret_as_f32(bottomMasks[q]), level, below));
                }
            }
        }
#endif
        for (in += x * channels; x < values.cols; ++x, in += channels) {
            const T brightest = std::max({in[0], in[1], in[2]}), darkest = std::min({in[0], in[1], in[2]});
            const float v = g[x];
            out.lowest = std::min(out.lowest, v);
            out.highest = std::max(out.highest, v);
            if (brightest >= top) {
                out.anyAtTop = true;
                out.lowestAtTop = std::min(out.lowestAtTop, v);
            }
            if (darkest <= bottom) {
                out.anyAtBottom = true;
                out.highestAtBottom = std::max(out.highestAtBottom, v);
            }
        }
    }
#if CV_SIMD128
    out.lowest = std::min(out.lowest, cv::v_reduce_min(lowest));
    out.highest = std::max(out.highest, cv::v_reduce_max(highest));
    out.lowestAtTop = std::min(out.lowestAtTop, cv::v_reduce_min(lowestAtTop));
    out.highestAtBottom = std::max(out.highestAtBottom, cv::v_reduce_max(highestAtBottom));
    out.anyAtTop = out.anyAtTop || cv::v_check_any(anyAtTop);
    out.anyAtBottom = out.anyAtBottom || cv::v_check_any(anyAtBottom);
#endif
    return out;
}

// Whether some pixel of an 8-bit colour region has one of its first three
// channels at 0 or 255, its bytes read as they lie (an alpha channel's
// masked off). Most colour frames have none, and their grey's extremes are
// then all channelExtremes would find: its masks per pixel cost several
// times this and the grey's plain extremes together.
bool eightBitChannelAtLevel(const cv::Mat& values) {
    const int channels = values.channels();
    const int bytes = values.cols * channels;
#if CV_SIMD128
    // Sixteen bytes are whole pixels of four channels: the alpha bytes are
    // made neither 0 (for the top) nor 255 (for the bottom).
    const bool alpha = channels == 4;
    const cv::v_uint8x16 keep = alpha ? cv::v_reinterpret_as_u8(cv::v_setall_u32(0x00FFFFFFu)) : cv::v_setall_u8(255);
    const cv::v_uint8x16 lift = alpha ? cv::v_reinterpret_as_u8(cv::v_setall_u32(0xFF000000u)) : cv::v_setzero_u8();
    cv::v_uint8x16 highest = cv::v_setzero_u8(), lowest = cv::v_setall_u8(255);
#endif
    for (int y = 0; y < values.rows; ++y) {
        const uchar* in = values.ptr<uchar>(y);
        int i = 0;
#if CV_SIMD128
        for (; i + 16 <= bytes; i += 16) {
            const cv::v_uint8x16 v = cv::v_load(in + i);
            highest = cv::v_max(highest, v & keep);
            lowest = cv::v_min(lowest, v | lift);
        }
#endif
        // The rest byte by byte: three channels' vectors end inside a pixel.
        for (; i < bytes; ++i) {
            const bool isAlpha = channels == 4 && i % 4 == 3;
            if (!isAlpha && (in[i] == 0 || in[i] == 255)) {
                return true;
            }
        }
    }
#if CV_SIMD128
    return cv::v_reduce_max(highest) == 255 || cv::v_reduce_min(lowest) == 0;
#else
    return false;
#endif
}

// The grey's extremes after the cut, into lo and hi: the cuts are monotone,
// so the extremes are cut as the pixels are.
void clipWithChannels(const cv::Mat& values, GreyFrame& grey, double& lo, double& hi) {
    if (values.depth() == CV_8U && grey.clipHigh == 255.0 && grey.clipLow == 0.0 && !eightBitChannelAtLevel(values)) {
        cv::minMaxLoc(grey.pixels, &lo, &hi);
        return;
    }
    const ChannelExtremes e = values.depth() == CV_8U
                                  ? channelExtremes<uchar>(values, grey.pixels, grey.clipHigh, grey.clipLow)
                                  : channelExtremes<ushort>(values, grey.pixels, grey.clipHigh, grey.clipLow);
    lo = e.lowest;
    hi = e.highest;
    const double range = grey.clipHigh - grey.clipLow;
    if (e.anyAtTop) {
        const double level = e.lowestAtTop;
        if (level >= grey.clipLow + kChannelClipShare * range) {
            grey.clipHigh = level;
            cv::min(grey.pixels, level, grey.pixels);
            lo = std::min(lo, level);
            hi = std::min(hi, level);
        }
    }
    if (e.anyAtBottom) {
        const double level = e.highestAtBottom;
        if (level <= grey.clipHigh - kChannelClipShare * range) {
            grey.clipLow = level;
            cv::max(grey.pixels, level, grey.pixels);
            lo = std::max(lo, level);
            hi = std::max(hi, level);
        }
    }
}

// Rows per stripe of the conversion to grey, which runs over OpenCV's
// threads: on a large frame the float copy is a serial stretch as long as
// the whole proposal stage on all threads.
constexpr int kConversionStripeRows = 64;

// The region as float grey, with the module's grey weights.
cv::Mat greyValues(const cv::Mat& region) {
    cv::Mat grey(region.size(), CV_32FC1);
    forEachStripe(region.rows, kConversionStripeRows, [&](const cv::Range& rows) {
        cv::Mat out = grey.rowRange(rows);
        if (region.channels() == 1) {
            region.rowRange(rows).convertTo(out, CV_32F);
            return;
        }
        cv::Mat values;
        region.rowRange(rows).convertTo(values, CV_32F);
        cv::cvtColor(values, out, region.channels() == 3 ? cv::COLOR_BGR2GRAY : cv::COLOR_BGRA2GRAY);
    });
    return grey;
}

// The first three channels of an integer frame's pixels as float planes,
// with each channel's lowest and highest value: one pass where cv::split
// and three conversions would make four. 8-bit colour, the usual frame, is
// taken sixteen pixels at a time.
template <typename T>
void channelsToFloat(const cv::Mat& part, cv::Mat planes[3], int lowest[3], int highest[3]) {
    const int channels = part.channels();
    for (int c = 0; c < 3; ++c) {
        planes[c].create(part.size(), CV_32FC1);
    }
    T lo[3], hi[3];
    std::fill(lo, lo + 3, std::numeric_limits<T>::max());
    std::fill(hi, hi + 3, std::numeric_limits<T>::min());
#if CV_SIMD128
    cv::v_uint8x16 vlo[3], vhi[3];
    for (int c = 0; c < 3; ++c) {
        vlo[c] = cv::v_setall_u8(255);
        vhi[c] = cv::v_setzero_u8();
    }
#endif
    for (int y = 0; y < part.rows; ++y) {
        const T* in = part.ptr<T>(y);
        float* out[3] = {planes[0].ptr<float>(y), planes[1].ptr<float>(y), planes[2].ptr<float>(y)};
        int x = 0;
#if CV_SIMD128
        if constexpr (std::is_same_v<T, uchar>) {
            for (; x + 16 <= part.cols; x += 16) {
                cv::v_uint8x16 v[4];
                if (channels == 3) {
                    cv::v_load_deinterleave(in + 3 * x, v[0], v[1], v[2]);
                } else {
                    cv::v_load_deinterleave(in + 4 * x, v[0], v[1], v[2], v[3]);
                }
                for (int c = 0; c < 3; ++c) {
                    vlo[c] = cv::v_min(vlo[c], v[c]);
                    vhi[c] = cv::v_max(vhi[c], v[c]);
                    cv::v_uint16x8 half[2];
                    cv::v_expand(v[c], half[0], half[1]);
                    for (int h = 0; h < 2; ++h) {
                        cv::v_uint32x4 quarter[2];
                        cv::v_expand(half[h], quarter[0], quarter[1]);
                        for (int q = 0; q < 2; ++q) {
                            cv::v_store(out[c] + x + 8 * h + 4 * q, cv::v_cvt_f32(cv::v_reinterpret_as_s32(quarter[q])));
                        }
                    }
                }
            }
        }
#endif
        for (; x < part.cols; ++x) {
            for (int c = 0; c < 3; ++c) {
                const T v = in[x * channels + c];
                out[c][x] = static_cast<float>(v);
                lo[c] = std::min(lo[c], v);
                hi[c] = std::max(hi[c], v);
            }
        }
    }
    for (int c = 0; c < 3; ++c) {
        lowest[c] = lo[c];
        highest[c] = hi[c];
#if CV_SIMD128
        if constexpr (std::is_same_v<T, uchar>) {
            lowest[c] = std::min<int>(lowest[c], cv::v_reduce_min(vlo[c]));
            highest[c] = std::max<int>(highest[c], cv::v_reduce_max(vhi[c]));
        }
#endif
    }
}

}  // namespace

std::string frameProblem(const cv::Mat& frame) {
    if (frame.empty() || frame.data == nullptr) {
        return "the frame is empty";
    }
    if (frame.dims != 2) {
        return "the frame has " + std::to_string(frame.dims) + " dimensions; a picture has two";
    }
    const int channels = frame.channels();
    if (channels != 1 && channels != 3 && channels != 4) {
        return "the frame has " + std::to_string(channels) +
               " channels; grey (1), colour (3) or colour with alpha (4) is needed";
    }
    if (frame.cols < 4 || frame.rows < 4) {
        return "the frame (" + std::to_string(frame.cols) + " x " + std::to_string(frame.rows) +
               " pixels) is too small to hold a circle";
    }
    return {};
}

GreyFrame greyRegion(const cv::Mat& frame, const cv::Rect& region) {
    GreyFrame grey;
    grey.source = &frame;
    grey.frameSize = frame.size();
    grey.region = region & cv::Rect(cv::Point(0, 0), frame.size());
    if (grey.region.empty()) {
        return grey;
    }
    // Converted to float first, so that 16-bit and float frames keep their
    // resolution; the grey weights are the module's.
    grey.pixels = greyValues(frame(grey.region));
    if (frame.depth() == CV_32F || frame.depth() == CV_64F || frame.depth() == CV_16F) {
        // Float frames may hold NaN or infinities; an edge of finite height
        // stands in for them so that every sum stays finite.
        cv::patchNaNs(grey.pixels, 0.0);
        constexpr double kLimit = 1e15;
        cv::min(grey.pixels, kLimit, grey.pixels);
        cv::max(grey.pixels, -kLimit, grey.pixels);
    }
    switch (frame.depth()) {
        case CV_8U:
            grey.clipLow = 0.0;
            grey.clipHigh = 255.0;
            break;
        case CV_16U:
            grey.clipLow = 0.0;
            grey.clipHigh = 65535.0;
            break;
        default:
            break;
    }
    if (std::isfinite(grey.clipHigh)) {
        double lo = 0.0, hi = 0.0;
        if (frame.channels() >= 3) {
            clipWithChannels(frame(grey.region), grey, lo, hi);
        } else {
            cv::minMaxLoc(grey.pixels, &lo, &hi);
        }
        // Half a level, as bilinear samples next to a clipped pixel are.
        grey.clips = hi >= grey.clipHigh - 0.5 || lo <= grey.clipLow + 0.5;
    }
    grey.noise = regionNoise(grey);
    return grey;
}

double regionNoise(const GreyFrame& grey) {
    return pixelNoise<float>(grey.pixels, grey.clips, grey.clipLow, grey.clipHigh);
}

GreyFrame greyStatistics(const cv::Mat& frame) {
    if (frame.type() != CV_8UC1) {
        return greyRegion(frame, cv::Rect(cv::Point(0, 0), frame.size()));
    }
    GreyFrame grey;
    grey.source = &frame;
    grey.frameSize = frame.size();
    grey.wholeStatistics = true;
    grey.clipLow = 0.0;
    grey.clipHigh = 255.0;
    double lo = 0.0, hi = 0.0;
    cv::minMaxLoc(frame, &lo, &hi);
    grey.clips = hi >= grey.clipHigh - 0.5 || lo <= grey.clipLow + 0.5;
    grey.noise = pixelNoise<uchar>(frame, grey.clips, grey.clipLow, grey.clipHigh);
    return grey;
}

void channelRegions(const cv::Mat& frame, const cv::Rect& region, GreyFrame channels[3]) {
    const cv::Mat part = frame(region & cv::Rect(cv::Point(0, 0), frame.size()));
    const cv::Rect whole(cv::Point(0, 0), part.size());
    const int depth = frame.depth();
    if ((depth != CV_8U && depth != CV_16U) || part.empty()) {
        cv::Mat planes[4];
        cv::split(part, planes);
        for (int c = 0; c < 3; ++c) {
            channels[c] = greyRegion(planes[c], whole);
            channels[c].source = nullptr;
        }
        return;
    }
    cv::Mat planes[3];
    int lowest[3], highest[3];
    if (depth == CV_8U) {
        channelsToFloat<uchar>(part, planes, lowest, highest);
    } else {
        channelsToFloat<ushort>(part, planes, lowest, highest);
    }
    const double top = depth == CV_8U ? 255.0 : 65535.0;
    bool clips[3];
    for (int c = 0; c < 3; ++c) {
        clips[c] = highest[c] >= top - 0.5 || lowest[c] <= 0.5;
    }
    double noise[3];
    if (depth == CV_8U) {
        eightBitChannelNoise(part, clips, noise);
    } else {
        for (int c = 0; c < 3; ++c) {
            noise[c] = pixelNoise<float>(planes[c], clips[c], 0.0, top);
        }
    }
    for (int c = 0; c < 3; ++c) {
        GreyFrame& grey = channels[c];
        grey = GreyFrame();
        grey.frameSize = part.size();
        grey.region = whole;
        grey.pixels = planes[c];
        grey.clipLow = 0.0;
        grey.clipHigh = top;
        grey.clips = clips[c];
        grey.noise = noise[c];
    }
}

void coverRegion(GreyFrame& grey, const cv::Rect& region) {
    const cv::Rect wanted = region & cv::Rect(cv::Point(0, 0), grey.frameSize);
    if (grey.source == nullptr || wanted.empty() || (wanted & grey.region) == wanted) {
        return;
    }
    const cv::Rect grown = wanted | grey.region;
    if (grey.wholeStatistics) {
        // An 8-bit grey frame's (greyStatistics): its noise and clipping
        // stand, only its pixels are made grey.
        grey.pixels = greyValues((*grey.source)(grown));
        grey.region = grown;
        return;
    }
    grey = greyRegion(*grey.source, grown);
}

cv::Rect reachOf(cv::Point2d centre, double outerRadius) {
    // Clamped before the cast, so that any finite circle gives a valid box.
    constexpr double kLimit = 1 << 28;
    const double reach = outerRadius + 8.0;
    const auto edge = [&](double v) { return static_cast<int>(std::clamp(v, -kLimit, kLimit)); };
    const int x0 = edge(std::floor(centre.x - reach)), x1 = edge(std::ceil(centre.x + reach) + 1);
    const int y0 = edge(std::floor(centre.y - reach)), y1 = edge(std::ceil(centre.y + reach) + 1);
    return cv::Rect(x0, y0, x1 - x0, y1 - y0);
}

cv::Rect firstScanRegion(cv::Size frame, const CircleMark& mark, const RefineOptions& options) {
    const cv::Rect whole(cv::Point(0, 0), frame);
    const double reach = std::abs(mark.radius) + bandHalfWidth(mark, options);
    if (std::isfinite(mark.x) && std::isfinite(mark.y) && std::isfinite(reach)) {
        const cv::Rect near = reachOf({mark.x, mark.y}, reach) & whole;
        if (near.width >= 2 && near.height >= 2) {
            return near;
        }
    }
    return whole;
}

}  // namespace calicenter::measure::detail
