// The measuring library with any frame and any mark: a result is either a
// reason or a finite circle whose bookkeeping adds up; proposals likewise.
// Besides the small frames the bytes make, the frames that once made
// proposing slow or could make it fail: one of camera size, one of a single
// value (NaN and infinities among them), one pixel wide or high.

#include "fuzz_input.h"
#include "measure/circle_measure.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace measure = calicenter::measure;

namespace {

enum class Shape { AsFuzzed, Large, Constant, OnePixelWide, OnePixelHigh };

// The frame the bytes made, or one of the shapes above made from it: a large
// frame tiles it (texture of the bytes' own making), a constant one takes
// its first value, a thin one repeats its first column or row.
cv::Mat shaped(const cv::Mat& frame, Shape shape, int length) {
    if (shape == Shape::AsFuzzed || frame.empty() || frame.dims != 2) {
        return frame;
    }
    switch (shape) {
    case Shape::Large: {
        // 1280 x 720: large enough for the tiled votes and the pyramid,
        // small enough that a run under the sanitizers stays well inside the
        // fuzzer's timeout (the benchmark times the camera sizes).
        cv::Mat large;
        cv::repeat(frame, 720 / frame.rows + 1, 1280 / frame.cols + 1, large);
        return large(cv::Rect(0, 0, 1280, 720)).clone();
    }
    case Shape::Constant: {
        cv::Mat constant;
        cv::repeat(frame(cv::Rect(0, 0, 1, 1)), frame.rows, frame.cols, constant);
        return constant;
    }
    case Shape::OnePixelWide: {
        cv::Mat column;
        cv::repeat(frame.col(0), length / frame.rows + 1, 1, column);
        return column.rowRange(0, length).clone();
    }
    case Shape::OnePixelHigh: {
        cv::Mat row;
        cv::repeat(frame.row(0), 1, length / frame.cols + 1, row);
        return row.colRange(0, length).clone();
    }
    default:
        return frame;
    }
}

void requireSound(const measure::CircleMeasurement& m) {
    if (!m.found) {
        fuzz::require(!m.reason.empty());
        return;
    }
    fuzz::require(m.reason.empty());
    for (double v : {m.x, m.y, m.radius, m.innerRadius, m.outerRadius, m.sigmaX, m.sigmaY, m.sigmaRadius, m.covXY,
                     m.rms, m.coverage, m.largestGap, m.shift}) {
        fuzz::require(std::isfinite(v));
    }
    fuzz::require(m.radius > 0.0 && m.coverage >= 0.0 && m.coverage <= 1.0);
    if (m.outline == measure::OutlineShape::Ellipse) {
        for (const measure::EllipseAxes* e : {&m.ellipse, &m.innerEllipse, &m.outerEllipse}) {
            for (double v : {e->a, e->b, e->angle, e->sigmaA, e->sigmaB, e->sigmaAngle}) {
                fuzz::require(std::isfinite(v));
            }
        }
        fuzz::require(m.ellipse.a >= m.ellipse.b && m.ellipse.b > 0.0);
        fuzz::require(m.ellipse.angle >= 0.0 && m.ellipse.angle < 180.0);
    }
    for (const std::string& warning : m.warnings) {
        fuzz::require(!warning.empty());
    }
    fuzz::require(m.inliers <= m.edges && static_cast<int>(m.samples.size()) == m.edges);
    for (double v : {m.ideal.x, m.ideal.y, m.ideal.radius, m.ideal.sigmaX, m.ideal.sigmaY, m.ideal.sigmaRadius,
                     m.ideal.covXY}) {
        fuzz::require(std::isfinite(v));
    }
    for (const std::string& w : m.warnings) {
        fuzz::require(!w.empty());
    }
    for (const measure::EdgeSample& s : m.samples) {
        fuzz::require(std::isfinite(s.point.x) && std::isfinite(s.point.y) && std::isfinite(s.strength));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    measure::CircleMark mark{fuzz::anyFloat(in), fuzz::anyFloat(in), fuzz::anyFloat(in)};
    measure::RefineOptions options;
    if (in.ConsumeBool()) {
        options.band = fuzz::anyFloat(in);
        options.minBand = fuzz::anyFloat(in);
        options.minCoverage = fuzz::anyFloat(in);
    }
    if (in.ConsumeBool()) {
        // Any lens: degenerate, NaN, huge or folding matrices must give a
        // reason, a usable one a finite circle through it.
        measure::Lens lens;
        const bool plausible = in.ConsumeBool();
        lens.cameraMatrix = cv::Matx33d(plausible ? 40.0 + in.ConsumeIntegralInRange(0, 400) : fuzz::anyFloat(in), 0.0,
                                        plausible ? 24.0 : fuzz::anyFloat(in), 0.0,
                                        plausible ? 40.0 + in.ConsumeIntegralInRange(0, 400) : fuzz::anyFloat(in),
                                        plausible ? 24.0 : fuzz::anyFloat(in), 0.0, 0.0, 1.0);
        const int counts[] = {4, 5, 8, 12, 14, 0, 3};
        lens.distortion.resize(counts[in.ConsumeIntegralInRange(0, 6)]);
        for (double& c : lens.distortion) {
            c = plausible ? in.ConsumeIntegralInRange(-100, 100) / 1000.0 : fuzz::anyFloat(in);
        }
        if (in.ConsumeBool()) {
            lens.imageSize = cv::Size(in.ConsumeIntegralInRange(-1, 64), in.ConsumeIntegralInRange(-1, 64));
        }
        options.lens = lens;
    }
    options.polarity = static_cast<measure::EdgePolarity>(in.ConsumeIntegralInRange(0, 2));
    options.shape = static_cast<measure::CircleShape>(in.ConsumeIntegralInRange(0, 2));
    const bool drawDisk = in.ConsumeBool();
    const cv::Point disk(in.ConsumeIntegralInRange(-8, 56), in.ConsumeIntegralInRange(-8, 56));
    // Small radii too, where a dot is fitted whole.
    const int diskRadius = in.ConsumeIntegralInRange(1, 40);
    const double level = in.ConsumeIntegralInRange(0, 255);
    const bool find = in.ConsumeBool();
    // The outline asked for, and a disk drawn flattened into an ellipse.
    options.outline = static_cast<measure::OutlineShape>(in.ConsumeIntegralInRange(0, 2));
    const int squash = in.ConsumeIntegralInRange(0, 3);
    const double tilt = in.ConsumeIntegralInRange(0, 179);
    cv::Mat frame = fuzz::anyMatrix(in);
    // Read last, so that the inputs of the seed corpus keep their meaning:
    // bytes that ran out read as the frame as fuzzed.
    const auto shape = static_cast<Shape>(in.ConsumeIntegralInRange(0, 4));
    const int length = in.ConsumeIntegralInRange(1, 4096);

    // Random bytes rarely hold a circle; a drawn disk leads the fit through
    // its whole course.
    if (drawDisk && !frame.empty() && frame.dims == 2 && frame.channels() <= 4) {
        const cv::Size axes(diskRadius, std::max(1, diskRadius - squash * diskRadius / 6));
        cv::ellipse(frame, disk, axes, tilt, 0, 360, cv::Scalar::all(level), cv::FILLED, cv::LINE_AA);
    }
    frame = shaped(frame, shape, length);
    requireSound(measure::refineCircle(frame, mark, options));
    if (find) {
        measure::FindOptions findOptions;
        findOptions.minRadius = std::abs(mark.radius) < 64.0f ? std::abs(mark.radius) : 5.0;
        for (const measure::CircleProposal& p : measure::findCircles(frame, findOptions)) {
            fuzz::require(p.refined.found && std::isfinite(p.score));
            requireSound(p.refined);
        }
    }
    return 0;
}
