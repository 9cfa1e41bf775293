#include "image/image_ops.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/core/version.hpp>

// The kernel must give the very grey cv::cvtColor gives, and that is only
// known for the OpenCV it was proven against: 4.6 computes 8-bit grey as
// (3735 B + 19235 G + 9798 R + 2^14) >> 15, 3.4 with other weights. Any other
// version takes the two conversions.
#if CV_VERSION_MAJOR == 4 && CV_VERSION_MINOR == 6 && CV_SIMD128
#define CALICENTER_ONE_PASS 1
#else
#define CALICENTER_ONE_PASS 0
#endif

namespace {

#if CALICENTER_ONE_PASS

constexpr int kBlue = 3735;
constexpr int kGreen = 19235;
constexpr int kRed = 9798;
constexpr int kShift = 15;

inline uchar grayOf(const uchar* bgr) {
    return static_cast<uchar>((kBlue * bgr[0] + kGreen * bgr[1] + kRed * bgr[2] + (1 << (kShift - 1))) >> kShift);
}

// One row: reads each pixel once, writes its grey to gray and three times to rgb.
void convertRow(const uchar* src, int channels, int cols, uchar* gray, uchar* rgb) {
    using namespace cv;
    int x = 0;
    // Pairs (blue, green) and (red, 1) against (3735, 19235) and (9798, 2^14):
    // one multiply-add each in 16 bits, as OpenCV itself does it.
    const v_int16x8 blueGreen(kBlue, kGreen, kBlue, kGreen, kBlue, kGreen, kBlue, kGreen);
    const v_int16x8 redHalf(kRed, 1 << (kShift - 1), kRed, 1 << (kShift - 1), kRed, 1 << (kShift - 1), kRed,
                            1 << (kShift - 1));
    const v_int16x8 one = v_setall_s16(1);
    for (; x + 16 <= cols; x += 16) {
        v_uint8x16 b, g, r, a;
        if (channels == 3) {
            v_load_deinterleave(src + 3 * x, b, g, r);
        } else {
            v_load_deinterleave(src + 4 * x, b, g, r, a);
        }
        v_uint16x8 b16[2], g16[2], r16[2];
        v_expand(b, b16[0], b16[1]);
        v_expand(g, g16[0], g16[1]);
        v_expand(r, r16[0], r16[1]);
        v_int16x8 y16[2];
        for (int half = 0; half < 2; ++half) {
            v_int16x8 bg0, bg1, r0, r1;
            v_zip(v_reinterpret_as_s16(b16[half]), v_reinterpret_as_s16(g16[half]), bg0, bg1);
            v_zip(v_reinterpret_as_s16(r16[half]), one, r0, r1);
            const v_int32x4 y0 = (v_dotprod(bg0, blueGreen) + v_dotprod(r0, redHalf)) >> kShift;
            const v_int32x4 y1 = (v_dotprod(bg1, blueGreen) + v_dotprod(r1, redHalf)) >> kShift;
            y16[half] = v_pack(y0, y1);
        }
        const v_uint8x16 y = v_pack_u(y16[0], y16[1]);
        v_store(gray + x, y);
        v_store_interleave(rgb + 3 * x, y, y, y);
    }
    for (; x < cols; ++x) {
        const uchar y = grayOf(src + channels * x);
        gray[x] = y;
        rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = y;
    }
}

class ConvertRows : public cv::ParallelLoopBody {
public:
    ConvertRows(const cv::Mat& frame, cv::Mat& gray, cv::Mat& rgb) : frame_(frame), gray_(gray), rgb_(rgb) {}
    void operator()(const cv::Range& rows) const override {
        for (int r = rows.start; r < rows.end; ++r) {
            convertRow(frame_.ptr(r), frame_.channels(), frame_.cols, gray_.ptr(r), rgb_.ptr(r));
        }
    }

private:
    const cv::Mat& frame_;
    cv::Mat& gray_;
    cv::Mat& rgb_;
};

#endif

}  // namespace

bool onePassAvailable() {
#if CALICENTER_ONE_PASS
    // An OpenCV that hands its conversion to IPP may round otherwise.
    return !cv::ipp::useIPP();
#else
    return false;
#endif
}

bool grayAndPictureInOnePass(const cv::Mat& frame, cv::Mat& gray, QImage& picture) {
    if (!onePassAvailable() || frame.dims != 2 || frame.empty() ||
        (frame.type() != CV_8UC3 && frame.type() != CV_8UC4)) {
        return false;
    }
#if CALICENTER_ONE_PASS
    QImage image(frame.cols, frame.rows, QImage::Format_RGB888);
    cv::Mat rgb = pixelsOf(image);
    if (rgb.empty()) {
        return false;
    }
    cv::Mat grey(frame.rows, frame.cols, CV_8UC1);
    // Stripes of about 64 K pixels, as OpenCV cuts its own conversions.
    const double stripes = static_cast<double>(frame.total()) / (1 << 16);
    cv::parallel_for_(cv::Range(0, frame.rows), ConvertRows(frame, grey, rgb), stripes);
    gray = grey;
    picture = image;
    return true;
#else
    return false;
#endif
}
