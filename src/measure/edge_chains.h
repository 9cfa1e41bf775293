#pragma once

// The frame's edges as chains of pixels: one gradient pass, Canny's thin
// edges, and each run of neighbouring edge pixels linked in order along it.

#include <opencv2/core.hpp>

#include <vector>

namespace calicenter::measure::detail {

// Every chain's pixels one after the other; chain k is
// points[starts[k] .. starts[k + 1]), so starts has one entry more than
// there are chains.
struct EdgeChains {
    cv::Mat picture;  // the 8-bit grey the edges were found on (shared, not copied)
    std::vector<cv::Point> points;
    std::vector<int> starts{0};
    int count() const { return static_cast<int>(starts.size()) - 1; }
};

// Canny's hysteresis thresholds on the L2 magnitude of the 3 x 3 Sobel
// gradient of 8-bit grey (a step of contrast C blurred by sigma px answers
// about 3.2 C / sigma), set tile by tile: low and high, or where more than
// maxStrongShare of a tile's pixels would pass high, the level that share
// passes, and low raised with it. Valid when 0 < low <= high and the share
// lies in (0, 1].
struct EdgeThresholds {
    double low = 50.0;
    double high = 100.0;
    double maxStrongShare = 0.02;
    bool valid() const { return low > 0.0 && low <= high && maxStrongShare > 0.0 && maxStrongShare <= 1.0; }
};

// The L2 magnitude of the 3 x 3 Sobel gradient at pixel p of an 8-bit
// picture, as Canny measures it; p at least one pixel inside the picture.
double sobelMagnitude(const cv::Mat& picture, cv::Point p);

// The 3 x 3 Sobel derivatives of an 8-bit one-channel picture over rect
// (inside it), as cv::Sobel gives them on picture(rect) (CV_16S,
// BORDER_REPLICATE): beyond rect it reads the picture, replicated only at
// the picture's own border. One pass for both, where cv::Sobel takes one
// each.
void sobelPair(const cv::Mat& picture, const cv::Rect& rect, cv::Mat& dx, cv::Mat& dy);

// The chains of at least minLength pixels in an 8-bit one-channel picture;
// nothing for invalid thresholds or another type. The gradient and the
// tiles' edges run over OpenCV's threads; the chains do not depend on their
// number.
void edgeChains(const cv::Mat& picture, const EdgeThresholds& thresholds, int minLength, EdgeChains& chains);

}  // namespace calicenter::measure::detail
