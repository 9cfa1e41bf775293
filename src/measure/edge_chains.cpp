#include "measure/edge_chains.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace calicenter::measure::detail {

namespace {

// Edges are found on tiles of this side (px; against 256, a tenth less
// time in the margins and the calls on the proposal benchmark), each with its own
// thresholds, seen with a margin so that the suppression of non-maxima and
// the hysteresis at a tile's border see what lies beyond it. Each tile
// takes its own gradient (Sobel runs on one thread in OpenCV 4.6, and the
// frame's gradient whole would be four bytes a pixel, whose page faults
// serialise the threads on a large frame); filtered in place in the
// picture, a tile's gradient is the frame's.
constexpr int kEdgeTile = 512;
constexpr int kEdgeTileMargin = 8;
// A tile's share of strong pixels is estimated on every eighth row (64 of a
// tile's, 32768 pixels: a share of 2 % to within a twentieth of itself).
constexpr int kShareRowStep = 8;
// The largest L2 magnitude of the 3 x 3 Sobel gradient of 8-bit grey: 4 x
// 255 in each direction.
constexpr int kMaxMagnitude = 1443;

// How many of a row's pixels have a squared gradient magnitude above
// `above`; the squares (at most 2 x 1020^2) fit 32 bits.
int squaresAbove(const short* gx, const short* gy, int n, int above) {
    int count = 0, x = 0;
#if CV_SIMD128
    constexpr int kLanes = cv::v_int16x8::nlanes;
    const cv::v_int32x4 bar = cv::v_setall_s32(above);
    cv::v_int32x4 counted = cv::v_setzero_s32();  // -1 for each pixel above
    for (; x + kLanes <= n; x += kLanes) {
        const cv::v_int16x8 a = cv::v_load(gx + x), b = cv::v_load(gy + x);
        cv::v_int32x4 aLow, aHigh, bLow, bHigh;
        cv::v_mul_expand(a, a, aLow, aHigh);
        cv::v_mul_expand(b, b, bLow, bHigh);
        counted += cv::v_reinterpret_as_s32((aLow + bLow) > bar) + cv::v_reinterpret_as_s32((aHigh + bHigh) > bar);
    }
    count = -cv::v_reduce_sum(counted);
#endif
    for (; x < n; ++x) {
        count += gx[x] * gx[x] + gy[x] * gy[x] > above ? 1 : 0;
    }
    return count;
}

// The tile's thresholds: raised where texture would make more than the
// allowed share of its pixels strong. Texture alone never forms a circle,
// and a circle's edge is the strongest thing along it, so it stays; the
// cost of the hysteresis and of every later stage grows with the edge
// pixels that texture would give. The histogram of magnitudes is read only
// above floor.high, so that only the pixels above it take a square root.
EdgeThresholds tileThresholds(const cv::Mat& dx, const cv::Mat& dy, const EdgeThresholds& floor) {
    const int highSquared = static_cast<int>(std::min(floor.high * floor.high, double(2 * kMaxMagnitude * kMaxMagnitude)));
    // Most tiles have few strong pixels: counted on squares first, the
    // histogram is made only where they are too many.
    int samples = 0, strong = 0;
    for (int y = 0; y < dx.rows; y += kShareRowStep) {
        strong += squaresAbove(dx.ptr<short>(y), dy.ptr<short>(y), dx.cols, highSquared);
        samples += dx.cols;
    }
    const int allowed = static_cast<int>(floor.maxStrongShare * samples);
    if (strong <= allowed) {
        return floor;
    }
    // A magnitude rounds to a level above floor.high, at least `lowest`,
    // exactly where its square exceeds lowest * (lowest - 1): (lowest - 0.5)
    // squared is never a whole number.
    const double lowest = std::floor(std::min(floor.high, double(kMaxMagnitude + 1))) + 1.0;
    const int histogramFrom = static_cast<int>(lowest * (lowest - 1.0));
    std::vector<int> histogram(kMaxMagnitude + 2, 0);
    for (int y = 0; y < dx.rows; y += kShareRowStep) {
        const short* gx = dx.ptr<short>(y);
        const short* gy = dy.ptr<short>(y);
        for (int x = 0; x < dx.cols; ++x) {
            const int squared = gx[x] * gx[x] + gy[x] * gy[x];
            if (squared > histogramFrom) {
                const int magnitude = cvRound(std::sqrt(double(squared)));
                ++histogram[std::min(kMaxMagnitude + 1, magnitude)];
            }
        }
    }
    int above = 0;
    for (int level = kMaxMagnitude + 1; level > floor.high; --level) {
        above += histogram[level];
        if (above > allowed) {
            EdgeThresholds raised = floor;
            raised.high = level + 1.0;
            raised.low = floor.low * raised.high / floor.high;
            return raised;
        }
    }
    return floor;
}

// Lists a tile's edge pixels (Canny's 255s), row by row, at origin in the
// frame. Most runs of pixels hold none and are passed over whole.
void listEdges(const cv::Mat& found, cv::Point origin, std::vector<cv::Point>& points) {
    for (int y = 0; y < found.rows; ++y) {
        const uchar* from = found.ptr<uchar>(y);
        const int row = origin.y + y;
        int x = 0;
#if CV_SIMD128
        constexpr int kRun = cv::v_uint8x16::nlanes;
        const cv::v_uint8x16 none = cv::v_setzero_u8();
        for (; x + kRun <= found.cols; x += kRun) {
            if (cv::v_check_any(cv::v_load(from + x) != none)) {
                for (int k = x; k < x + kRun; ++k) {
                    if (from[k] != 0) {
                        points.emplace_back(origin.x + k, row);
                    }
                }
            }
        }
#endif
        for (; x < found.cols; ++x) {
            if (from[x] != 0) {
                points.emplace_back(origin.x + x, row);
            }
        }
    }
}

// Canny's edges tile by tile, each tile with its own thresholds: each
// tile's edge pixels (frame coordinates, row by row) into its slot of
// perTile, in the tiles' raster order, so that the chains need not search
// the frame for them.
void tiledEdges(const cv::Mat& picture, const EdgeThresholds& floor, std::vector<std::vector<cv::Point>>& perTile) {
    std::vector<cv::Rect> cores;
    for (int y = 0; y < picture.rows; y += kEdgeTile) {
        for (int x = 0; x < picture.cols; x += kEdgeTile) {
            cores.emplace_back(x, y, std::min(kEdgeTile, picture.cols - x), std::min(kEdgeTile, picture.rows - y));
        }
    }
    const cv::Rect whole(cv::Point(0, 0), picture.size());
    perTile.assign(cores.size(), {});
    cv::parallel_for_(cv::Range(0, static_cast<int>(cores.size())), [&](const cv::Range& range) {
        cv::Mat dx, dy, tile;
        for (int t = range.start; t < range.end; ++t) {
            const cv::Rect& core = cores[t];
            const cv::Rect seen = cv::Rect(core.x - kEdgeTileMargin, core.y - kEdgeTileMargin,
                                           core.width + 2 * kEdgeTileMargin, core.height + 2 * kEdgeTileMargin) &
                                  whole;
            sobelPair(picture, seen, dx, dy);
            const cv::Rect inTile = core - seen.tl();
            const EdgeThresholds thresholds = tileThresholds(dx(inTile), dy(inTile), floor);
            cv::Canny(dx, dy, tile, thresholds.low, thresholds.high, true);
            listEdges(tile(inTile), core.tl(), perTile[t]);
        }
    });
}

// The frame's edge pixels, one bit each, in a mask one pixel larger on each
// side whose frame of zeros spares the walk along the chains every bounds
// check. A byte a pixel was as large as the picture (2 MB at 1920 x 1080),
// all of it pages written for the first time in a run that finds once (a
// --find run): about 1 ms of their faults there; the bits are an eighth.
class EdgeMask {
public:
    EdgeMask(cv::Size size, const std::vector<std::vector<cv::Point>>& perTile)
        : stride_(size.width + 2), words_((size_t(stride_) * (size.height + 2) + kBits - 1) / kBits, 0) {
        for (const std::vector<cv::Point>& tile : perTile) {
            for (const cv::Point& p : tile) {
                const size_t at = offsetOf(p);
                words_[at / kBits] |= Word(1) << (at % kBits);
            }
        }
    }
    int stride() const { return stride_; }
    size_t offsetOf(cv::Point p) const { return size_t(p.y + 1) * stride_ + (p.x + 1); }
    cv::Point pointAt(size_t at) const {
        return cv::Point(static_cast<int>(at % stride_) - 1, static_cast<int>(at / stride_) - 1);
    }
    // Whether the pixel at offset at is an edge pixel still untaken; takes it.
    bool take(size_t at) {
        Word& word = words_[at / kBits];
        const Word bit = Word(1) << (at % kBits);
        if ((word & bit) == 0) {
            return false;
        }
        word &= ~bit;
        return true;
    }

private:
    using Word = std::uint64_t;
    static constexpr size_t kBits = 64;
    int stride_;
    std::vector<Word> words_;
};

// Walks from the pixel at offset `at` of the mask to a neighbouring edge
// pixel as long as there is one, taking each. The four side neighbours are
// tried before the diagonal ones, so that a chain stepping diagonally
// through a staircase of Canny's pixels takes the stair's corner instead of
// leaving it behind as a chain of one pixel.
void follow(EdgeMask& mask, const std::ptrdiff_t (&neighbours)[8], size_t at, std::vector<size_t>& path) {
    for (;;) {
        size_t next = 0;
        bool found = false;
        for (const std::ptrdiff_t offset : neighbours) {
            if (mask.take(at + offset)) {
                next = at + offset;
                found = true;
                break;
            }
        }
        if (!found) {
            return;
        }
        path.push_back(next);
        at = next;
    }
}

}  // namespace

