#include "image/image_ops.h"
#include "image/sanitizers.h"

#ifdef CALICENTER_ONE_PASS_AVX2
#include "image/one_pass_avx2.h"
#endif

#include <opencv2/core/utility.hpp>
#include <opencv2/core/version.hpp>

// The kernel must give the very grey cv::cvtColor gives, and that is only
// known for the OpenCV it was proven against: 4.6 computes 8-bit grey as
// (3735 B + 19235 G + 9798 R + 2^14) >> 15, 3.4 with other weights. It pays
// only with AVX2: at the baseline width (SSE2) the three-channel shuffles
// alone cost more than OpenCV's two dispatched conversions. Any other build
// takes the two conversions.
#if defined(CALICENTER_ONE_PASS_AVX2) && CV_VERSION_MAJOR == 4 && CV_VERSION_MINOR == 6
#define CALICENTER_ONE_PASS 1
#else
#define CALICENTER_ONE_PASS 0
#endif

namespace {

#if CALICENTER_ONE_PASS

// OpenCV's pool hands each stripe to a TBB worker through TBB's own
// synchronisation, which ThreadSanitizer cannot see: every read of the
// caller's set-up would be reported. Under it the one pass runs on the
// calling thread, where every access is still checked.
#ifdef CALICENTER_THREAD_SANITIZER
constexpr bool kOnOpenCVsThreads = false;
#else
constexpr bool kOnOpenCVsThreads = true;
#endif

class ConvertRows : public cv::ParallelLoopBody {
public:
    ConvertRows(const cv::Mat& frame, cv::Mat& gray, cv::Mat& rgb) : frame_(frame), gray_(gray), rgb_(rgb) {}
    void operator()(const cv::Range& rows) const override {
        for (int r = rows.start; r < rows.end; ++r) {
            grayAndRgbRowAvx2(frame_.ptr(r), frame_.channels(), frame_.cols, gray_.ptr(r), rgb_.ptr(r));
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
    static const bool available = __builtin_cpu_supports("avx2") && !cv::ipp::useIPP();
    return available;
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
    const ConvertRows convert(frame, grey, rgb);
    if (kOnOpenCVsThreads) {
        // Stripes of about 64 K pixels, as OpenCV cuts its own conversions.
        cv::parallel_for_(cv::Range(0, frame.rows), convert, static_cast<double>(frame.total()) / (1 << 16));
    } else {
        convert(cv::Range(0, frame.rows));
    }
    gray = grey;
    picture = image;
    return true;
#else
    return false;
#endif
}
