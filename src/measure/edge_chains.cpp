#include "measure/edge_chains.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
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

// The tile's thresholds: raised where texture would make more than the
// allowed share of its pixels strong. Texture alone never forms a circle,
// and a circle's edge is the strongest thing along it, so it stays; the
// cost of the hysteresis and of every later stage grows with the edge
// pixels that texture would give.
EdgeThresholds tileThresholds(const cv::Mat& dx, const cv::Mat& dy, const EdgeThresholds& floor) {
    // Most tiles have few strong pixels: counted on squares first, the
    // histogram is made only where they are too many.
    const int highSquared = static_cast<int>(std::min(floor.high * floor.high, double(2 * kMaxMagnitude * kMaxMagnitude)));
    int samples = 0, strong = 0;
    for (int y = 0; y < dx.rows; y += kShareRowStep) {
        const short* gx = dx.ptr<short>(y);
        const short* gy = dy.ptr<short>(y);
        for (int x = 0; x < dx.cols; ++x) {
            strong += (gx[x] * gx[x] + gy[x] * gy[x] > highSquared) ? 1 : 0;
        }
        samples += dx.cols;
    }
    const int allowed = static_cast<int>(floor.maxStrongShare * samples);
    if (strong <= allowed) {
        return floor;
    }
    std::vector<int> histogram(kMaxMagnitude + 2, 0);
    for (int y = 0; y < dx.rows; y += kShareRowStep) {
        const short* gx = dx.ptr<short>(y);
        const short* gy = dy.ptr<short>(y);
        for (int x = 0; x < dx.cols; ++x) {
            const int magnitude = cvRound(std::sqrt(double(gx[x] * gx[x] + gy[x] * gy[x])));
            ++histogram[std::min(kMaxMagnitude + 1, magnitude)];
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

// Canny's edges tile by tile, each tile with its own thresholds, into a
// mask one pixel larger on each side whose frame of zeros spares the walk
// along the chains every bounds check; each tile's edge pixels (frame
// coordinates, row by row) into its slot of perTile, in the tiles' raster
// order, so that the chains need not search the frame for them.
void tiledEdges(const cv::Mat& picture, const EdgeThresholds& floor, cv::Mat& padded,
                std::vector<std::vector<cv::Point>>& perTile) {
    // The tiles write every pixel inside the frame of zeros.
    padded.create(picture.rows + 2, picture.cols + 2, CV_8UC1);
    padded.row(0).setTo(0);
    padded.row(padded.rows - 1).setTo(0);
    padded.col(0).setTo(0);
    padded.col(padded.cols - 1).setTo(0);
    cv::Mat edges = padded(cv::Rect(1, 1, picture.cols, picture.rows));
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
            cv::Sobel(picture(seen), dx, CV_16S, 1, 0, 3, 1.0, 0.0, cv::BORDER_REPLICATE);
            cv::Sobel(picture(seen), dy, CV_16S, 0, 1, 3, 1.0, 0.0, cv::BORDER_REPLICATE);
            const cv::Rect inTile = core - seen.tl();
            const EdgeThresholds thresholds = tileThresholds(dx(inTile), dy(inTile), floor);
            cv::Canny(dx, dy, tile, thresholds.low, thresholds.high, true);
            tile(inTile).copyTo(edges(core));
            if (cv::countNonZero(tile(inTile)) > 0) {
                cv::findNonZero(tile(inTile), perTile[t]);
                for (cv::Point& p : perTile[t]) {
                    p += core.tl();
                }
            }
        }
    });
}

// Walks from the pixel at offset `at` of the padded mask to a neighbouring
// edge pixel as long as there is one, clearing each as it is taken. The
// four side neighbours are tried before the diagonal ones, so that a chain
// stepping diagonally through a staircase of Canny's pixels takes the
// stair's corner instead of leaving it behind as a chain of one pixel.
void follow(uchar* mask, const int (&neighbours)[8], int at, std::vector<int>& path) {
    for (;;) {
        int next = -1;
        for (const int offset : neighbours) {
            if (mask[at + offset] != 0) {
                next = at + offset;
                break;
            }
        }
        if (next < 0) {
            return;
        }
        mask[next] = 0;
        path.push_back(next);
        at = next;
    }
}

}  // namespace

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
    cv::Mat mask;
    std::vector<std::vector<cv::Point>> perTile;
    tiledEdges(picture, thresholds, mask, perTile);
    uchar* base = mask.data;
    const int stride = static_cast<int>(mask.step);
    const int neighbours[8] = {1, stride, -1, -stride, stride + 1, stride - 1, 1 - stride, -1 - stride};
    // The edge pixels, row stripe by row stripe over OpenCV's threads, in
    // raster order: a chain starts at the first pixel no earlier chain took.
    std::vector<int> forward, backward;
    // A chain starts at the first edge pixel no earlier chain took.
    for (const std::vector<cv::Point>& tile : perTile) {
        for (const cv::Point& first : tile) {
            const int start = (first.y + 1) * stride + first.x + 1;
            if (base[start] == 0) {
                continue;
            }
            base[start] = 0;
            forward.clear();
            backward.clear();
            follow(base, neighbours, start, forward);
            follow(base, neighbours, start, backward);
            if (static_cast<int>(forward.size() + backward.size()) + 1 < minLength) {
                continue;
            }
            auto toPoint = [&](int offset) { return cv::Point(offset % stride - 1, offset / stride - 1); };
            for (auto it = backward.rbegin(); it != backward.rend(); ++it) {
                chains.points.push_back(toPoint(*it));
            }
            chains.points.push_back(toPoint(start));
            for (const int offset : forward) {
                chains.points.push_back(toPoint(offset));
            }
            chains.starts.push_back(static_cast<int>(chains.points.size()));
        }
    }
}

}  // namespace calicenter::measure::detail