void sobelPair(const cv::Mat& picture, const cv::Rect& rect, cv::Mat& dx, cv::Mat& dy) {
    dx.create(rect.size(), CV_16SC1);
    dy.create(rect.size(), CV_16SC1);
    const int last = picture.cols - 1;
    for (int y = 0; y < rect.height; ++y) {
        const int row = rect.y + y;
        const uchar* above = picture.ptr<uchar>(std::max(row - 1, 0));
        const uchar* here = picture.ptr<uchar>(row);
        const uchar* below = picture.ptr<uchar>(std::min(row + 1, picture.rows - 1));
        short* gx = dx.ptr<short>(y);
        short* gy = dy.ptr<short>(y);
        // Column x of the picture; its neighbours replicated at the border.
        auto one = [&](int x) {
            const int left = std::max(x - 1, 0), right = std::min(x + 1, last);
            gx[x - rect.x] = static_cast<short>((above[right] - above[left]) + 2 * (here[right] - here[left]) +
                                                (below[right] - below[left]));
            gy[x - rect.x] = static_cast<short>((below[left] - above[left]) + 2 * (below[x] - above[x]) +
                                                (below[right] - above[right]));
        };
        const int end = rect.x + rect.width;
        int x = rect.x;
        if (x == 0) {
            one(x++);
        }
#if CV_SIMD128
        // Eight columns at once where both neighbours lie inside the row.
        constexpr int kLanes = cv::v_int16x8::nlanes;
        auto load = [](const uchar* p) { return cv::v_reinterpret_as_s16(cv::v_load_expand(p)); };
        for (; x + kLanes <= std::min(end, last); x += kLanes) {
            const cv::v_int16x8 aboveLeft = load(above + x - 1), aboveRight = load(above + x + 1);
            const cv::v_int16x8 belowLeft = load(below + x - 1), belowRight = load(below + x + 1);
            const cv::v_int16x8 across = load(here + x + 1) - load(here + x - 1);
            const cv::v_int16x8 down = load(below + x) - load(above + x);
            cv::v_store(gx + (x - rect.x), (aboveRight - aboveLeft) + across + across + (belowRight - belowLeft));
            cv::v_store(gy + (x - rect.x), (belowLeft - aboveLeft) + down + down + (belowRight - aboveRight));
        }
#endif
        for (; x < end; ++x) {
            one(x);
        }
    }
}

