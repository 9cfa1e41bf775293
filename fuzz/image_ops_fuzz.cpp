// The image operations on their own: every mode of convertColorMode, the
// picture conversion on every type and on views, the cut with any floats.

#include "fuzz_input.h"
#include "image/image_ops.h"

#include <cmath>

// Feeds one fuzzed matrix through conversion, picture and cut in turn, and aborts through
// fuzz::require when a result breaks its size, type or radius rule.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int mode = in.ConsumeIntegralInRange(-1, 5);
    const cv::Scalar fill(fuzz::anyFloat(in), fuzz::anyFloat(in), fuzz::anyFloat(in), fuzz::anyFloat(in));
    const cv::Point2f center(fuzz::anyFloat(in), fuzz::anyFloat(in));
    const float radius = fuzz::anyFloat(in);
    const bool sharedDestination = in.ConsumeBool();
    const cv::Mat src = fuzz::anyMatrix(in);

    try {
        // Copying a cv::Mat copies only its header, so the shared case starts with source and
        // destination on the same pixels.
        cv::Mat dst = sharedDestination ? src : cv::Mat();
        convertColorMode(src, dst, static_cast<ColorMode>(mode), fill);
    } catch (const cv::Exception&) {
    }

    // Outside the try block: an exception from here on ends the run as a finding.
    const QImage image = matToImage(src);
    fuzz::require(image.isNull() || image.size() == QSize(src.cols, src.rows));

    const cv::Mat templ = cutSquare(src, center, radius);
    if (!templ.empty()) {
        fuzz::require(std::isfinite(radius) && radius >= 0.5f);
        fuzz::require(templ.cols == templ.rows && templ.cols <= src.cols && templ.rows <= src.rows);
        // The cut may not begin at the source's own first pixel in memory.
        fuzz::require(templ.type() == src.type() && templ.data != src.data);
    }
    return 0;
}
