#include "measure/measure_detail.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace calicenter::measure::detail {

namespace {

// The value nth_element would put at the middle (values.size() / 2) of
// values, which are not negative. Where they are whole numbers below
// kCountedLevels, as an 8-bit frame's are, by counting them: the same value,
// without the partitioning that many equal values make slow.
double middleValue(std::vector<double>& values) {
    constexpr int kCountedLevels = 4096;
    std::array<int, kCountedLevels> counts{};
    bool counted = true;
    for (double v : values) {
        if (!(v < kCountedLevels) || v != std::floor(v)) {
            counted = false;
            break;
        }
        ++counts[static_cast<size_t>(v)];
    }
    if (counted) {
        size_t below = 0;
        for (int level = 0; level < kCountedLevels; ++level) {
            below += counts[level];
            if (below > values.size() / 2) {
                return level;
            }
        }
    }
    auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), mid, values.end());
    return *mid;
}

// The noise of the pixels, from a mask that cancels flat areas and ramps
// (Immerkaer's); the median keeps the few pixels on edges out of it. Of the
// float grey, or of an 8-bit frame's own pixels, whose sums are the same
// whole numbers.
template <typename Pixel>
double pixelNoise(const cv::Mat& grey) {
    constexpr int kMaxProbes = 4000;
    if (grey.rows < 3 || grey.cols < 3) {
        return 0.0;
    }
    const double area = double(grey.rows - 2) * (grey.cols - 2);
    const int stride = std::max(1, static_cast<int>(std::sqrt(area / kMaxProbes)));
    std::vector<double> values;
    for (int y = 1; y + 1 < grey.rows; y += stride) {
        const Pixel* a = grey.ptr<Pixel>(y - 1);
        const Pixel* b = grey.ptr<Pixel>(y);
        const Pixel* c = grey.ptr<Pixel>(y + 1);
        for (int x = 1; x + 1 < grey.cols; x += stride) {
            const double l = (a[x - 1] + a[x + 1] + c[x - 1] + c[x + 1]) - 2.0 * (a[x] + c[x] + b[x - 1] + b[x + 1]) +
                             4.0 * b[x];
            values.push_back(std::abs(l));
        }
    }
    return 1.4826 * middleValue(values) / 6.0;
}

// A colour frame's channels clip one by one: the grey above the level where
// its first channel clips is no longer the scene's grey (of a warm light the
// red clips first, and the grey goes on rising more slowly). The grey is
// cut there, and that level is its clipping level, so that a clipped edge is
// modelled as the frame clipped it. A channel clipping far below the frame's
// top is a coloured object's, not the light's: the frame's levels stand.
constexpr double kChannelClipShare = 0.8;  // of the range from the low level to the high one

void clipWithChannels(const cv::Mat& values, GreyFrame& grey) {
    std::vector<cv::Mat> planes;
    cv::split(values, planes);
    cv::Mat brightest, darkest;
    cv::max(planes[0], planes[1], brightest);
    cv::max(brightest, planes[2], brightest);
    cv::min(planes[0], planes[1], darkest);
    cv::min(darkest, planes[2], darkest);
    const double range = grey.clipHigh - grey.clipLow;
    double level = 0.0, unused = 0.0;
    const cv::Mat high = brightest >= grey.clipHigh;
    if (cv::countNonZero(high) > 0) {
        cv::minMaxLoc(grey.pixels, &level, &unused, nullptr, nullptr, high);
        if (level >= grey.clipLow + kChannelClipShare * range) {
            grey.clipHigh = level;
            cv::min(grey.pixels, level, grey.pixels);
        }
    }
    const cv::Mat low = darkest <= grey.clipLow;
    if (cv::countNonZero(low) > 0) {
        cv::minMaxLoc(grey.pixels, &unused, &level, nullptr, nullptr, low);
        if (level <= grey.clipHigh - kChannelClipShare * range) {
            grey.clipLow = level;
            cv::max(grey.pixels, level, grey.pixels);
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
    if (std::isfinite(grey.clipHigh) && frame.channels() >= 3) {
        clipWithChannels(frame(grey.region), grey);
    }
    if (std::isfinite(grey.clipHigh)) {
        double lo = 0.0, hi = 0.0;
        cv::minMaxLoc(grey.pixels, &lo, &hi);
        // Half a level, as bilinear samples next to a clipped pixel are.
        grey.clips = hi >= grey.clipHigh - 0.5 || lo <= grey.clipLow + 0.5;
    }
    grey.noise = pixelNoise<float>(grey.pixels);
    return grey;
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
    grey.noise = pixelNoise<uchar>(frame);
    return grey;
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