double sobelMagnitude(const cv::Mat& picture, cv::Point p) {
    const uchar* above = picture.ptr<uchar>(p.y - 1) + p.x;
    const uchar* row = picture.ptr<uchar>(p.y) + p.x;
    const uchar* below = picture.ptr<uchar>(p.y + 1) + p.x;
    const int gx = (above[1] - above[-1]) + 2 * (row[1] - row[-1]) + (below[1] - below[-1]);
    const int gy = (below[-1] - above[-1]) + 2 * (below[0] - above[0]) + (below[1] - above[1]);
    return std::sqrt(double(gx * gx + gy * gy));
}

void edgeChains(const cv::Mat& picture, const EdgeThresholds& thresholds, int minLength, EdgeChains& chains) {
    chains = EdgeChains{};
    if (picture.empty() || picture.type() != CV_8UC1 || !thresholds.valid()) {
        return;
    }
    chains.picture = picture;
    std::vector<std::vector<cv::Point>> perTile;
    tiledEdges(picture, thresholds, perTile);
    EdgeMask mask(picture.size(), perTile);
    // The chains hold at most every edge pixel: room for them all at once,
    // where growing by doubling wrote up to twice as many fresh pages.
    size_t edgePixels = 0;
    for (const std::vector<cv::Point>& tile : perTile) {
        edgePixels += tile.size();
    }
    chains.points.reserve(edgePixels);
    const std::ptrdiff_t stride = mask.stride();
    const std::ptrdiff_t neighbours[8] = {1, stride, -1, -stride, stride + 1, stride - 1, 1 - stride, -1 - stride};
    std::vector<size_t> forward, backward;
    // A chain starts at the first edge pixel no earlier chain took.
    for (const std::vector<cv::Point>& tile : perTile) {
        for (const cv::Point& first : tile) {
            const size_t start = mask.offsetOf(first);
            if (!mask.take(start)) {
                continue;
            }
            forward.clear();
            backward.clear();
            follow(mask, neighbours, start, forward);
            follow(mask, neighbours, start, backward);
            if (static_cast<int>(forward.size() + backward.size()) + 1 < minLength) {
                continue;
            }
            for (auto it = backward.rbegin(); it != backward.rend(); ++it) {
                chains.points.push_back(mask.pointAt(*it));
            }
            chains.points.push_back(first);
            for (const size_t offset : forward) {
                chains.points.push_back(mask.pointAt(offset));
            }
            chains.starts.push_back(static_cast<int>(chains.points.size()));
        }
    }
}

}  // namespace calicenter::measure::detail
