// Times refineCircle on the frames write_lab_frames.cpp wrote, one OpenCV
// thread: per image the median of the repeats, in ms, with what was found
// (to 17 digits, so two builds' answers can be compared for identity).
// Built by scripts/bench-refine-vs.sh against each build's measuring library;
// it compiles against interfaces both with and without the lens option and
// the library's namespace.

#include "measure/circle_measure.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace calicenter::measure {}
using namespace calicenter::measure;

#if __has_include("measure/lens_model.h")
#define REFINE_TIMING_HAS_LENS 1
#endif

namespace {

template <typename T>
T take(std::istream& in) {
    T value{};
    in.read(reinterpret_cast<char*>(&value), sizeof value);
    return value;
}

struct TimedCase {
    cv::Mat frame;
    CircleMark mark;
    RefineOptions options;
};

bool readCase(std::istream& in, TimedCase& c) {
    const int rows = take<int>(in), cols = take<int>(in), type = take<int>(in);
    if (!in) {
        return false;
    }
    c.frame.create(rows, cols, type);
    for (int y = 0; y < rows; ++y) {
        in.read(c.frame.ptr<char>(y), static_cast<std::streamsize>(cols * c.frame.elemSize()));
    }
    c.mark.x = take<double>(in);
    c.mark.y = take<double>(in);
    c.mark.radius = take<double>(in);
    c.options = RefineOptions();
    if (take<int>(in)) {
        const auto cameraMatrix = take<cv::Matx33d>(in);
        std::vector<double> distortion(take<int>(in));
        for (double& d : distortion) {
            d = take<double>(in);
        }
        const auto imageSize = take<cv::Size>(in);
#ifdef REFINE_TIMING_HAS_LENS
        c.options.lens = Lens{cameraMatrix, distortion, imageSize};
#else
        (void)cameraMatrix;
        (void)imageSize;
#endif
    }
    return static_cast<bool>(in);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s REPEATS FILE...\n", argv[0]);
        return 2;
    }
    const int repeats = std::max(1, std::atoi(argv[1]));
    cv::setNumThreads(1);
    for (int f = 2; f < argc; ++f) {
        std::ifstream in(argv[f], std::ios::binary);
        std::string condition;
        if (!std::getline(in, condition)) {
            std::fprintf(stderr, "cannot read %s\n", argv[f]);
            return 1;
        }
        TimedCase c;
        for (int index = 0; readCase(in, c); ++index) {
            std::vector<double> ms;
            CircleMeasurement m;
            for (int r = 0; r < repeats; ++r) {
                const auto start = std::chrono::steady_clock::now();
                m = refineCircle(c.frame, c.mark, c.options);
                ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            }
            std::nth_element(ms.begin(), ms.begin() + ms.size() / 2, ms.end());
            std::printf("%s %d %.4f %d %.17g %.17g %.17g\n", condition.c_str(), index, ms[ms.size() / 2],
                        m.found ? 1 : 0, m.x, m.y, m.radius);
        }
    }
    return 0;
}
